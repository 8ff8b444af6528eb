#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "json/json_value.h"

namespace kestrovin::json_internal {

// The reader's stack of the elements (or members) of the arrays (objects) it has open.
// Values own nothing that points back at them, so they move in and out as bytes: a
// finished container copies its items out and drops them without running a destructor.
//
// The first `kInline` items live in the stack itself, so a small document costs no
// allocation for them. Beyond that the storage comes from `std::malloc` and grows by
// `std::realloc`, which moves a large one by remapping its pages instead of copying them.
// The storage keeps room for a block header before its first item, so that an array that
// fills the whole stack can take the storage as its block (`take_all`) instead of a copy.
template <class Item, std::size_t kInline>
class JsonStack {
 public:
  JsonStack() = default;
  JsonStack(const JsonStack&) = delete;
  JsonStack& operator=(const JsonStack&) = delete;
  ~JsonStack() {
    for (std::size_t i = 0; i < size_; ++i) items_[i].~Item();
    std::free(heap_);
  }

  std::size_t size() const { return size_; }
  Item* data() { return items_; }
  Item& operator[](std::size_t i) { return items_[i]; }
  Item& back() { return items_[size_ - 1]; }

  // A new item on top, default-constructed.
  Item& push() {
    if (size_ == capacity_) [[unlikely]] {
      grow();
    }
    return *new (items_ + size_++) Item();
  }
  // Pushes the bytes of `item`, whose ownership passes to the stack.
  void push_relocated(const Item& item) {
    if (size_ == capacity_) [[unlikely]] {
      grow();
    }
    std::memcpy(static_cast<void*>(items_ + size_++), static_cast<const void*>(&item),
                sizeof(Item));
  }
  // Drops the items from `mark` up, which were copied out as bytes and are owned elsewhere.
  void drop_relocated(std::size_t mark) { size_ = mark; }

  // Whether `take_all` may be called: the stack holds only its items in storage of its own.
  bool can_take_all() const { return heap_ != nullptr; }
  // The storage as a block: its header (filled in) and all items, which pass with it. The
  // block is `std::realloc`ed to its size and must go with `std::free`; the stack starts
  // again empty. REQUIRES: can_take_all().
  void* take_all() {
    auto* head = static_cast<JsonBlockHeader*>(heap_);
    head->count = size_;
    head->arena = nullptr;
    void* block = std::realloc(heap_, kHeaderRoom + size_ * sizeof(Item));
    if (block == nullptr) block = heap_;  // keeping the larger storage is fine
    heap_ = nullptr;
    items_ = inline_items();
    size_ = 0;
    capacity_ = kInline;
    return block;
  }

 private:
  static_assert(sizeof(JsonBlockHeader) % alignof(Item) == 0);
  static constexpr std::size_t kHeaderRoom = sizeof(JsonBlockHeader);

  Item* inline_items() { return reinterpret_cast<Item*>(inline_); }

  [[gnu::noinline]] void grow() {
    const std::size_t capacity = capacity_ * 2;
    void* heap = heap_ != nullptr ? std::realloc(heap_, kHeaderRoom + capacity * sizeof(Item))
                                  : std::malloc(kHeaderRoom + capacity * sizeof(Item));
    if (heap == nullptr) throw std::bad_alloc();
    auto* items = reinterpret_cast<Item*>(static_cast<char*>(heap) + kHeaderRoom);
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
