#include "json/json_compact.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json_canonical.h"
#include "json/json_compact_out.h"
#include "json/json_cursor.h"
#include "json/json_key_orders.h"
#include "json/json_number_lexer.h"
#include "json/json_reader.h"
#include "json/json_scan.h"
#include "json/json_string_lexer.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

using json_internal::canonical_escape;
using json_internal::canonical_number_end;
using json_internal::CompactOut;
using json_internal::find_json_special;
using json_internal::key_before;
using json_internal::KeyLife;
using json_internal::KeyOrders;
using json_internal::OutputRange;
using json_internal::past_json_white_space;
using json_internal::quick_compact;

// A member of an object still open: where its key is and where its output lies.
struct Member {
  static constexpr std::uint32_t kInSource = ~std::uint32_t{0};
  std::uint32_t quote;    // source offset of the key's opening quote
  std::uint32_t decoded;  // offset of the decoded key in the scanner's key store, or
                          // kInSource: the key has no escapes and is the source's bytes
  std::uint32_t key_size;
  std::uint32_t begin;  // output offsets of the member (key, colon, value)
  std::uint32_t end;
};

// Walks a JSON text once, checking it as the reader would and making its compact text as
// the writer would write the value. Strings without escapes, integers and most fixed-point
// doubles are already in the writer's form and stay in the run; white space is left out;
// escapes and numbers in another form are read with the reader's own lexers and written
// by the writer; objects whose keys are not strictly ascending are rebuilt from their
// members' output in key order, the last of a repeated key kept. It stops at the first
// byte the reader would refuse, and leaves the telling of why to the reader.
//
// Arrays and objects recurse; the scalars in them are read inline, as most of a text is
// scalars and a call for each would cost as much as reading it.
class Compactor {
 public:
  // `muted`: source offsets (ascending) of the key quotes of members to leave out: those a
  // later member with the same key replaces, as an earlier pass found them.
  Compactor(const std::string& text, std::size_t limit, std::span<const std::uint32_t> muted = {})
      : text_(text),
        base_(text.data()),
        end_(text.data() + text.size()),
        p_(past_json_white_space(base_)),
        value_begin_(p_),
        out_(p_, limit, text.size()),
        muted_(muted) {}

  // Scans the whole text. False when it is not one JSON value with only white space
  // around it.
  bool run();

  CompactOut& out() { return out_; }
  const char* value_begin() const { return value_begin_; }
  const char* value_end() const { return value_end_; }
  // Key quotes of the members left out of objects, ascending.
  std::vector<std::uint32_t> replaced_members() {
    std::sort(replaced_.begin(), replaced_.end());
    return std::move(replaced_);
  }

 private:
  std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - base_); }

  // The text ends with a NUL (std::string's terminator), which no rule accepts: every
  // look at the byte at the cursor is in bounds. Between tokens of a compact text comes
  // no byte at or below the space.
  [[gnu::always_inline]] void white_space() {
    if (static_cast<unsigned char>(*p_) <= ' ') [[unlikely]] {
      skip_white_space();
    }
  }
  void skip_white_space();
  bool array(int depth);
  bool object(int depth);
  [[gnu::always_inline]] bool element(int depth);
  [[gnu::always_inline]] bool member(int depth, std::size_t mark, bool& sorted);
  void sort_members(std::size_t open, std::size_t mark);
  std::string_view key_of(const Member& m) const {
    if (m.decoded == Member::kInSource) return std::string_view(base_ + m.quote + 1, m.key_size);
    return std::string_view(keys_.data() + m.decoded, m.key_size);
  }
  // A value (`key` false) or a key, whose decoded bytes the member's order needs.
  [[gnu::always_inline]] bool string(bool key, std::string_view& decoded);
  bool string_with_specials(const char* q, bool key, std::string_view& decoded);
  bool rewrite_string(std::string_view& decoded);
  [[gnu::always_inline]] bool number();
  bool rewrite_number();
  [[gnu::always_inline]] bool literal(const char* word, std::size_t size);
  void put_in_place_of(const char* to, std::string_view piece);

  std::string_view text_;
  const char* base_;
  const char* end_;
  const char* p_;
  const char* value_begin_;
  const char* value_end_ = nullptr;
  CompactOut out_;
  std::vector<Member> members_;  // of the open objects, innermost last
  std::string keys_;             // the decoded keys with escapes of the open objects
  KeyOrders key_orders_;
  std::vector<OutputRange> ranges_;
  std::vector<std::uint32_t> replaced_;
  std::span<const std::uint32_t> muted_;
  std::size_t next_muted_ = 0;
  std::string scratch_;  // the lexer's decoded string
  std::string piece_;    // what the writer writes in place of source bytes
};

