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
  // `release()`.
  static JsonArena* create(std::size_t expected_bytes);

  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  // `bytes` aligned to 8, counted as one block.
  void* allocate(std::size_t bytes);
  // Gives back one block, or the creator's hold; the last frees the storage.
  void release() noexcept;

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
  // Blocks and the creator's hold: values of one document may die on different threads.
  std::atomic<std::size_t> holds_{1};
};

}  // namespace kestrovin::json_internal
