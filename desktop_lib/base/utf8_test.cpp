#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrovin {
namespace {

TEST(Utf8, DecodesOneSequenceOrItsMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::size_t length;
    bool valid;
    char32_t code_point;  // when valid
  };
  const Case cases[] = {
      {"A\xC3\xA9", 1, true, U'A'},  // only the first sequence
      {"\xC3\xA9", 2, true, U'\u00E9'},
      {"\xE2\x82\xAC", 3, true, U'\u20AC'},
      {"\xED\x9F\xBF", 3, true, U'\uD7FF'},  // just below the surrogates
      {"\xF0\x9F\x98\x80", 4, true, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, true, U'\U0010FFFF'},
      {"\x80", 1, false, 0},              // lone continuation byte
      {"\xFF", 1, false, 0},              // never a lead byte
      {"\xC0\xAF", 1, false, 0},          // overlong two-byte form
      {"\xE0\x80\xAF", 1, false, 0},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", 1, false, 0},  // overlong four-byte form
      {"\xED\xA0\x80", 1, false, 0},      // surrogate U+D800
      {"\xF4\x90\x80\x80", 1, false, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 1, false, 0},
      {"\xC3", 1, false, 0},  // truncated at the end
      {"\xE2\x82", 2, false, 0},
      {"\xF0\x9F\x98", 3, false, 0},
      {"\xF0\x9F\x98x", 3, false, 0},         // cut short by ASCII
      {"\xE2\x82\xE2\x82\xAC", 2, false, 0},  // cut short by a new sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    const Utf8Sequence got = decode_utf8(c.in);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(got.code_point, c.code_point);
    }
  }
}

TEST(Utf8, EncodesWhatItDecodes) {
  const char32_t code_points[] = {0x00,   0x7F,   0x80,   0x7FF,   0x800,
                                  0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  const std::size_t lengths[] = {1, 1, 2, 2, 3, 3, 3, 3, 4, 4};
  for (std::size_t i = 0; i < std::size(code_points); ++i) {
    SCOPED_TRACE(static_cast<std::uint32_t>(code_points[i]));
    std::string bytes;
    append_utf8(bytes, code_points[i]);
    ASSERT_EQ(bytes.size(), lengths[i]);
    const Utf8Sequence got = decode_utf8(bytes);
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.length, bytes.size());
    EXPECT_EQ(got.code_point, code_points[i]);
  }
}

// ASCII is passed over a word at a time, and the rest checked in blocks of up to 32 bytes:
// a sequence must be checked wherever it falls, across blocks too.
TEST(Utf8, ChecksSequencesAtEveryOffsetOfAnAsciiRun) {
  for (std::size_t at = 0; at <= 68; ++at) {
    SCOPED_TRACE(at);
    // After a letter of two bytes, so that the blocks begin at the start of the text.
    std::string text = "\xC3\xA9" + std::string(68, 'a');
    EXPECT_TRUE(is_well_formed_utf8(std::string(text).insert(2 + at, "\xE2\x82\xAC")));
    EXPECT_FALSE(is_well_formed_utf8(std::string(text).insert(2 + at, "\xE2\x82")));
    EXPECT_FALSE(is_well_formed_utf8(std::string(text).insert(2 + at, "\xED\xA0\x80")));
    EXPECT_FALSE(is_well_formed_utf8(std::string(text).insert(2 + at, "\xBF")));
    EXPECT_FALSE(is_well_formed_utf8(std::string(text).insert(2 + at, "\xF0\x9F\x98")));
  }
}

// The checker takes its own short cuts through sequences: it must judge every sequence of up
// to four bytes as decoding them one by one does.
TEST(Utf8, ChecksAsTheDecoderDecodes) {
  const unsigned char next[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const auto decodes = [](std::string_view bytes) {
    while (!bytes.empty()) {
      const Utf8Sequence s = decode_utf8(bytes);
      if (!s.valid) return false;
      bytes.remove_prefix(s.length);
    }
    return true;
  };
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned char second : next) {
      for (unsigned char third : next) {
        for (unsigned char fourth : next) {
          const char all[] = {static_cast<char>(first), static_cast<char>(second),
                              static_cast<char>(third), static_cast<char>(fourth)};
          for (std::size_t size = 1; size <= 4; ++size) {
            // Alone, and across the end of the first block after another letter.
            for (const std::string& bytes :
                 {std::string(all, size),
                  "\xC3\xA9" + std::string(28, 'a') + std::string(all, size)}) {
              ASSERT_EQ(is_well_formed_utf8(bytes), decodes(bytes))
                  << first << " " << int{second} << " " << int{third} << " " << int{fourth};
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrovin
