#include "json/json_arena.h"

#include <algorithm>
#include <new>

namespace kestrovin::json_internal {
namespace {

// Small enough that a one-message document and the arena come from the allocator's
// quickest bins.
constexpr std::size_t kMinChunk = 256;
// Chunks are allocated, not touched: a chunk larger than the document costs address
// space, not memory. Beyond this, a document grows by chunks of this size.
constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

std::size_t round_up_8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

// The arena sits at the start of its first chunk: a small document costs one allocation.
JsonArena* JsonArena::create(std::size_t expected_bytes) {
  static_assert(sizeof(JsonArena) % 8 == 0, "blocks after the arena must stay aligned");
  const std::size_t first = std::clamp(expected_bytes, kMinChunk, kMaxChunk);
  auto* arena = new (::operator new(sizeof(JsonArena) + first)) JsonArena(first);
  arena->free_ = reinterpret_cast<char*>(arena + 1);
  arena->end_ = arena->free_ + first;
  return arena;
}

JsonArena::~JsonArena() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    ::operator delete(chunks_);
    chunks_ = next;
  }
}

void* JsonArena::allocate(std::size_t bytes) {
  bytes = round_up_8(bytes);
  holds_.fetch_add(1, std::memory_order_relaxed);
  if (static_cast<std::size_t>(end_ - free_) < bytes) return allocate_in_new_chunk(bytes);
  void* block = free_;
  free_ += bytes;
  return block;
}

void* JsonArena::allocate_in_new_chunk(std::size_t bytes) {
  const std::size_t size = std::max(next_chunk_, sizeof(Chunk) + bytes);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->next = chunks_;
  chunks_ = chunk;
  free_ = reinterpret_cast<char*>(chunk + 1);
  end_ = reinterpret_cast<char*>(chunk) + size;
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  void* block = free_;
  free_ += bytes;
  return block;
}

void JsonArena::release() noexcept {
  if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    this->~JsonArena();
    ::operator delete(this);
  }
}

}  // namespace kestrovin::json_internal
