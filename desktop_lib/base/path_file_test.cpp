#include "base/path_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ReadPathFile, TrimsUnicodeWhiteSpaceAtBothEnds) {
  TempDir tmp;
  struct Case {
    std::string content;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/opt/app/desktop\n", "/opt/app/desktop"},
      {"/opt/app/desktop\r\n", "/opt/app/desktop"},
      {"\t\t/opt/app/desktop", "/opt/app/desktop"},
      {"/opt/app/desktop\xC2\xA0", "/opt/app/desktop"},        // U+00A0
      {"\xE3\x80\x80/opt/my app\xE3\x80\x80", "/opt/my app"},  // U+3000, interior space kept
      {"/opt/a\n/opt/b\n", "/opt/a\n/opt/b"},                  // interior line break kept
      {"\xEF\xBB\xBF/opt/app\n", "\xEF\xBB\xBF/opt/app"},      // a BOM is not white space
      {"~/app # not a comment", "~/app # not a comment"},
      {"", std::nullopt},
      {"  \n\r\n \t", std::nullopt},
      {"/opt/app\xFF", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(tmp / "desktop-exe.path", c.content);
    EXPECT_EQ(read_path_file(tmp / "desktop-exe.path"), c.want);
  }
}

TEST(ReadPathFile, IsAbsentWhenThereIsNoFileToRead) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "a-directory");
  EXPECT_EQ(read_path_file(tmp / "missing.path"), std::nullopt);
  EXPECT_EQ(read_path_file(tmp / "a-directory"), std::nullopt);
}

}  // namespace
}  // namespace kestrovin
