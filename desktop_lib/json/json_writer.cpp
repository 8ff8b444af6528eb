#include "json/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/json_decimal.h"
#include "json/json_scan.h"

namespace kestrovin {
namespace {

// The room is left as it is: the writer fills it before the text is given its length.
[[gnu::noinline]] void lengthen(std::string& text, std::size_t used, std::size_t n,
                                std::size_t cap) {
  constexpr std::size_t kStep = 512;
  const std::size_t spare = text.capacity() - used;
  text.resize_and_overwrite(std::min(cap, used + std::max(n, std::min(kStep, spare))),
                            [](char*, std::size_t size) { return size; });
}

// Room for `n` more bytes after the first `used` of `text`, never past `cap` (REQUIRES:
// used + n <= cap). The string is lengthened by at least `n` and, within its capacity, by
// up to a step, so a run of small pieces lengthens it once per step and a string that
// must grow still doubles.
inline char* make_room(std::string& text, std::size_t used, std::size_t n, std::size_t cap) {
  if (text.size() - used < n) [[unlikely]] {
    lengthen(text, used, n, cap);
  }
  return text.data() + used;
}

// Where the writer puts its text: a plain string, or a `LimitedJsonText`. Both take
// append(pointer, count), push_back(char) and reserve(extra), and for the writer's quick
// paths room_ahead(n), a pointer to room for `n` bytes past the text (nullptr when the
// text must take its pieces one by one), and commit(end), which takes the bytes written
// there up to `end`. They write through a pointer into room made ahead in the string,
// never past `cap`, so a piece of text is a copy and a bump, and give the string its true
// length when they go.
class StringOut {
 public:
  explicit StringOut(std::string& text, std::size_t cap = std::string().max_size())
      : text_(text), cap_(cap), used_(text.size()) {}
  ~StringOut() { text_.resize(used_); }
  StringOut(const StringOut&) = delete;
  StringOut& operator=(const StringOut&) = delete;

  void append(const char* p, std::size_t n) {
    std::memcpy(room(n), p, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) {
    *room(1) = c;
    ++used_;
  }
  void reserve(std::size_t extra) { room(extra); }
  std::size_t used() const { return used_; }
  char* room_ahead(std::size_t n) { return room(n); }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }

 private:
  char* room(std::size_t n) { return make_room(text_, used_, n, cap_); }

  std::string& text_;
  std::size_t cap_;
  std::size_t used_;
};

// Keeps bytes while they fit under `limit`; once one piece does not, counts the rest.
// The quick paths get room only when all they may write fits, so they keep exactly what
// the pieces would.
class LimitedOut {
 public:
  LimitedOut(std::string& text, std::size_t limit, std::size_t& counted)
      : kept_(text, limit), limit_(limit), counted_(counted) {}

  void append(const char* p, std::size_t n) {
    if (fits(n)) {
      kept_.append(p, n);
    } else {
      counted_ += n;
    }
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) {
    if (fits(1)) {
      kept_.push_back(c);
    } else {
      ++counted_;
    }
  }
  // Never beyond the limit: a long string must not make room for what is only counted.
  void reserve(std::size_t extra) {
    if (fits(extra)) kept_.reserve(extra);
  }
  char* room_ahead(std::size_t n) { return fits(n) ? kept_.room_ahead(n) : nullptr; }
  void commit(const char* end) { kept_.commit(end); }

 private:
  bool fits(std::size_t n) const { return counted_ == 0 && n <= limit_ - kept_.used(); }