bool Compactor::run() {
  if (!element(0)) return false;
  value_end_ = p_;
  return past_json_white_space(p_) == end_;
}

void Compactor::skip_white_space() {
  const char* from = p_;
  p_ = past_json_white_space(p_);
  if (p_ != from) out_.skip(from, p_);
}

// The value at the cursor, `depth` arrays and objects open around it.
inline bool Compactor::element(int depth) {
  switch (*p_) {
    case '"': {
      std::string_view bytes;
      return string(false, bytes);
    }
    case '{':
      return object(depth);
    case '[':
      return array(depth);
    case 't':
      return literal("true", 4);
    case 'f':
      return literal("false", 5);
    case 'n':
      return literal("null", 4);
    default:
      return number();
  }
}

bool Compactor::array(int depth) {
  if (depth >= kMaxJsonDepth) return false;
  ++p_;
  white_space();
  if (*p_ == ']') {
    ++p_;
    return true;
  }
  for (;;) {
    if (!element(depth + 1)) return false;
    white_space();
    const char c = *p_++;
    if (c == ',') {
      white_space();
      continue;
    }
    return c == ']';
  }
}

bool Compactor::object(int depth) {
  if (depth >= kMaxJsonDepth) return false;
  const std::size_t open = out_.at(p_);
  ++p_;
  white_space();
  if (*p_ == '}') {
    ++p_;
    return true;
  }
  const std::size_t mark = members_.size();
  const std::size_t keys_mark = keys_.size();
  bool sorted = true;
  for (;;) {
    if (!member(depth, mark, sorted)) return false;
    white_space();
    const char c = *p_++;
    if (c == ',') {
      white_space();
      continue;
    }
    if (c != '}') return false;
    break;
  }
  if (!sorted) [[unlikely]] {
    sort_members(open, mark);
  }
  members_.resize(mark);
  keys_.resize(keys_mark);
  return true;
}

// One member of the object whose members start at `mark`; `sorted` becomes false unless
// its key comes after the one before.
inline bool Compactor::member(int depth, std::size_t mark, bool& sorted) {
  if (*p_ != '"') return false;
  const std::uint32_t quote = offset(p_);
  const auto begin = static_cast<std::uint32_t>(out_.at(p_));
  const bool mute = next_muted_ < muted_.size() && muted_[next_muted_] == quote;
  if (mute) [[unlikely]] {
    ++next_muted_;
    out_.mute(p_);
  }
  std::string_view name;
  if (!string(true, name)) return false;
  const std::size_t index = members_.size();
  if (index > mark && !key_before(key_of(members_[index - 1]), name)) sorted = false;
  std::uint32_t decoded = Member::kInSource;
  // A key without escapes is the source's bytes right after its quote.
  if (name.data() != base_ + quote + 1) [[unlikely]] {
    decoded = static_cast<std::uint32_t>(keys_.size());
    keys_.append(name);
  }
  members_.push_back({quote, decoded, static_cast<std::uint32_t>(name.size()), begin, 0});
  white_space();
  if (*p_ != ':') return false;
  ++p_;
  white_space();
  if (!element(depth + 1)) return false;
  if (mute) [[unlikely]] {
    out_.unmute(p_);
  }
  members_[index].end = static_cast<std::uint32_t>(out_.at(p_));
  return true;
}

