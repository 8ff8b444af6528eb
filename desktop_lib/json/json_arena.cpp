#include "json/json_arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kestrovin::json_internal {
namespace {

// Small enough that a one-message document and the arena come from the allocator's
// quickest bins.
constexpr std::size_t kMinChunk = 256;
// Chunks are allocated, not touched: a chunk larger than the document costs address
// space, not memory. Beyond this, a document grows by chunks of this size.
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

void* allocate_storage(std::size_t bytes) {
  void* storage = std::malloc(bytes);
  if (storage == nullptr) throw std::bad_alloc();
  return storage;
}

}  // namespace

// The arena sits at the start of its first chunk: a small document costs one allocation.
JsonArena* JsonArena::create(std::size_t expected_bytes) {
  static_assert(sizeof(JsonArena) % 8 == 0, "blocks after the arena must stay aligned");
  const std::size_t first = std::clamp(expected_bytes, kMinChunk, kMaxChunk);
  auto* arena = new (allocate_storage(sizeof(JsonArena) + first)) JsonArena(first);
  arena->free_ = reinterpret_cast<char*>(arena + 1);
  arena->end_ = arena->free_ + first;
  return arena;
}

JsonArena::~JsonArena() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

void* JsonArena::allocate_in_new_chunk(std::size_t bytes) {
  const std::size_t size = std::max(next_chunk_, sizeof(Chunk) + bytes);
  void* block = adopt_chunk(allocate_storage(size));
  free_ = static_cast<char*>(block) + bytes;
  end_ = static_cast<char*>(block) - sizeof(Chunk) + size;
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  return block;
}

void* JsonArena::adopt_chunk(void* storage) noexcept {
  auto* chunk = static_cast<Chunk*>(storage);
  chunk->next = chunks_;
  chunks_ = chunk;
  return chunk + 1;
}

void JsonArena::release(std::size_t holds) noexcept {
  if (holds_.fetch_sub(holds, std::memory_order_acq_rel) == holds) {
    this->~JsonArena();
    std::free(this);
  }
}

}  // namespace kestrovin::json_internal
