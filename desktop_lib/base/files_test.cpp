#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::size_t entries_in(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

TEST(ReadFile, GivesTheBytesOrTheSystemError) {
  TempDir tmp;
  write_file(tmp / "f", std::string("a\0\xFF", 3));
  EXPECT_EQ(read_file_bytes(tmp / "f"), std::string("a\0\xFF", 3));
  EXPECT_EQ(read_text_file(tmp / "f"),
            Result<std::string>(fail("stream did not contain valid UTF-8")));
  EXPECT_EQ(read_file_bytes(tmp / "none"),
            Result<std::string>(fail("No such file or directory (os error 2)")));
  EXPECT_EQ(read_file_bytes(tmp.path()), Result<std::string>(fail("Is a directory (os error 21)")));
}

TEST(CreateDirectories, MakesEveryMissingAncestor) {
  TempDir tmp;
  EXPECT_TRUE(create_directories(tmp / "a/b/c/"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/c"));
  EXPECT_TRUE(create_directories(tmp / "a/b"));
  write_file(tmp / "file", "");
  EXPECT_EQ(create_directories(tmp / "file"), Result<void>(fail("File exists (os error 17)")));
  EXPECT_EQ(create_directories(tmp / "file/sub"),
            Result<void>(fail("Not a directory (os error 20)")));
}

TEST(ReplaceFileAtomically, ReplacesTheContentAndLeavesNoTemporaryFile) {
  TempDir tmp;
  EXPECT_TRUE(replace_file_atomically(tmp / "f", "first"));
  EXPECT_TRUE(replace_file_atomically(tmp / "f", "second, longer"));
  EXPECT_TRUE(replace_file_atomically(tmp / "f", "3"));
  EXPECT_EQ(read_file(tmp / "f"), "3");
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(ReplaceFileAtomically, FailsWithoutTouchingTheFile) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "dir");
  std::filesystem::create_symlink("loop", tmp / "loop");
  EXPECT_EQ(replace_file_atomically(tmp / "dir", "x"),
            Result<void>(fail("Is a directory (os error 21)")));
  EXPECT_EQ(replace_file_atomically(tmp / "missing/f", "x"),
            Result<void>(fail("No such file or directory (os error 2)")));
  EXPECT_EQ(replace_file_atomically(tmp / "loop", "x"),
            Result<void>(fail("Too many levels of symbolic links (os error 40)")));
}

// A write that the file system refuses half-way: the file size limit holds even for root.
TEST(ReplaceFileAtomically, AFailedWriteLeavesTheOldTextWhole) {
  TempDir tmp;
  write_file(tmp / "f", "old text");
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Result<void> replaced = replace_file_atomically(tmp / "f", "new text, too long");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(replaced, Result<void>(fail("File too large (os error 27)")));
  EXPECT_EQ(read_file(tmp / "f"), "old text");
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(FileLock, FollowsTheFileItWasTakenOn) {
  TempDir tmp;
  Result<FileLock> lock = FileLock::acquire(tmp / "lock", 0600);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(lock->still_names(tmp / "lock"));
  EXPECT_TRUE(replace_file_atomically(tmp / "lock", ""));
  EXPECT_FALSE(lock->still_names(tmp / "lock"));
}

}  // namespace
}  // namespace kestrovin
