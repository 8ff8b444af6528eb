#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "json/json_arena.h"
#include "json/json_value.h"

namespace kestrovin::json_internal {

// The reader's stack of the elements (or members) of the arrays (objects) it has open.
// They are values the reader built in its arena, which hold nothing of their own (see
// `JsonValue`), so they move in and out as bytes and are dropped without a destructor.
//
// The first `kInline` items live in the stack itself, so a small document costs no
// allocation for them. Beyond that the storage comes from `std::malloc` and grows by
// `std::realloc`, which moves a large one by remapping its pages instead of copying them.
// The storage keeps room for an arena chunk's header and a block header before its first
// item, so that an array that fills the whole stack can take the storage as its block
// (`take_storage`) instead of a copy.
template <class Item, std::size_t kInline>
class JsonStack {
 public:
  // The bytes in front of the first item of the storage.
  static constexpr std::size_t kRoomBefore = JsonArena::kChunkHeader + sizeof(JsonBlockHeader);

  JsonStack() = default;
  JsonStack(const JsonStack&) = delete;
  JsonStack& operator=(const JsonStack&) = delete;
  ~JsonStack() { std::free(heap_); }

  std::size_t size() const { return size_; }
  Item* data() { return items_; }
  Item& operator[](std::size_t i) { return items_[i]; }

  // A new item on top, default-constructed.
  Item& push() {
    if (size_ == capacity_) [[unlikely]] {
      grow();
    }
    return *new (items_ + size_++) Item();
  }
  // Drops the items from `mark` up.
  void drop(std::size_t mark) { size_ = mark; }

  // Whether the items are in storage of their own, which `take_storage` can hand over.
  bool has_storage() const { return heap_ != nullptr; }
  // The storage from `std::malloc`, `std::realloc`ed to kRoomBefore bytes and the items,
  // which go with it; the stack starts again empty. REQUIRES: has_storage().
  void* take_storage() {
    void* storage = std::realloc(heap_, kRoomBefore + size_ * sizeof(Item));
    if (storage == nullptr) storage = heap_;  // keeping the larger storage is fine
    heap_ = nullptr;
    items_ = inline_items();
    size_ = 0;
    capacity_ = kInline;
    return storage;
  }

 private:
  static_assert(kRoomBefore % alignof(Item) == 0);

  Item* inline_items() { return reinterpret_cast<Item*>(inline_); }

  [[gnu::noinline]] void grow() {
    const std::size_t capacity = capacity_ * 2;
    void* heap = std::realloc(heap_, kRoomBefore + capacity * sizeof(Item));
    if (heap == nullptr) throw std::bad_alloc();
    auto* items = reinterpret_cast<Item*>(static_cast<char*>(heap) + kRoomBefore);
    if (heap_ == nullptr) {
      std::memcpy(static_cast<void*>(items), static_cast<const void*>(items_),
                  size_ * sizeof(Item));
    }
    heap_ = heap;
    items_ = items;
    capacity_ = capacity;
  }

  alignas(Item) unsigned char inline_[kInline * sizeof(Item)];
  Item* items_ = inline_items();
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
  void* heap_ = nullptr;
};

}  // namespace kestrovin::json_internal