  StringOut kept_;
  std::size_t limit_;
  std::size_t& counted_;
};

template <class Out>
void write_value(Out& out, const JsonValue& value);

// The escape of `c` ('"', '\\' or a byte below 0x20): 2 or 6 bytes at `d`; returns their end.
char* put_escape(char* d, unsigned char c) {
  d[0] = '\\';
  switch (c) {
    case '"':
    case '\\':
      d[1] = static_cast<char>(c);
      return d + 2;
    case '\b':
      d[1] = 'b';
      return d + 2;
    case '\f':
      d[1] = 'f';
      return d + 2;
    case '\n':
      d[1] = 'n';
      return d + 2;
    case '\r':
      d[1] = 'r';
      return d + 2;
    case '\t':
      d[1] = 't';
      return d + 2;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      std::memcpy(d + 1, "u00", 3);
      d[4] = kHex[c >> 4];
      d[5] = kHex[c & 0xF];
      return d + 6;
    }
  }
}

constexpr std::size_t kMaxEscape = 6;

// The string written piece by piece from `p`: runs of plain bytes, escapes and the
// closing quote.
template <class Out>
void write_string_pieces(Out& out, const char* p, const char* end) {
  for (;;) {
    const char* special = json_internal::find_json_special(p, end);
    out.append(p, static_cast<std::size_t>(special - p));
    if (special == end) break;
    char escape[kMaxEscape];
    out.append(escape, static_cast<std::size_t>(
                           put_escape(escape, static_cast<unsigned char>(*special)) - escape));
    p = special + 1;
  }
  out.push_back('"');
}

// Where the bytes of a string sit, which tells the quick path what it may load around
// them sixteen bytes at a time.
enum class StringPlace : std::uint8_t {
  kAnywhere,  // only the bytes themselves
  kInValue,   // inside a value of up to 14 bytes: the value's 16 bytes start 2 before them
  kInBlock,   // in a block, after its 16-byte header
};

// Bytes a quick path may store past what it writes.
constexpr std::size_t kStoreSlack = 16;

struct Copied {
  const char* from;
  char* to;
};

// Copies the bytes of [p, end) to `d` up to the first one that needs an escape, and
// returns where both stopped. May store up to 16 bytes past the copy. Loads start at or
// after `readable`; when the bytes just written before `d` are a copy of those before
// `p` back to `copied_since`, the last few bytes are written with one overlapping store.
Copied copy_plain(const char* p, const char* end, char* d, const char* readable,
                  const char* copied_since) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
    if (const unsigned special = json_internal::json_special_bits(bytes); special != 0) {
      const int plain = std::countr_zero(special);
      return {p + plain, d + plain};
    }
    p += 16;
    d += 16;
  }
  const auto left = static_cast<int>(end - p);
  if (left != 0 && end - 16 >= readable) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const unsigned special = json_internal::json_special_bits(bytes) >> (16 - left);
    const int plain = special != 0 ? std::countr_zero(special) : left;
    if (p - copied_since >= 16 - left) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + left - 16), bytes);
    } else {
      std::memcpy(d, p, static_cast<std::size_t>(plain));
    }
    return {p + plain, d + plain};
  }
#else
  (void)readable;
  (void)copied_since;
#endif
  while (p != end && !json_internal::is_json_special(static_cast<unsigned char>(*p))) *d++ = *p++;
  return {p, d};
}

template <class Out>
void write_string(Out& out, std::string_view s, StringPlace place = StringPlace::kAnywhere) {
  const char* p = s.data();
  const char* const end = p + s.size();
  char* d = out.room_ahead(s.size() + 2 + kStoreSlack);
  if (d == nullptr) {
    out.reserve(s.size() + 2);
    out.push_back('"');
    return write_string_pieces(out, p, end);
  }
  *d++ = '"';
  const char* readable = place == StringPlace::kInBlock ? p - 16 : p;
#if defined(__SSE2__)
  if (place == StringPlace::kInValue) {
    // The value itself, shifted down to its string's bytes, in one load and store.
    const __m128i bytes =
        _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2)), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
    const unsigned special = json_internal::json_special_bits(bytes) & ((1u << s.size()) - 1);
    const auto plain = static_cast<std::size_t>(special != 0 ? std::countr_zero(special)
                                                             : static_cast<int>(s.size()));
    p += plain;
    d += plain;
  }
#endif
  const char* copied_since = p;
  while (p != end) {
    const Copied copied = copy_plain(p, end, d, readable, copied_since);
    p = copied.from;
    d = copied.to;
    if (p == end) break;
    // An escape: room for it and all that may follow.
    out.commit(d);
    d = out.room_ahead(kMaxEscape + static_cast<std::size_t>(end - p) + 1 + kStoreSlack);
    if (d == nullptr) return write_string_pieces(out, p, end);
    d = put_escape(d, static_cast<unsigned char>(*p++));
    copied_since = p;
  }
  *d++ = '"';
  out.commit(d);
}

// A string of a value or key, which says where its bytes sit by its address.
template <class Out, class Holder>
void write_held_string(Out& out, const Holder& holder, std::string_view s) {
  const bool in_value = s.data() == reinterpret_cast<const char*>(&holder) + 2;
  write_string(out, s, in_value ? StringPlace::kInValue : StringPlace::kInBlock);
}

// A string kept inside its value (or key) `holder` with `before` in front of it and
// `after` behind it (0 for none), at `d`, with room for 2 bytes of each, its 14 and the
// quotes, and kStoreSlack: the value's 16 bytes are loaded and stored at once. Returns the
// end, or nullptr when the string has a byte that needs an escape. Most keys and many
// values are such strings.
template <class Holder>
[[gnu::always_inline]] inline char* put_short_string(char* d, const Holder& holder,
                                                     std::size_t size, char before, char after) {
#if defined(__SSE2__)
  const __m128i bytes =
      _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&holder)), 2);
  if ((json_internal::json_special_bits(bytes) & ((1u << size) - 1)) != 0) return nullptr;
  *d = before;
  d += before != 0 ? 1 : 0;
  *d++ = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
  d += size;
  *d++ = '"';
  *d = after;
  return d + (after != 0 ? 1 : 0);
