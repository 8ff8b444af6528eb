#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(ReadOwnedTextFile, GivesTheTextWithItsOwnerOrNothingWhenMissing) {
  TempDir tmp;
  write_file(tmp / "f", "text\n");
  const Result<std::optional<OwnedText>> read = read_owned_text_file(tmp / "f");
  ASSERT_TRUE(read && *read) << (read ? "missing" : read.error());
  EXPECT_EQ((*read)->text, "text\n");
  EXPECT_EQ((*read)->owner, ::geteuid());
  const Result<std::optional<OwnedText>> none = read_owned_text_file(tmp / "none/f");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  write_file(tmp / "g", "\xFF");
  EXPECT_EQ(read_owned_text_file(tmp / "g").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_owned_text_file(tmp.path()).error(), "Is a directory (os error 21)");
}

// Nothing may make a read wait or take unbounded memory: a FIFO without a writer, a device,
// a huge file. Each fails at once with its own error.
TEST(ReadFile, RefusesWhatIsNotASmallRegularFileAtOnce) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero");
  write_file(tmp / "huge", "");
  ASSERT_EQ(::truncate((tmp / "huge").c_str(), off_t{2} << 30), 0);  // sparse, 2 GiB
  write_file(tmp / "largest", std::string(kMaxFileBytes, 'x'));
  write_file(tmp / "one-too-many", std::string(kMaxFileBytes + 1, 'x'));
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"fifo", "No such device or address (os error 6)"},
      {"zero", "No such device or address (os error 6)"},
      {"huge", "File too large (os error 27)"},
      {"one-too-many", "File too large (os error 27)"},
      {"largest", "read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> read = read_file_bytes(tmp / c.name);
    EXPECT_EQ(read ? "read" : read.error(), c.want);
  }
}

TEST(SetFileMode, ChangesOnlyARegularFile) {
  TempDir tmp;
  write_file(tmp / "file", "");
  ::chmod((tmp / "file").c_str(), 0644);
  std::filesystem::create_directory(tmp / "dir");
  ::chmod((tmp / "dir").c_str(), 0755);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  EXPECT_TRUE(set_file_mode(tmp / "file", 0600));
  EXPECT_EQ(set_file_mode(tmp / "dir", 0600), Result<void>(fail("Is a directory (os error 21)")));
  EXPECT_EQ(set_file_mode(tmp / "fifo", 0600),
            Result<void>(fail("No such device or address (os error 6)")));
  for (const auto& [name, mode] : {std::pair("file", 0600u), {"dir", 0755u}, {"fifo", 0644u}}) {
    struct stat st;
    ASSERT_EQ(::stat((tmp / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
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
  // Only a regular file is replaced: never a FIFO, nor a device behind a link.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", tmp / "null");
  for (const char* name : {"fifo", "null"}) {
    EXPECT_EQ(replace_file_atomically(tmp / name, "x"),
              Result<void>(fail("No such device or address (os error 6)")));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(tmp / "fifo"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(CreateFileExclusively, TheFirstWriterWins) {
  TempDir tmp;
  const std::expected<PathAt, int> where = locate(tmp / "token", LastLink::kFollow);
  ASSERT_TRUE(where);
  EXPECT_EQ(create_file_exclusively(*where, "first", 0600), Result<bool>(true));
  EXPECT_EQ(create_file_exclusively(*where, "second", 0600), Result<bool>(false));
  EXPECT_EQ(read_file(tmp / "token"), "first");
  EXPECT_EQ(entries_in(tmp.path()), 1u);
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

TEST(RemoveFile, RemovesTheEntryItselfNeverThroughALink) {
  TempDir tmp;
  write_file(tmp / "elsewhere/file", "kept");
  std::filesystem::create_symlink(tmp / "elsewhere", tmp / "linked");
  std::filesystem::create_symlink(tmp / "elsewhere/file", tmp / "link");
  EXPECT_EQ(remove_file(tmp / "link"), Result<bool>(true));
  EXPECT_EQ(read_file(tmp / "elsewhere/file"), "kept");
  EXPECT_EQ(remove_file(tmp / "link"), Result<bool>(false));
  EXPECT_EQ(remove_file(tmp / "elsewhere"), Result<bool>(fail("Is a directory (os error 21)")));
}

TEST(ReadFileTail, GivesTheLastBytesOfAnyLength) {
  TempDir tmp;
  write_file(tmp / "f", "0123456789");
  EXPECT_EQ(read_file_tail(tmp / "f", 4)->bytes, "6789");
  EXPECT_FALSE(read_file_tail(tmp / "f", 4)->whole);
  EXPECT_EQ(read_file_tail(tmp / "f", 100)->bytes, "0123456789");
  EXPECT_TRUE(read_file_tail(tmp / "f", 100)->whole);
  EXPECT_EQ(read_file_tail(tmp / "none", 4)->bytes, "");
  EXPECT_EQ(read_file_tail(tmp.path(), 4).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kestrovin
