#pragma once

#include <atomic>
#include <cstddef>

namespace kestrovin::json_internal {

// Storage for the blocks of the values read from one text. The reader takes blocks from
// it by moving a pointer, and a block given back only lowers a count: the storage is
// freed at once when the reader is done and the last of its blocks is gone. A document of
// many small strings and containers is so built and freed without a call to the allocator
// per block, and values moved out of the document keep the storage alive as long as they
// live.
class JsonArena {
 public:
  // An arena expecting to hold about `expected_bytes`, owned by the caller until it calls
  // `release_creator()`.
  static JsonArena* create(std::size_t expected_bytes);

  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  // `bytes` aligned to 8, counted as one block. Only the creator allocates.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - free_) < bytes) [[unlikely]] {
      return allocate_in_new_chunk(bytes);
    }
    --unclaimed_;
    void* block = free_;
    free_ += bytes;
    return block;
  }
  // Gives back `blocks` blocks; the last hold given back frees the storage.
  void release(std::size_t blocks = 1) noexcept;
  // Gives back the creator's hold.
  void release_creator() noexcept { release(unclaimed_ + 1); }

 private:
  struct Chunk {
    Chunk* next;
  };

  explicit JsonArena(std::size_t first_chunk) : next_chunk_(first_chunk) {}
  ~JsonArena();
  void* allocate_in_new_chunk(std::size_t bytes);

  Chunk* chunks_ = nullptr;
  char* free_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_chunk_;
  // The creator, the only one to allocate, takes the holds of its blocks ahead, all at
  // once: a block costs no atomic operation until it is given back. `holds_` counts the
  // blocks, the creator's hold and the `unclaimed_` holds taken but not yet used.
  // Up front, more holds than the blocks of any document (each takes at least 16 bytes of
  // the address space).
  static constexpr std::size_t kCreatorHolds = std::size_t{1} << 62;
  std::size_t unclaimed_ = kCreatorHolds;
  // Values of one document may die on different threads.
  std::atomic<std::size_t> holds_{kCreatorHolds + 1};
};

}  // namespace kestrovin::json_internal
