#include "base/path_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::read_file;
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

TEST(WritePathFile, RefusesAValueThatWouldNotReadBackAsItself) {
  TempDir tmp;
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"", "\"\" is not an absolute path"},
      {"opt/app", "\"opt/app\" is not an absolute path"},
      {"~/app", "\"~/app\" is not an absolute path"},
      {"/opt/app\n", "\"/opt/app\\x0A\" holds a line break"},
      {"/opt/a\r/b", "\"/opt/a\\x0D/b\" holds a line break"},
      {"/opt/a\xE2\x80\xA8/b", "\"/opt/a\\xE2\\x80\\xA8/b\" holds a line break"},  // U+2028
      {"/opt/app ", "\"/opt/app \" begins or ends with white space"},
      {"/opt/app\xC2\xA0", "\"/opt/app\xC2\xA0\" begins or ends with white space"},
      {"/opt/app\xFF", "\"/opt/app\\xFF\" is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Result<void> written = write_path_file(tmp / "desktop-exe.path", c.value);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(tmp / "desktop-exe.path"));
  }
}

TEST(WritePathFile, ReplacesTheFileWholeAndOnlyItsOwnerMayWriteIt) {
  TempDir tmp;
  const std::string file = tmp / "native-host-exe.path";
  write_file(file, "/old/host\n");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const mode_t old_umask = ::umask(0);
  const Result<void> written = write_path_file(file, "/opt/my app/host");
  ::umask(old_umask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(file), "/opt/my app/host\n");
  EXPECT_EQ(read_path_file(file), "/opt/my app/host");
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  // A new file renamed over the old one, so that no reader ever sees it half-written.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WritePathFile, NamesTheFileItCouldNotWrite) {
  TempDir tmp;
  const Result<void> written = write_path_file(tmp / "missing/desktop-exe.path", "/opt/app");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "could not write " + (tmp / "missing/desktop-exe.path") +
                                 ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrovin
