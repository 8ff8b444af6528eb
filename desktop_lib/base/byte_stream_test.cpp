#include "base/byte_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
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

// Everything a reader takes from `pipe` in small reads while `write` runs.
std::string received_while(Pipe& pipe, const std::function<void()>& write) {
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe.read, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  write();
  close(pipe.write);
  pipe.write = -1;
  reader.join();
  return received;
}

TEST(WriteAll, WaitsForANonBlockingPipeToTakeEverything) {
  Pipe pipe;
  set_non_blocking(pipe.write);
  std::expected<void, int> written;
  const std::string received = received_while(pipe, [&] {
    written = write_all(pipe.write, kLarge, steady_clock::now() + std::chrono::minutes(1));
  });
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(received.size(), kLarge.size());
}

TEST(WriteAllGathered, WritesThePiecesInOrderThroughPartialWrites) {
  // More than any pipe holds: writev takes the pieces a part at a time, and cuts them.
  const std::string a(3 << 20, 'a');
  const std::string b(1 << 20, 'b');
  const std::string_view pieces[] = {"{head}", a, "", b, "}"};
  Pipe pipe;
  set_non_blocking(pipe.write);
  std::expected<void, int> written;
  const std::string received =
      received_while(pipe, [&] { written = write_all_gathered(pipe.write, pieces); });
  EXPECT_TRUE(written.has_value());
  EXPECT_TRUE(received == "{head}" + a + b + "}");
}

TEST(FdSink, LetsAPipeTakeALargeGatheredWriteWhole) {
  std::string most;
  std::getline(std::ifstream("/proc/sys/fs/pipe-max-size"), most);
  if (most.empty() || std::stoul(most) < kLarge.size()) GTEST_SKIP() << "pipes are kept small";
  Pipe pipe;
  FdSink sink(pipe.write);
  const std::string_view pieces[] = {"[", std::string_view(kLarge).substr(0, 200'000), "]"};
  int size = 0;
  const std::string received = received_while(pipe, [&] {
    EXPECT_TRUE(sink.write_gathered(pieces).has_value());
    size = fcntl(pipe.write, F_GETPIPE_SZ);
  });
  EXPECT_EQ(received.size(), 200'002u);
  EXPECT_GE(size, 200'002);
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
