#pragma once

#include <atomic>
#include <cstddef>

namespace kestrovin::json_internal {

// Storage for the blocks of the values read from one text. The reader takes blocks from
// it by moving a pointer, and the storage is freed at once when the reader is done and
// the last hold on it is given back. A document of many small strings and containers is
// so built and freed without a call to the allocator per block, and values moved out of
// the document keep the storage alive as long as they live.
//
// Holds are not taken per block: a value read from the text holds its block and all the
// blocks below it with one hold (see `JsonValue`), so freeing a document is one atomic
// operation, not a walk over its tree.
class JsonArena {
 public:
  // The bytes a chunk keeps in front of its blocks.
  static constexpr std::size_t kChunkHeader = 8;

  // An arena expecting to hold about `expected_bytes`, owned by the caller until it calls
  // `release_creator()`.
  static JsonArena* create(std::size_t expected_bytes);

  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  // `bytes` aligned to 8. Only the creator allocates.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - free_) < bytes) [[unlikely]] {
      return allocate_in_new_chunk(bytes);
    }
    void* block = free_;
    free_ += bytes;
    return block;
  }
  // Takes storage from `std::malloc` as a chunk of its own, freed with the arena: its
  // first kChunkHeader bytes are the arena's, the rest (returned) the caller's block.
  void* adopt_chunk(void* storage) noexcept;

  // A hold for a value the creator hands out.
  void claim() noexcept { --unclaimed_; }
  // `holds` more holds, taken by one who has a hold already.
  void hold(std::size_t holds) noexcept { holds_.fetch_add(holds, std::memory_order_relaxed); }
  // Gives back `holds` holds; the last hold given back frees the storage.
  void release(std::size_t holds = 1) noexcept;
  // Gives back the creator's hold.
  void release_creator() noexcept { release(unclaimed_ + 1); }

 private:
  struct Chunk {
    Chunk* next;
  };
  static_assert(sizeof(Chunk) == kChunkHeader);

  explicit JsonArena(std::size_t first_chunk) : next_chunk_(first_chunk) {}
  ~JsonArena();
  void* allocate_in_new_chunk(std::size_t bytes);

  Chunk* chunks_ = nullptr;
  char* free_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_chunk_;
  // The creator, the only one to claim holds for what it hands out, takes them ahead, all
  // at once: a value it hands out costs no atomic operation. `holds_` counts the holds of
  // values, the creator's hold and the `unclaimed_` holds taken but not yet handed out;
  // up front, more than the blocks of any document (each takes at least 16 bytes of the
  // address space).
  static constexpr std::size_t kCreatorHolds = std::size_t{1} << 62;
  std::size_t unclaimed_ = kCreatorHolds;
  // Values of one document may die on different threads.
  std::atomic<std::size_t> holds_{kCreatorHolds + 1};
};

}  // namespace kestrovin::json_internal
