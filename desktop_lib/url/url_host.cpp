#include "url/url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "url/percent_encoding.h"

namespace kestrovin {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// One dotted part of an IPv4 address: decimal, octal with a leading "0", or hex with
// "0x". Values saturate just above 2^32; every such value is too big for any position.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), 1ULL << 33);
  }
  return value;
}

// Whether the host is meant as an IPv4 address: its last non-empty label is all digits or
// is a valid IPv4 number (such as "0x1F").
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (is_ascii_digits(last)) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  const std::uint64_t last = numbers.back();
  numbers.pop_back();
  for (std::uint64_t number : numbers) {
    if (number > 255) return fail("invalid IPv4 address");
  }
  if (last >= (1ULL << (8 * (4 - numbers.size())))) return fail("invalid IPv4 address");
  std::uint64_t address = last;
  for (std::size_t i = 0; i < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Cursor over the text between the brackets of an IPv6 host; '\0' marks the end.
class Ipv6Reader {
 public:
  explicit Ipv6Reader(std::string_view text) : text_(text) {}
  char c() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }
  void advance(std::size_t n = 1) { pos_ += n; }
  void back(std::size_t n) { pos_ -= n; }
  char next() const { return pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads a dotted IPv4 tail ("1.2.3.4") into two pieces of the address, at `piece_index`.
bool read_ipv4_tail(Ipv6Reader& in, Ipv6Address& address, std::size_t& piece_index) {
  if (piece_index > 6) return false;
  int numbers_seen = 0;
  while (!in.at_end()) {
    if (numbers_seen > 0) {
      if (in.c() != '.' || numbers_seen >= 4) return false;
      in.advance();
    }
    if (!is_ascii_digit(in.c())) return false;
    std::optional<int> piece;
    for (; is_ascii_digit(in.c()); in.advance()) {
      const int digit = in.c() - '0';
      if (piece == 0) return false;  // no leading zeros
      piece = piece.value_or(0) * 10 + digit;
      if (*piece > 255) return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  return numbers_seen == 4;
}

// Moves the pieces read after "::" to the end of the address.
void expand_compression(Ipv6Address& address, std::size_t compress, std::size_t piece_index) {
  std::size_t swaps = piece_index - compress;
  for (std::size_t i = 7; i != 0 && swaps > 0; --i, --swaps) {
    std::swap(address[i], address[compress + swaps - 1]);
  }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  Ipv6Reader in(text);
  if (in.c() == ':') {
    if (in.next() != ':') return std::nullopt;
    in.advance(2);
    compress = ++piece_index;
  }
  while (!in.at_end()) {
    if (piece_index == 8) return std::nullopt;
    if (in.c() == ':') {
      if (compress) return std::nullopt;
      in.advance();
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    for (; length < 4 && hex_digit_value(in.c()) >= 0; ++length, in.advance()) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(in.c()));
    }
    if (in.c() == '.') {
      if (length == 0) return std::nullopt;
      in.back(length);
      if (!read_ipv4_tail(in, address, piece_index)) return std::nullopt;
      break;
    }
    if (in.c() == ':') {
      in.advance();
      if (in.at_end()) return std::nullopt;
    } else if (!in.at_end()) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    expand_compression(address, *compress, piece_index);
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces, which "::" replaces.
std::optional<std::size_t> compressed_run(const Ipv6Address& address) {
  std::optional<std::size_t> best;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  return best;
}

// Lower-case hex without leading zeros.
void append_hex(std::string& out, std::uint16_t piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  int shift = 12;
  while (shift > 0 && (piece >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHex[(piece >> shift) & 0xF];
}

std::string serialize_ipv6(const Ipv6Address& address) {
  const std::optional<std::size_t> compress = compressed_run(address);
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    append_hex(out, address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(c) != std::string_view::npos;
}

bool has_punycode_label(std::string_view domain) {
  for (std::string_view label : split(domain, '.')) {
    if (label.starts_with("xn--")) return true;
  }
  return false;
}

// Domain to ASCII for ASCII-only domains: lower-casing, then the forbidden code points.
Result<std::string> domain_to_ascii(std::string domain) {
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return fail("international domain names are not supported");
    }
    c = ascii_lower(c);
  }
  if (has_punycode_label(domain)) return fail("international domain names are not supported");
  for (char c : domain) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  if (domain.empty()) return fail("empty host");
  return domain;
}

// Whether `host` is an IPv4 address in the dotted decimal form it is written back in
// ("127.0.0.1": four numbers up to 255, without leading zeros), which every request to the
// bridge names. The general steps would give it back unchanged.
bool is_serialized_ipv4(std::string_view host) {
  std::size_t i = 0;
  for (int part = 1;; ++part) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < host.size() && i - start < 3 && is_ascii_digit(host[i])) {
      value = value * 10 + static_cast<unsigned>(host[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return false;
    if (i == host.size()) return part == 4;
    if (host[i] != '.' || part == 4) return false;
    ++i;
  }
}

}  // namespace

Result<std::string> parse_url_host(std::string_view input) {
  if (is_serialized_ipv4(input)) return std::string(input);
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("invalid IPv6 address");
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  Result<std::string> domain = domain_to_ascii(percent_decode(input));
  if (!domain) return domain;
  if (ends_in_a_number(*domain)) return parse_ipv4(*domain);
  return domain;
}

}  // namespace kestrovin
