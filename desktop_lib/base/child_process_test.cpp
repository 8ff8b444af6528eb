#include "base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/byte_stream.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;
using testing::write_file;

// Everything `fd` gives until its end.
std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, std::size_t(got));
  return bytes;
}

TEST(ChildProcess, GivesTheExitCodeOr128PlusTheSignal) {
  struct Case {
    std::string script;
    int want;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<ChildProcess> child = ChildProcess::start(
        {.program = "/bin/sh", .args = {"-c", c.script}, .env = std::vector<std::string>{}});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->wait(), c.want);
    EXPECT_EQ(child->wait(), -1);  // collected once
  }
}

// A relative program, an exact environment, another working directory, both pipes, and
// SIGPIPE at its default although this process ignores it.
TEST(ChildProcess, StartsTheProgramAsTheOptionsSay) {
  signal(SIGPIPE, SIG_IGN);
  TempDir tmp;
  write_file(tmp / "bin/child",
             "#!/bin/sh\n"
             "printf '%s\\n%s\\n' \"$PWD\" \"$KV_VALUE\"\n"
             "grep SigIgn /proc/$$/status | cut -f2\n"
             "cat\n");
  std::filesystem::permissions(tmp / "bin/child", std::filesystem::perms(0755));
  std::filesystem::create_directory(tmp / "work");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  Result<ChildProcess> child =
      ChildProcess::start({.program = "bin/child",
                           .env = std::vector<std::string>{"KV_VALUE=x", "PATH=/usr/bin:/bin"},
                           .directory = "work"});
  std::filesystem::current_path(here);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_TRUE(write_all(child->in(), "echoed").has_value());
  child->close_in();
  const std::string out = read_to_end(child->out());
  EXPECT_EQ(child->wait(), 0);
  // The working directory, the variable, the mask of ignored signals, then the input.
  const std::string work = std::filesystem::canonical(tmp / "work").string();
  const std::string want = work + "\nx\n";
  ASSERT_EQ(out.substr(0, want.size()), want);
  const std::string rest = out.substr(want.size());
  const std::size_t mask_end = rest.find('\n');
  const unsigned long ignored = std::stoul(rest.substr(0, mask_end), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(rest.substr(mask_end + 1), "echoed");
}

// A descriptor of this process, or none at all, as the child's standard input.
TEST(ChildProcess, GivesTheChildAChosenOrClosedInput) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_TRUE(write_all(fds[1], "piped").has_value());
  close(fds[1]);
  struct Case {
    ChildStream in;
    std::string want;
  };
  const Case cases[] = {{ChildStream::descriptor(fds[0]), "piped"},
                        {ChildStream::closed(), "no input"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Result<ChildProcess> child =
        ChildProcess::start({.program = "/bin/sh",
                             .args = {"-c", "[ -e /proc/self/fd/0 ] && cat || printf 'no input'"},
                             .env = std::vector<std::string>{},
                             .in = c.in});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(read_to_end(child->out()), c.want);
    EXPECT_EQ(child->wait(), 0);
  }
  close(fds[0]);
}

TEST(ChildProcess, KillsAndCollectsAChildStillRunningWhenItDies) {
  pid_t pid = -1;
  {
    Result<ChildProcess> child = ChildProcess::start(
        {.program = "/bin/sleep", .args = {"600"}, .env = std::vector<std::string>{}});
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
    EXPECT_FALSE(child->wait_until(std::chrono::steady_clock::now()).has_value());
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kestrovin
