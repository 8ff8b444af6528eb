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

void* JsonArena::allocate_in_new_chunk(std::size_t bytes) {
  const std::size_t size = std::max(next_chunk_, sizeof(Chunk) + bytes);
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->next = chunks_;
  chunks_ = chunk;
  free_ = reinterpret_cast<char*>(chunk + 1);
  end_ = reinterpret_cast<char*>(chunk) + size;
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  --unclaimed_;
  void* block = free_;
  free_ += bytes;
  return block;
}

void JsonArena::release(std::size_t blocks) noexcept {
  if (holds_.fetch_sub(blocks, std::memory_order_acq_rel) == blocks) {
    this->~JsonArena();
    ::operator delete(this);
  }
}

}  // namespace kestrovin::json_internal
