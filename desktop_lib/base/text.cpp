#include "base/text.h"

#include "base/utf8.h"

namespace kestrovin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), found by skipping
// continuation bytes backwards. REQUIRES: valid UTF-8 before `end`.
std::size_t last_sequence_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

// Characters a terminal does not print as themselves: controls, separators that break a
// line, and the formatting characters that reorder what follows them on screen.
bool moves_or_controls_output(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_hex_escapes(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

}  // namespace

std::string printable_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Sequence d = decode_utf8(text.substr(i));
    const std::string_view bytes = text.substr(i, d.length);
    if (d.valid && !moves_or_controls_output(d.code_point)) {
      out.append(bytes);
    } else {
      append_hex_escapes(out, bytes);
    }
    i += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return is_well_formed_utf8(bytes); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Sequence d = decode_utf8(text.substr(begin));
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_sequence_start(text, end);
    const Utf8Sequence d = decode_utf8(text.substr(start, end - start));
    if (!d.valid || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Sequence d = decode_utf8(bytes.substr(i));
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += d.length;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string join_path(std::string_view base, std::string_view component) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(component);
  return out;
}

}  // namespace kestrovin