// The object whose output starts at `open` and whose members start at `mark`, just
// closed, rebuilt with its members in key order, the last of each key kept. The keys of a
// shape are remembered when they are the source's own bytes: those of keys with escapes do
// not last.
void Compactor::sort_members(std::size_t open, std::size_t mark) {
  const std::span<const Member> members = std::span(members_).subspan(mark);
  const auto key = [&](std::size_t i) { return key_of(members[i]); };
  const bool lasting = std::all_of(members.begin(), members.end(),
                                   [](const Member& m) { return m.decoded == Member::kInSource; });
  const KeyOrders::Sorted sorted =
      key_orders_.sort(members.size(), key, lasting ? KeyLife::kLasting : KeyLife::kPassing);
  const std::span<const std::uint32_t> order = sorted.order;
  ranges_.clear();
  for (std::size_t r = 0; r < order.size(); ++r) {
    const Member& m = members[order[r]];
    // Of equal keys, side by side in their source order, the last stays.
    if (sorted.repeated && r + 1 < order.size() && key(order[r + 1]) == key_of(m)) {
      replaced_.push_back(m.quote);
    } else {
      ranges_.push_back({m.begin, m.end});
    }
  }
  out_.rebuild_object(open, p_, ranges_);
}

// The string at the cursor; for a key, `decoded` is its decoded bytes, the source's own
// when it has no escapes.
inline bool Compactor::string(bool key, std::string_view& decoded) {
  const char* q = find_json_special(p_ + 1, end_);
  if (*q != '"') [[unlikely]] {
    return string_with_specials(q, key, decoded);
  }
  decoded = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
  p_ = q + 1;
  return true;
}

// The rest of a string from `q`, its first escape, control byte or the end of the text.
// Escapes the writer writes keep the string in the run; anything else has it read by the
// lexer and written by the writer.
bool Compactor::string_with_specials(const char* q, bool key, std::string_view& decoded) {
  while (*q == '\\' && canonical_escape(q, end_)) {
    q = find_json_special(q, end_);
    if (*q == '"') {
      if (key) {
        // The order of the members goes by the decoded key.
        std::string_view unused;
        const JsonLex lex = lex_json_string(text_, offset(p_) + 1, scratch_, unused);
        if (lex.error != JsonError::kNone) return false;
        decoded = scratch_;
      }
      p_ = q + 1;
      return true;
    }
  }
  return rewrite_string(decoded);
}

// The string at the cursor read by the reader's lexer and written by the writer.
bool Compactor::rewrite_string(std::string_view& decoded) {
  const JsonLex lex = lex_json_string(text_, offset(p_) + 1, scratch_, decoded);
  if (lex.error != JsonError::kNone) return false;
  piece_.clear();
  append_json_string(piece_, decoded);
  put_in_place_of(base_ + lex.at, piece_);
  return true;
}

// A number the writer writes back as it stands stays; any other goes through the lexer and
// the writer, and the lexer tells what is no number at all ("-" alone, say).
inline bool Compactor::number() {
  if (const char* end = canonical_number_end(p_)) {
    p_ = end;
    return true;
  }
  return (*p_ == '-' || is_ascii_digit(*p_)) && rewrite_number();
}

bool Compactor::rewrite_number() {
  JsonValue number;
  const JsonLex lex = lex_json_number(text_, offset(p_), number);
  if (lex.error != JsonError::kNone) return false;
  piece_.clear();
  append_json(piece_, number);
  put_in_place_of(base_ + lex.at, piece_);
  return true;
}

inline bool Compactor::literal(const char* word, std::size_t size) {
  if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) return false;
  p_ += size;
  return true;
}

// `piece` stands for the source bytes from the cursor to `to`; the cursor moves there. The
// run goes on when they are the same bytes.
void Compactor::put_in_place_of(const char* to, std::string_view piece) {
  const std::string_view source(p_, static_cast<std::size_t>(to - p_));
  if (source != piece) out_.replace(p_, to, piece);
  p_ = to;
}

