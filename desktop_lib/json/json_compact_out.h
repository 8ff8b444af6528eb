#pragma once

// The output of `compact_json` as the scanner makes it. Internal to the JSON library.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrovin::json_internal {

// Output offsets [begin, end) of one member of an object.
struct OutputRange {
  std::uint32_t begin;
  std::uint32_t end;
};

// The compact text being made: runs of source bytes that stay as they are, pieces written
// in place of other bytes, and past the limit only a count. A run is copied only when
// something breaks it, so a source that is compact throughout is never copied at all.
// Offsets count the output's bytes, kept and counted alike. REQUIRES: the whole output of
// a text fits 32 bits (a source of at most 1 GiB).
class CompactOut {
 public:
  // The output starts with the source byte at `start`; past `limit` bytes it is counted.
  // `expected` is about what the output will be, the source's size.
  CompactOut(const char* start, std::size_t limit, std::size_t expected)
      : run_(start), start_(start), limit_(limit), expected_(expected) {}

  // The output offset that source byte `p` gets if the current run goes on up to it.
  std::size_t at(const char* p) const { return made_ + static_cast<std::size_t>(p - run_); }
  // Whether the whole output so far is the current run, from the start on.
  bool unbroken() const { return made_ == 0 && run_ == start_; }
  // Whether every byte so far is kept: the output never went past the limit.
  bool kept() const { return kept_; }
  // The output's length up to the current run.
  std::size_t made() const { return made_; }

  // Ends the current run at `p` (the next one starts there).
  void end_run(const char* p) {
    put(std::string_view(run_, static_cast<std::size_t>(p - run_)));
    run_ = p;
  }
  // Source bytes [from, to) are left out, or replaced by `piece`.
  void skip(const char* from, const char* to) {
    end_run(from);
    run_ = to;
  }
  void replace(const char* from, const char* to, std::string_view piece) {
    end_run(from);
    put(piece);
    run_ = to;
  }

  // The object whose output runs from offset `open` to source byte `end` (just past its
  // closing brace, in the current run) rebuilt as '{', the `members` joined by ',', '}'.
  void rebuild_object(std::size_t open, const char* end, std::span<const OutputRange> members);

  // Between `mute` and `unmute` nothing reaches the output, and offsets stand still.
  void mute(const char* from) {
    end_run(from);
    ++muted_;
  }
  void unmute(const char* to) {
    --muted_;
    run_ = to;
  }
  bool muted() const { return muted_ > 0; }

  // The text, once the run ended at the end of the value. REQUIRES: kept().
  std::string take_text() { return std::move(text_); }

 private:
  void put(std::string_view piece);
  // The bytes of output [begin, end), in the text or (from `made_` on) in the run.
  void append_range(char*& out, const OutputRange& range) const;

  const char* run_;
  const char* start_;
  std::string text_;
  std::size_t made_ = 0;
  std::size_t limit_;
  std::size_t expected_;
  bool kept_ = true;
  int muted_ = 0;
  std::string object_;  // an object being rebuilt
};

}  // namespace kestrovin::json_internal
