#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrovin {
namespace {

// Every byte, read as the parsers read it (a signed char), and the end-of-input marker: only
// 0-9 are digits, and only they and a-f, A-F have a hex value.
TEST(Ascii, TellsDigitsFromEveryOtherByte) {
  std::string digits;
  std::string hex;
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (is_ascii_digit(c)) digits += c;
    if (hex_digit_value(c) >= 0) hex += c;
  }
  EXPECT_EQ(digits, "0123456789");
  EXPECT_EQ(hex, "0123456789ABCDEFabcdef");
  EXPECT_FALSE(is_ascii_digit(-1));
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_TRUE(is_ascii_digits("0123456789"));
  for (const std::string_view not_digits : {"", " 1", "1a", "\xD9\xA1", "-1"}) {
    EXPECT_FALSE(is_ascii_digits(not_digits)) << not_digits;
  }
}

}  // namespace
}  // namespace kestrovin
