#include "base/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// A program that links libkestrovin-desktop may fork a child that lives on (a worker of a
// pool) while another of its threads holds the lock: the child's copy of the descriptor must
// not hold every other process off for as long as it lives.
TEST(FileLock, IsReleasedWhenItDiesThoughAForkedChildKeepsItsDescriptor) {
  TempDir tmp;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = -1;
  {
    Result<std::optional<FileLock>> lock = FileLock::in_directory(tmp.path());
    ASSERT_TRUE(lock && *lock);
    child = ::fork();
    if (child == 0) {
      // Keeps every descriptor it inherited until the test closes the pipe.
      ::close(go[1]);
      char c;
      ::_exit(::read(go[0], &c, 1) == 0 ? 0 : 1);
    }
  }
  EXPECT_TRUE(free_to_lock(tmp / "kestrovin.lock"));
  ::close(go[0]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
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
  const Result<std::optional<FileLock>> lock = FileLock::in_directory(tmp / "missing");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(lock->has_value());
}

// Anything else at the lock file's name would turn locking off: it makes way for a lock
// file, and what a link named stays as it was.
TEST(FileLock, ReplacesWhatIsNoLockFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& file, const std::string& elsewhere)> plant;
  };
  const Case cases[] = {
      {"the user's own link to a file",
       [](const std::string& file, const std::string& elsewhere) {
         testing::write_file(elsewhere, "kept");
         ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
       }},
      {"a dangling link",
       [](const std::string& file, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& file,
                    const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string file = tmp / "kestrovin.lock";
    c.plant(file, tmp / "elsewhere");
    const bool had_target = ::access((tmp / "elsewhere").c_str(), F_OK) == 0;
    {
      Result<std::optional<FileLock>> lock = FileLock::in_directory(tmp.path());
      ASSERT_TRUE(lock && *lock) << (lock ? "no lock" : lock.error());
      struct stat st;
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_FALSE(free_to_lock(file));
    }
    EXPECT_EQ(::access((tmp / "elsewhere").c_str(), F_OK) == 0, had_target);
    if (had_target) {
      EXPECT_EQ(testing::read_file(tmp / "elsewhere"), "kept");
    }
  }
}

// A directory may hold someone's files: locking fails until it is moved away.
TEST(FileLock, RefusesADirectoryAtTheLockFilesName) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "kestrovin.lock").c_str(), 0700), 0);
  const Result<std::optional<FileLock>> lock = FileLock::in_directory(tmp.path());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "cannot lock " + tmp / "kestrovin.lock" + ": it is a directory");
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
