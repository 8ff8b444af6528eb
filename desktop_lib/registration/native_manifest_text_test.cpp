#include <gtest/gtest.h>

#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

NativeManifest manifest_with(std::string path, std::vector<std::string> origins) {
  return NativeManifest{
      .name = "com.kestrovin.bridge",
      .description = "Kestrovin bridge for browser extensions",
      .path = std::move(path),
      .type = "stdio",
      .allowed_origins = std::move(origins),
  };
}

TEST(NativeManifestText, OneOriginIsNineLinesWithoutFinalLineFeed) {
  EXPECT_EQ(
      native_manifest_text(manifest_with("/opt/kestrovin/kestrovin-native-host",
                                         {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"})),
      "{\n"
      "  \"name\": \"com.kestrovin.bridge\",\n"
      "  \"description\": \"Kestrovin bridge for browser extensions\",\n"
      "  \"path\": \"/opt/kestrovin/kestrovin-native-host\",\n"
      "  \"type\": \"stdio\",\n"
      "  \"allowed_origins\": [\n"
      "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
      "  ]\n"
      "}");
}

TEST(NativeManifestText, ListsOriginsInOrderWithCommasBetween) {
  EXPECT_EQ(native_manifest_text(manifest_with("/h", {"b", "a", "b"})),
            "{\n"
            "  \"name\": \"com.kestrovin.bridge\",\n"
            "  \"description\": \"Kestrovin bridge for browser extensions\",\n"
            "  \"path\": \"/h\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"b\",\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ]\n"
            "}");
}

TEST(NativeManifestText, NoOriginIsAnEmptyListOnTheKeyLine) {
  EXPECT_EQ(native_manifest_text(NativeManifest{}),
            "{\n"
            "  \"name\": \"\",\n"
            "  \"description\": \"\",\n"
            "  \"path\": \"\",\n"
            "  \"type\": \"\",\n"
            "  \"allowed_origins\": []\n"
            "}");
}

TEST(NativeManifestText, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/opt/say \"hi\"/host", R"("/opt/say \"hi\"/host")"},
      {"C:\\kestrovin\\host", R"("C:\\kestrovin\\host")"},
      {"/home/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/host",
       "\"/home/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/host\""},
      {"/a\tb\nc\x01\x7F", "\"/a\\tb\\nc\\u0001\x7F\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string want = std::string("{\n") + "  \"name\": \"com.kestrovin.bridge\",\n" +
                             "  \"description\": \"Kestrovin bridge for browser extensions\",\n" +
                             "  \"path\": " + c.want + ",\n" + "  \"type\": \"stdio\",\n" +
                             "  \"allowed_origins\": []\n" + "}";
    EXPECT_EQ(native_manifest_text(manifest_with(c.path, {})), want);
  }
}

}  // namespace
}  // namespace kestrovin
