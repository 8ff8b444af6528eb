#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

class CompactJson;

// The writer's compact text of the value that `text` reads as, made from the text without
// building the value: the same bytes as `to_json(*parse_json(text))`, or `parse_json`'s
// error text. A compact text longer than `limit` bytes is only measured. When `text` is
// already compact (white space around the value aside) and within the limit, the result
// takes its bytes over and leaves `text` empty; otherwise `text` is left unchanged.
// REQUIRES: text.size() <= kMaxCompactSource.
[[nodiscard]] Result<CompactJson> compact_json(std::string& text, std::size_t limit);

// The longest text `compact_json` takes: its output offsets then fit 32 bits.
inline constexpr std::size_t kMaxCompactSource = std::size_t{1} << 30;

// A JSON text in the writer's exact compact form (no white space, object members in
// ascending byte order of key and each key once, strings escaped and numbers written as
// the writer writes them), or only the length of that form when it was over the limit it
// was made under. Only `compact_json` makes one, so its text is always that form.
class CompactJson {
 public:
  // How the text was made: it is the source's own bytes; the scanner rewrote parts of the
  // source (white space, member order, repeated keys, escapes or numbers the writer writes
  // otherwise); or the reader and the writer made it from a value (only if the scanner
  // refused a text the reader takes, which the differential fuzz target rules out).
  enum class Made : std::uint8_t { kAsSent, kRewritten, kThroughValue };

  // The byte count of the compact text, also when it was not kept.
  std::size_t size() const { return size_; }
  // Whether the text is here: false when it was longer than the limit.
  bool kept() const { return kept_; }
  // REQUIRES: kept().
  std::string_view text() const { return std::string_view(bytes_).substr(offset_, size_); }
  Made made() const { return made_; }

 private:
  friend Result<CompactJson> compact_json(std::string& text, std::size_t limit);
  CompactJson(std::string bytes, std::size_t offset, std::size_t size, bool kept, Made made)
      : bytes_(std::move(bytes)), offset_(offset), size_(size), kept_(kept), made_(made) {}

  std::string bytes_;  // holds the text at `offset_` when kept
  std::size_t offset_;
  std::size_t size_;
  bool kept_;
  Made made_;
};

}  // namespace kestrovin