#else
  (void)d, (void)holder, (void)size, (void)before, (void)after;
  return nullptr;
#endif
}

// Room for put_short_string.
constexpr std::size_t kShortStringRoom = 2 + 14 + 2 + kStoreSlack;

// The most room a quick path asks for beyond what the text still needs: 32 bytes for the
// empty string "" (at most 21 elsewhere: a double's 24 for a text of 3, an escape's room
// for the rest of its string). A text built at its final size must have it too, or it
// would grow at its end.
constexpr std::size_t kMostRoomUnused = kShortStringRoom - 2;

// A key with the comma before it (unless it is the first) and the colon after it.
template <class Out>
[[gnu::always_inline]] inline void write_key(Out& out, const JsonString& key, bool first) {
  const std::string_view s = key.view();
  if (s.data() == reinterpret_cast<const char*>(&key) + 2) {
    if (char* d = out.room_ahead(kShortStringRoom)) {
      if (char* end = put_short_string(d, key, s.size(), first ? '\0' : ',', ':')) {
        out.commit(end);
        return;
      }
    }
  }
  if (!first) out.push_back(',');
  write_held_string(out, key, s);
  out.push_back(':');
}

template <class Out, class Integer>
void write_integer(Out& out, Integer value) {
  constexpr std::size_t kMaxDigits = 20;
  if (char* d = out.room_ahead(kMaxDigits)) {
    out.commit(std::to_chars(d, d + kMaxDigits, value).ptr);
    return;
  }
  char buffer[kMaxDigits];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// "1e+100" and "1e-07" from the shortest form become "1e100" and "1e-7".
template <class Out>
void write_exponent_form(Out& out, std::string_view number) {
  const std::size_t e = number.find('e');
  out.append(number.substr(0, e + 1));
  std::size_t i = e + 1;
  if (number[i] == '+') ++i;
  if (number[i] == '-') out.push_back(number[i++]);
  while (i + 1 < number.size() && number[i] == '0') ++i;
  out.append(number.substr(i));
}

// Decimals with few places, as prices and measures are, written without the general
// shortest-form search. When `digits / 10^places` reads back as `magnitude` and has at
// most 15 significant digits, no other decimal of 15 digits or fewer reads as the same
// double, so those digits are the shortest form; between 0.001 and 1e15, and not an
// integer, that form is written without an exponent. Returns the end, or nullptr when
// `magnitude` is not such a decimal.
char* put_short_decimal(char* d, double magnitude) {
  constexpr std::size_t kMaxPlaces = 8;
  if (!(magnitude >= 1e-3 && magnitude < 1e15)) return nullptr;
  if (static_cast<double>(static_cast<std::uint64_t>(magnitude)) == magnitude) return nullptr;
  for (std::size_t places = 1; places <= kMaxPlaces; ++places) {
    const double scaled = magnitude * json_internal::kExactPowersOfTen[places];
    if (scaled >= 1e15) return nullptr;
    std::uint64_t digits = static_cast<std::uint64_t>(scaled);
    if (static_cast<double>(digits) != scaled ||
        scaled / json_internal::kExactPowersOfTen[places] != magnitude) {
      continue;
    }
    // A longer scale can match first; its extra places are zeros. Not all are: the
    // value is no integer.
    std::size_t kept = places;
    while (digits % 10 == 0) {
      digits /= 10;
      --kept;
    }
    const std::uint64_t scale = json_internal::kPowersOfTen[kept];
    d = std::to_chars(d, d + 20, digits / scale).ptr;
    *d = '.';
    std::uint64_t fraction = digits % scale;
    for (std::size_t i = kept; i > 0; --i, fraction /= 10)
      d[i] = static_cast<char>('0' + fraction % 10);
    return d + kept + 1;
  }
  return nullptr;
}

template <class Out>
void write_double(Out& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");  // JSON has no infinities or NaN
    return;
  }
  constexpr std::size_t kMaxDecimal = 24;  // a sign, 15 digits, a point and leading zeros
  if (char* room = out.room_ahead(kMaxDecimal)) {
    if (d < 0) *room++ = '-';
    if (char* end = put_short_decimal(room, d < 0 ? -d : d)) {
      out.commit(end);
      return;
    }
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  const std::string_view shortest(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (shortest.find('e') != std::string_view::npos) {
    write_exponent_form(out, shortest);
  } else {
    out.append(shortest);
    // Without a point the text would read back as an integer.
    if (shortest.find('.') == std::string_view::npos) out.append(".0");
  }
}

template <class Out>
void write_array(Out& out, std::span<const JsonValue> array) {
  out.push_back('[');
  bool first = true;
  for (const JsonValue& element : array) {
    if (!first) out.push_back(',');
    first = false;
    write_value(out, element);
  }
  out.push_back(']');
}

template <class Out>
void write_object(Out& out, std::span<const JsonMember> object) {
  out.push_back('{');
  bool first = true;
  for (const JsonMember& member : object) {
    write_key(out, member.key, first);
    first = false;
    write_value(out, member.value);
  }
  out.push_back('}');
}

template <class Out>
void write_value(Out& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      out.append("null");
      return;
    case JsonValue::Kind::kBool:
      out.append(value.as_bool() ? "true" : "false");
      return;
    case JsonValue::Kind::kUnsigned:
      write_integer(out, value.as_unsigned());
      return;
    case JsonValue::Kind::kNegative:
      write_integer(out, value.as_negative());
      return;
    case JsonValue::Kind::kDouble:
      write_double(out, value.as_double());
      return;
    case JsonValue::Kind::kString: {
      const std::string_view s = value.as_string();
      if (s.data() == reinterpret_cast<const char*>(&value) + 2) {
        if (char* d = out.room_ahead(kShortStringRoom)) {
          if (char* end = put_short_string(d, value, s.size(), '\0', '\0')) {
            out.commit(end);
            return;
          }
        }
      }
      write_held_string(out, value, s);
      return;
    }
    case JsonValue::Kind::kArray:
      write_array(out, value.as_array());
      return;
    case JsonValue::Kind::kObject:
      write_object(out, value.as_object());
      return;
  }
}

// The length of the text of a value, counted without writing it, for texts built at
// their final size. Only a double is written, into a buffer of its own.
std::size_t decimal_digits(std::uint64_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

std::size_t string_text_size(std::string_view s) {
  std::size_t size = s.size() + 2;
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    p = json_internal::find_json_special(p, end);
    if (p == end) return size;
    char escape[kMaxEscape];
    size +=
        static_cast<std::size_t>(put_escape(escape, static_cast<unsigned char>(*p++)) - escape) - 1;
  }
}

// Room on the stack for the text of one double.
class DoubleOut {
 public:
  void append(const char* p, std::size_t n) {
    std::memcpy(bytes_ + used_, p, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) { bytes_[used_++] = c; }
  char* room_ahead(std::size_t n) { return used_ + n <= sizeof bytes_ ? bytes_ + used_ : nullptr; }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - bytes_); }
  std::size_t used() const { return used_; }

 private:
  char bytes_[48];  // the longest is 24 bytes and ".0"
  std::size_t used_ = 0;
};

