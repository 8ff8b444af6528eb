#include "base/text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestrovin {
namespace {

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
  struct Case {
    std::string_view in;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
  // Each byte of an overlong form is its own ill-formed sequence.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(WhiteSpace, TrimsTheUnicodeSetAtBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {" \t/opt/app\r\n", "/opt/app"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // U+00A0, U+3000
      {"\xE2\x80\xA8x y\xC2\x85", "x y"},  // U+2028, U+0085; interior kept
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a BOM is not white space
      {"a\nb", "a\nb"},
      {" \n\t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.want);
  }
}

TEST(Split, KeepsEmptyPartsAndGivesOneMoreThanSeparators) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(split("", '.'), Parts{""});
  EXPECT_EQ(split("a", '.'), Parts{"a"});
  EXPECT_EQ(split("a..b", '.'), (Parts{"a", "", "b"}));
  EXPECT_EQ(split(".a.", '.'), (Parts{"", "a", ""}));
}

TEST(JoinPath, InsertsOneSeparatorUnlessBaseIsEmptyOrEndsInOne) {
  EXPECT_EQ(join_path("/home/u", ".config"), "/home/u/.config");
  EXPECT_EQ(join_path("/home/u/", ".config"), "/home/u/.config");
  EXPECT_EQ(join_path("", ".config"), ".config");
}

}  // namespace
}  // namespace kestrovin
