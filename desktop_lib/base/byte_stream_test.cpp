#include "base/byte_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kestrovin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// More than a pipe holds (64 KiB by default), so writing it must wait for the reader.
const std::string kLarge(1 << 20, 'x');

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

TEST(WriteAll, WaitsForANonBlockingPipeToTakeEverything) {
  Pipe pipe;
  set_non_blocking(pipe.write);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe.read, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  const auto written = write_all(pipe.write, kLarge, steady_clock::now() + std::chrono::minutes(1));
  close(pipe.write);
  pipe.write = -1;
  reader.join();
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(received.size(), kLarge.size());
}

TEST(WriteAll, GivesUpAtTheDeadlineWhenNobodyReads) {
  Pipe pipe;
  set_non_blocking(pipe.write);
  const auto written = write_all(pipe.write, kLarge, steady_clock::now() + milliseconds(50));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), ETIMEDOUT);
}

TEST(WriteAll, SendingToAClosedSocketFailsWithoutASignal) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  // SIGPIPE is at its default here: a signal would end the test program.
  const auto sent = write_all(fds[0], "x", std::nullopt, WriteCall::kSend);
  close(fds[0]);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), EPIPE);
}

}  // namespace
}  // namespace kestrovin
