#include "base/upper_case.h"

#include <gtest/gtest.h>

namespace kestrovin {
namespace {

TEST(UpperCase, AppliesTheFullMapping) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"get", "GET"},
      {"PoSt", "POST"},
      {"", ""},
      {"a-z_09", "A-Z_09"},
      {"\u00DF", "SS"},                  // sharp s lengthens
      {"\u0149", "\u02BCN"},             // n preceded by apostrophe
      {"\uFB03", "FFI"},                 // ligature ffi
      {"\u0390", "\u0399\u0308\u0301"},  // three code points
      {"\u1FB3", "\u0391\u0399"},        // alpha with ypogegrammeni
      {"\u017F", "S"},                   // long s
      {"\u0131i", "II"},                 // dotless i; no Turkish rule for i
      {"\u01C5", "\u01C4"},              // title case DZ with caron
      {"\u0101\u0103", "\u0100\u0102"},  // alternating Latin Extended-A
      {"\u24D0", "\u24B6"},              // circled a
      {"\U00010428", "\U00010400"},      // Deseret, four-byte UTF-8
      {"\u00E9t\u00E9", "\u00C9T\u00C9"},
      {"\u4E2D\u00D7", "\u4E2D\u00D7"},  // no case: unchanged
      {"a\xFF", "A\uFFFD"},              // ill-formed byte replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_upper_full(c.in), c.want);
  }
}

}  // namespace
}  // namespace kestrovin
