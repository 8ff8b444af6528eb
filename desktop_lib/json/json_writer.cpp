#include "json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json_scan.h"

namespace kestrovin {
namespace {

[[gnu::noinline]] void lengthen(std::string& text, std::size_t used, std::size_t n,
                                std::size_t cap) {
  constexpr std::size_t kStep = 512;
  const std::size_t spare = text.capacity() - used;
  text.resize(std::min(cap, used + std::max(n, std::min(kStep, spare))));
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
// append(pointer, count), push_back(char) and reserve(extra). They write through a pointer
// into room made ahead in the string, never past `cap`, so a piece of text is a copy and a
// bump, and give the string its true length when they go.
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

 private:
  char* room(std::size_t n) { return make_room(text_, used_, n, cap_); }

  std::string& text_;
  std::size_t cap_;
  std::size_t used_;
};

// Keeps bytes while they fit under `limit`; once one piece does not, counts the rest.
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

 private:
  bool fits(std::size_t n) const { return counted_ == 0 && n <= limit_ - kept_.used(); }

  StringOut kept_;
  std::size_t limit_;
  std::size_t& counted_;
};

template <class Out>
void write_value(Out& out, const JsonValue& value);

template <class Out>
void write_escape(Out& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Out>
void write_string(Out& out, std::string_view s) {
  out.reserve(s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    const char* special = json_internal::find_json_special(p, end);
    out.append(p, static_cast<std::size_t>(special - p));
    if (special == end) break;
    write_escape(out, static_cast<unsigned char>(*special));
    p = special + 1;
  }
  out.push_back('"');
}

template <class Out, class Integer>
void write_integer(Out& out, Integer value) {
  char buffer[24];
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

template <class Out>
void write_double(Out& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");  // JSON has no infinities or NaN
    return;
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
    if (!first) out.push_back(',');
    first = false;
    write_string(out, member.key);
    out.push_back(':');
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
    case JsonValue::Kind::kString:
      write_string(out, value.as_string());
      return;
    case JsonValue::Kind::kArray:
      write_array(out, value.as_array());
      return;
    case JsonValue::Kind::kObject:
      write_object(out, value.as_object());
      return;
  }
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
  {
    // A sizing pass: a text with no room keeps nothing and counts everything.
    LimitedJsonText counter(out, 0);
    counter.append_json(value);
    out.reserve(counter.size());
  }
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
