#include "base/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;

// Whether another open file description of `file` could take the lock now.
bool free_to_lock(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << file;
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

mode_t mode_of(const std::string& file) {
  struct stat st;
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileLock, LocksAFileOnlyItsOwnerCanOpen) {
  TempDir tmp;
  const std::string file = tmp / "kestrovin.lock";
  {
    Result<std::optional<FileLock>> lock = FileLock::in_directory(tmp.path());
    ASSERT_TRUE(lock && *lock) << (lock ? "no lock" : lock.error());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(free_to_lock(file));
  }
  EXPECT_TRUE(free_to_lock(file));
}

TEST(FileLock, MakesALockFileOthersCouldOpenOwnerOnly) {
  TempDir tmp;
  const std::string file = tmp / "kestrovin.lock";
  testing::write_file(file, "");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  Result<std::optional<FileLock>> lock = FileLock::in_directory(tmp.path());
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ(mode_of(file), 0600u);
}

// No lock to be had is not a failure: the caller goes on without one.
TEST(FileLock, GivesNoLockWhereNoneCanBeHad) {
  TempDir tmp;
  ASSERT_TRUE(::mkdir((tmp / "kestrovin.lock").c_str(), 0700) == 0);
  const Result<std::optional<FileLock>> cases[] = {
      FileLock::in_directory(tmp / "missing"),
      FileLock::in_directory(tmp.path()),  // a directory stands at the lock file's name
  };
  for (const Result<std::optional<FileLock>>& lock : cases) {
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_FALSE(lock->has_value());
  }
}

// Root's run over another user's tree leaves a lock file that user can open.
TEST(FileLock, GivesALockFileRootMakesToTheDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir tmp;
  ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
  ASSERT_TRUE(FileLock::in_directory(tmp.path()));
  struct stat st;
  ASSERT_EQ(::stat((tmp / "kestrovin.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

}  // namespace
}  // namespace kestrovin
