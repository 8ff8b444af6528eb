#include "url/percent_encoding.h"

#include "base/ascii.h"

namespace kestrovin {
namespace {

// Each set below adds its characters to the one before it.
bool in_query_set(char c) { return std::string_view(" \"#<>").find(c) != std::string_view::npos; }

bool in_path_set(char c) {
  return in_query_set(c) || std::string_view("?^`{}").find(c) != std::string_view::npos;
}

bool in_userinfo_set(char c) {
  return in_path_set(c) || std::string_view("/:;=@[\\]|").find(c) != std::string_view::npos;
}

}  // namespace

bool in_percent_encode_set(char byte, PercentEncodeSet set) {
  const auto u = static_cast<unsigned char>(byte);
  if (u < 0x20 || u > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::kFragment:
      return std::string_view(" \"<>`").find(byte) != std::string_view::npos;
    case PercentEncodeSet::kQuery:
      return in_query_set(byte);
    case PercentEncodeSet::kSpecialQuery:
      return in_query_set(byte) || byte == '\'';
    case PercentEncodeSet::kPath:
      return in_path_set(byte);
    case PercentEncodeSet::kUserinfo:
      return in_userinfo_set(byte);
  }
  return true;
}

void append_percent_encoded(std::string& out, char byte, PercentEncodeSet set) {
  if (!in_percent_encode_set(byte, set)) {
    out += byte;
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(byte);
  out += '%';
  out += kHex[u >> 4];
  out += kHex[u & 0x0F];
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_digit_value(bytes[i + 1]) >= 0 &&
        hex_digit_value(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(bytes[i + 1]) * 16 + hex_digit_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace kestrovin