std::size_t double_text_size(double d) {
  DoubleOut out;
  write_double(out, d);
  return out.used();
}

std::size_t text_size(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return 4;
    case JsonValue::Kind::kBool:
      return value.as_bool() ? 4 : 5;
    case JsonValue::Kind::kUnsigned:
      return decimal_digits(value.as_unsigned());
    case JsonValue::Kind::kNegative:
      return 1 + decimal_digits(0 - static_cast<std::uint64_t>(value.as_negative()));
    case JsonValue::Kind::kDouble:
      return double_text_size(value.as_double());
    case JsonValue::Kind::kString:
      return string_text_size(value.as_string());
    case JsonValue::Kind::kArray: {
      const std::span<const JsonValue> array = value.as_array();
      std::size_t size = array.empty() ? 2 : 1 + array.size();  // brackets and commas
      for (const JsonValue& element : array) size += text_size(element);
      return size;
    }
    case JsonValue::Kind::kObject: {
      const std::span<const JsonMember> object = value.as_object();
      std::size_t size = object.empty() ? 2 : 1 + 2 * object.size();  // and colons
      for (const JsonMember& member : object) {
        size += string_text_size(member.key) + text_size(member.value);
      }
      return size;
    }
  }
  return 0;
}

}  // namespace

void append_json(std::string& out, const JsonValue& value) {
  StringOut sink(out);
  write_value(sink, value);
}

std::string to_json(const JsonValue& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string to_json_exact(const JsonValue& value) {
  std::string out;
  out.reserve(text_size(value) + kMostRoomUnused);
  append_json(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  StringOut sink(out);
  write_string(sink, s);
}

void append_json_double(std::string& out, double d) {
  StringOut sink(out);
  write_double(sink, d);
}

LimitedJsonText::LimitedJsonText(std::string& out, std::size_t limit)
    : out_(out), limit_(std::max(limit, out.size())) {}

void LimitedJsonText::append(std::string_view bytes) {
  LimitedOut sink(out_, limit_, counted_);
  sink.append(bytes);
}

void LimitedJsonText::append_json(const JsonValue& value) {
  LimitedOut sink(out_, limit_, counted_);
  write_value(sink, value);
}

void LimitedJsonText::append_json_string(std::string_view s) {
  LimitedOut sink(out_, limit_, counted_);
  write_string(sink, s);
}

}  // namespace kestrovin