// Checks the value at the cursor as the reader does, building nothing: the containers are
// walked by the reader's own grammar and the scalars read by its lexers, so a fault gets
// the reader's message at the reader's position.
bool check_value(JsonCursor& cursor, int depth) {
  switch (cursor.skip_white_space()) {
    case '[':
      return cursor.walk_array(depth, [&] { return check_value(cursor, depth + 1); });
    case '{':
      return cursor.walk_object(
          depth, [](std::string_view) { return true; },
          [&] { return check_value(cursor, depth + 1); });
    case '"': {
      std::string_view bytes;
      return cursor.parse_string_view(bytes);
    }
    default: {
      JsonValue scalar;
      return cursor.parse_value(scalar, depth);
    }
  }
}

// The reader's error text for `text`, or nullopt when the reader takes it.
std::optional<std::string> reader_error(std::string_view text) {
  JsonCursor cursor(text);
  if (check_value(cursor, 0) && cursor.expect_end()) return std::nullopt;
  return cursor.error_text();
}

}  // namespace

Result<CompactJson> compact_json(std::string& text, std::size_t limit) {
  assert(text.size() <= kMaxCompactSource);
  using Made = CompactJson::Made;
  // Nearly every answer is compact already, or but for the order of members: a quick walk
  // that notes only objects out of order says so first.
  if (std::optional<json_internal::QuickCompact> quick = quick_compact(text, limit)) {
    const std::size_t size = quick->end - quick->begin;
    if (quick->reordered) {
      return CompactJson(std::move(quick->text), 0, size, quick->kept, Made::kRewritten);
    }
    if (size > limit) return CompactJson(std::string(), 0, size, false, Made::kAsSent);
    std::string bytes = std::move(text);
    text.clear();
    return CompactJson(std::move(bytes), quick->begin, size, true, Made::kAsSent);
  }
  // A text the reader takes is well-formed UTF-8 throughout: its strings are checked, and
  // nothing else in it may be other than ASCII. Checked once here, for every string.
  Compactor scan(text, limit);
  if (!is_well_formed_utf8(text) || !scan.run()) {
    if (std::optional<std::string> error = reader_error(text)) return fail(std::move(*error));
    // Not expected: the reader takes what the scanner refused. Its value then decides.
    Result<JsonValue> value = parse_json(text);
    if (!value) return fail(std::move(value.error()));
    std::string written;
    LimitedJsonText limited(written, limit);
    limited.append_json(*value);
    const std::size_t size = limited.size();
    const bool kept = limited.within_limit();
    return CompactJson(kept ? std::move(written) : std::string(), 0, size, kept,
                       Made::kThroughValue);
  }
  CompactOut& out = scan.out();
  if (out.unbroken()) {
    const auto offset = static_cast<std::size_t>(scan.value_begin() - text.data());
    const auto size = static_cast<std::size_t>(scan.value_end() - scan.value_begin());
    if (size > limit) return CompactJson(std::string(), 0, size, false, Made::kAsSent);
    std::string bytes = std::move(text);
    text.clear();
    return CompactJson(std::move(bytes), offset, size, true, Made::kAsSent);
  }
  out.end_run(scan.value_end());
  if (out.kept()) {
    const std::size_t size = out.made();
    return CompactJson(out.take_text(), 0, size, true, Made::kRewritten);
  }
  if (out.made() > limit) return CompactJson(std::string(), 0, out.made(), false, Made::kRewritten);
  // Past the limit on the way, within it at the end: members that later ones with the same
  // key replaced took the room. A second pass leaves them out as it goes, so the text it
  // keeps never grows much past its final size.
  const std::vector<std::uint32_t> replaced = scan.replaced_members();
  Compactor again(text, static_cast<std::size_t>(-1), replaced);
  const bool scanned = again.run();
  assert(scanned);
  static_cast<void>(scanned);
  CompactOut& second = again.out();
  second.end_run(again.value_end());
  const std::size_t size = second.made();
  return CompactJson(second.take_text(), 0, size, true, Made::kRewritten);
}

}  // namespace kestrovin
