#include "registration/extension_ids.h"

#include <gtest/gtest.h>

namespace kestrovin {
namespace {

enum class Kind { kChromium, kFirefox, kNeither };

Kind kind_of(std::string_view id) {
  if (is_extension_id(id)) return Kind::kChromium;
  return is_addon_id(id) ? Kind::kFirefox : Kind::kNeither;
}

TEST(ExtensionIds, TellsTheTwoFamiliesFormsApart) {
  struct Case {
    std::string_view id;
    Kind want;
  };
  const Case cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", Kind::kChromium},
      {"abcdefghijklmnopabcdefghijklmnoq", Kind::kNeither},  // q is outside a-p
      {"abcdefghijklmnopabcdefghijklmnoP", Kind::kNeither},
      {"abcdefghijklmnopabcdefghijklmno", Kind::kNeither},   // 31 letters
      {" abcdefghijklmnopabcdefghijklmno", Kind::kNeither},  // as it stands: nothing trimmed
      {"kestrovin@example.org", Kind::kFirefox},
      {"Kv_1.x-y@b", Kind::kFirefox},
      {"kestrovin@", Kind::kNeither},
      {"a@b@c", Kind::kNeither},
      {"a b@c", Kind::kNeither},
      {"{12345678-9abc-def0-1234-56789ABCDEF0}", Kind::kFirefox},
      {"{12345678-9abc-def0-1234-56789abcdef}", Kind::kNeither},  // a digit short
      {"{12345678-9abc-def0-1234_56789abcdef0}", Kind::kNeither},
      {"{12345678-9abc-def0-1234-56789abcdefg}", Kind::kNeither},
      {"", Kind::kNeither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(kind_of(c.id), c.want);
  }
}

TEST(ExtensionIds, ValidatesAChromiumIdTrimmedOfWhiteSpace) {
  EXPECT_EQ(validate_extension_id(" abcdefghijklmnopabcdefghijklmnop\n"), Result<void>());
  EXPECT_EQ(extension_origin("abcdefghijklmnopabcdefghijklmnop"),
            "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
  for (const std::string_view id : {"abcdefgh ijklmnopabcdefghijklmnop", "kv@example.org",
                                    "abcdefghijklmnopabcdefghijklmno\xFF"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(validate_extension_id(id), Result<void>(fail("Invalid Chromium extension id")));
  }
}

TEST(ExtensionIds, SaysWhyBrowsersWouldRefuseAnOrigin) {
  struct Case {
    std::string_view origin;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", std::nullopt},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", "lacks the trailing \"/\""},
      {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/", "has upper-case letters"},
      {"Chrome-Extension://abcdefghijklmnopabcdefghijklmnop/", "has upper-case letters"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop//",
       "is not chrome-extension://<32 letters a-p>/"},
      {"chrome-extension://*/", "is not chrome-extension://<32 letters a-p>/"},
      {"", "is not chrome-extension://<32 letters a-p>/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(origin_fault(c.origin), c.want);
  }
}

}  // namespace
}  // namespace kestrovin
