// The request log through the real binaries: what hosts append while it is on, how it keeps
// its bound, and what nobody can make it do: hold a host, take a host's frames, grow without
// bound, or record what the extension or the bridge sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native_messaging/host_log.h"
#include "testing/fake_bridge.h"
#include "testing/host_process.h"
#include "testing/refusing_port.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::FakeResponse;
using testing::HostProcess;
using testing::log_lines;
using testing::LogLine;
using testing::mode_of;
using testing::read_file;
using testing::ToolRun;
using testing::User;
using testing::whats;

TEST(RequestLog, LogsEachRequestWhileOnAndNeverTheToken) {
  User user;
  const std::string log = user.config("kestrovin/host.log");
  const ToolRun on = user.run({"log", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out,
            "host log on: every host that a browser starts from now on appends one line per "
            "request to " +
                log + "\nturn it off with: kestrovin-host-tool log off\n");

  HostProcess host(user.env, KV_HOST_BINARY);
  host.send(R"({"id":1,"action":"ping"})");
  host.receive();
  host.send(R"({"id":2,"action":"bridgeToken"})");
  host.receive();
  const std::string token = read_file(user.config("kestrovin/bridge-token"));
  ASSERT_EQ(token.size(), 44u);
  // The token goes out in a relayed request and comes back in an answer that is not JSON
  // data, and it stands where a request's id belongs.
  user.bridge.push(FakeResponse::with_status(302, token));
  host.send(R"({"id":3,"action":"bridge","token":")" + token + R"("})");
  host.receive();
  // An answer too large for a frame goes out as its refusal, and is logged as such.
  user.bridge.push(FakeResponse::json('"' + std::string(2'000'000, 'x') + '"'));
  host.send(R"({"id":6,"action":"bridge"})");
  host.receive();
  host.send(R"({"id":")" + token + R"(","action":"ping"})");
  host.receive();
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();
  // A host whose browser has gone ends with the line it writes to standard error.
  HostProcess orphan(user.env, KV_HOST_BINARY);
  orphan.close_stdout();
  orphan.send(R"({"id":4,"action":"ping"})");
  EXPECT_EQ(orphan.wait(), 1);

  const ToolRun show = user.run({"log", "show"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(whats(log_lines(show.out)),
            "id 1 ping: ok\n"
            "id 2 bridgeToken: ok\n"
            "id 3 bridge: bridge HTTP 302: [not logged]\n"
            "id 6 bridge: response too large: 2000028 bytes\n"
            "id 0 (no request): invalid request: invalid type: string [not logged], expected "
            "u64\n"
            "id 4 ping: ok\n"
            "ended: kestrovin-native-host: Broken pipe (os error 32)\n");
  // Compared as truth values, so that a failure does not print the token either.
  EXPECT_EQ(read_file(log).find(token) == std::string::npos, true);
  EXPECT_EQ(show.out.find(token) == std::string::npos, true);
  EXPECT_EQ(mode_of(log), 0600u);

  const ToolRun off = user.run({"log", "off"});
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "host log off: no host logs any more; what was logged stays in " + log +
                         " and host.log.1 (kestrovin-host-tool log show prints it)\n");
  const std::string logged = read_file(log);
  EXPECT_EQ(testing::run_host(testing::frame(R"({"id":5,"action":"ping"})"), user.env).exit_status,
            0);
  EXPECT_EQ(read_file(log), logged);
  EXPECT_EQ(user.run({"log", "show"}).out, show.out);
}

// A user whose request log is on and holds earlier lines of 100 bytes up to just under its
// bound, leaving at most `room` bytes.
struct NearlyFullLog : User {
  std::string log = config("kestrovin/host.log");
  std::string earlier;

  explicit NearlyFullLog(std::size_t room) {
    EXPECT_EQ(run({"log", "on"}).status, 0);
    const std::string line = std::string(99, '-') + "\n";
    while (earlier.size() + line.size() <= kHostLogMaxBytes - room) earlier += line;
    testing::write_file(log, earlier);
  }
};

TEST(RequestLog, BeginsAnewAtItsBound) {
  const NearlyFullLog user(50);
  const std::string& log = user.log;
  const std::string& earlier = user.earlier;

  const testing::HostRun run =
      testing::run_host(testing::frame(R"({"id":1,"action":"ping"})"), user.env);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(log + ".1") == earlier, true);
  EXPECT_EQ(whats(log_lines(read_file(log))), "id 1 ping: ok\n");
  EXPECT_EQ(mode_of(log), 0600u);

  const ToolRun show = user.run({"log", "show", "2"});
  EXPECT_EQ(show.out.substr(0, 100), std::string(99, '-') + "\n");
  EXPECT_EQ(whats(log_lines(show.out.substr(100))), "id 1 ping: ok\n");
}

TEST(RequestLog, HostsLoggingAtOnceLoseNoLineAcrossTheRotation) {
  const NearlyFullLog user(2000);
  const std::string& log = user.log;
  const std::string& earlier = user.earlier;

  constexpr int kHosts = 4;
  constexpr int kPings = 50;
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.push_back(std::make_unique<HostProcess>(user.env, KV_HOST_BINARY));
  }
  for (int id = 1; id <= kPings; ++id) {
    for (auto& host : hosts) host->send(R"({"id":)" + std::to_string(id) + R"(,"action":"ping"})");
  }
  for (auto& host : hosts) {
    host->close_stdin();
    EXPECT_EQ(host->wait(), 0) << host->err();
  }

  const std::string old_log = read_file(log + ".1");
  ASSERT_EQ(old_log.substr(0, earlier.size()) == earlier, true);
  std::map<std::string, std::set<std::string>> seen;  // pid -> "id N ping: ok"
  for (const LogLine& line : log_lines(old_log.substr(earlier.size()) + read_file(log))) {
    EXPECT_TRUE(seen[line.pid].insert(line.what).second) << "twice: " << line.what;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kHosts));
  for (const auto& [pid, lines] : seen) {
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kPings)) << pid;
  }
}

TEST(RequestLog, AHostWaitingToRotateGoesOnInTheLogBegunMeanwhile) {
  const NearlyFullLog user(50);
  const std::string& log = user.log;
  const std::string& earlier = user.earlier;
  // Another host rotating the log holds the lock of the file it renames.
  const int held = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  HostProcess host(user.env, KV_HOST_BINARY);
  host.send(R"({"id":1,"action":"ping"})");
  host.receive();
  // The host logs an answer once it is sent: by now it waits for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fs::rename(log, log + ".1");
  const std::string begun = "the other host's line\n";
  testing::write_file(log, begun);
  ::close(held);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0) << host.err();

  EXPECT_EQ(read_file(log + ".1") == earlier, true);
  const std::string now = read_file(log);
  ASSERT_TRUE(now.starts_with(begun)) << now;
  EXPECT_EQ(whats(log_lines(now.substr(begun.size()))), "id 1 ping: ok\n");
}

// A user whose log is on, with nothing logged yet.
struct LoggingUser : User {
  std::string log = config("kestrovin/host.log");
  LoggingUser() { EXPECT_EQ(run({"log", "on"}).status, 0); }
};

void make_fifo(const std::string& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// A FIFO nobody reads, at the log's name from the start or swapped in mid-run: opening it
// for writing would wait for a reader for ever. The host answers as if the log were off.
TEST(RequestLog, AFifoAtTheLogNeverHoldsTheHost) {
  LoggingUser user;
  make_fifo(user.log);
  HostProcess first(user.env, KV_HOST_BINARY);
  first.send(R"({"id":1,"action":"ping"})");
  EXPECT_NE(first.receive(), "");
  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);

  fs::remove(user.log);
  HostProcess second(user.env, KV_HOST_BINARY);
  second.send(R"({"id":2,"action":"ping"})");
  EXPECT_NE(second.receive(), "");
  // The line goes in once the answer is out.
  for (int i = 0; i < 500 && read_file(user.log).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::rename(user.log, user.log + ".was");
  make_fifo(user.log);
  second.send(R"({"id":3,"action":"ping"})");
  EXPECT_NE(second.receive(), "");
  second.close_stdin();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(whats(log_lines(read_file(user.log + ".was"))), "id 2 ping: ok\n");
}

// Whatever stands at "host.log.1", the log never grows past its bound: where it cannot be
// rotated, it starts anew; `log show` shows what it can and names what it cannot read.
TEST(RequestLog, KeepsItsBoundWhenItCannotBeRotated) {
  LoggingUser user;
  fs::create_directory(user.log + ".1");
  const std::string line = std::string(99, '-') + "\n";
  std::string earlier;
  while (earlier.size() + line.size() <= kHostLogMaxBytes - 50) earlier += line;
  testing::write_file(user.log, earlier);

  const testing::HostRun run =
      testing::run_host(testing::frame(R"({"id":1,"action":"ping"})"), user.env);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(whats(log_lines(read_file(user.log))), "id 1 ping: ok\n");

  const ToolRun show = user.run({"log", "show"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(whats(log_lines(show.out)), "id 1 ping: ok\n");
  EXPECT_EQ(show.err, "kestrovin-host-tool: could not read " + user.log +
                          ".1: Is a directory (os error 21)\n");
  const ToolRun doctor = user.run({"doctor"});
  EXPECT_NE(doctor.out.find("warning  host log: logging is on, but " + user.log +
                            ".1 is a directory: the log cannot be rotated, so it starts anew "
                            "whenever it reaches 1 MiB. Fix: move it away (mv " +
                            user.log + ".1 " + user.log + ".1.old)\n"),
            std::string::npos)
      << doctor.out;
}

// A log of a GiB (sparse here) is shown from its end.
TEST(RequestLog, ShowsTheEndOfAHugeLog) {
  LoggingUser user;
  const int fd = ::open((user.log + ".1").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  const std::string last = "the last line before\n";
  const std::string end = "\n" + last;
  ASSERT_EQ(::pwrite(fd, end.data(), end.size(), off_t{1} << 30), static_cast<ssize_t>(end.size()));
  ::close(fd);
  ASSERT_EQ(testing::run_host(testing::frame(R"({"id":1,"action":"ping"})"), user.env).exit_status,
            0);

  const ToolRun show = user.run({"log", "show", "2"});
  EXPECT_EQ(show.status, 0) << show.err;
  ASSERT_TRUE(show.out.starts_with(last)) << show.out.substr(0, 200);
  EXPECT_EQ(whats(log_lines(show.out.substr(last.size()))), "id 1 ping: ok\n");
}

// Each failure is logged by its kind and status; nothing the extension chose (an action's
// name, a method, a path or query) and no address the bridge sent reaches the log.
TEST(RequestLog, RecordsOutcomesWithoutTheRequestsOrTheBridgesData) {
  LoggingUser user;
  const std::string secret = "s3cr3t";
  user.bridge.push(FakeResponse::redirect(302, "/moved?" + secret));
  user.bridge.push(FakeResponse::with_status(404));
  user.bridge.push(FakeResponse::redirect(302, "http://" + secret + ".invalid/"));
  for (int i = 0; i < 5; ++i) user.bridge.push(FakeResponse::redirect(302, "/again?" + secret));
  std::string input;
  for (const std::string& request : std::vector<std::string>{
           R"({"id":1,"action":")" + secret + R"("})",
           R"([2,")" + secret + R"("])",
           R"({"id":3,"action":"bridge","method":")" + secret + R"("})",
           R"({"id":4,"action":"bridge","path":"/x?)" + secret + R"("})",
           R"({"id":5,"action":"bridge","path":"/y?)" + secret + R"("})",
           R"({"id":6,"action":"bridge","path":"/z?)" + secret + R"("})",
           R"({"id":7.5,"action":"ping"})",
       }) {
    input += testing::frame(request);
  }
  EXPECT_EQ(testing::run_host(input, user.env).exit_status, 0);
  // Nothing listens on the bridge port: the refusal names the URL.
  testing::RefusingPort refusing;
  std::vector<std::string> refused_env = user.env;
  for (std::string& entry : refused_env) {
    if (entry.starts_with("KESTROVIN_E2E_BRIDGE_PORT=")) {
      entry = "KESTROVIN_E2E_BRIDGE_PORT=" + refusing.port_text();
    }
  }
  EXPECT_EQ(testing::run_host(
                testing::frame(R"({"id":8,"action":"bridge","path":"/v?)" + secret + R"("})"),
                refused_env)
                .exit_status,
            0);

  const std::string logged = read_file(user.log);
  EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  const std::vector<testing::LogLine> lines = log_lines(logged);
  ASSERT_EQ(lines.size(), 8u) << logged;
  const std::string dns_failure =
      "id 5 bridge: bridge request failed: Connection Failed: Dns error: ";
  EXPECT_TRUE(lines[4].what.starts_with(dns_failure)) << lines[4].what;
  EXPECT_EQ(whats({lines[0], lines[1], lines[2], lines[3], lines[5], lines[6], lines[7]}),
            "id 1 (unknown action): unknown action: [not logged]\n"
            "id 2 (unknown action): unknown action: [not logged]\n"
            "id 3 bridge: unsupported method: [not logged]\n"
            "id 4 bridge: bridge request failed: status code 404\n"
            "id 6 bridge: bridge request failed: Too Many Redirects: reached max redirects (5)\n"
            "id 0 (no request): invalid request: invalid type: floating point [not logged], "
            "expected u64\n"
            "id 8 bridge: bridge request failed: Connection Failed: Connect error: Connection "
            "refused (os error 111)\n");
}

// A host started with standard output closed: the log must not take descriptor 1, or the
// frames, the token's among them, would go into it.
TEST(RequestLog, AHostWithClosedStandardStreamsWritesNoFrameIntoTheLog) {
  LoggingUser user;
  // The configuration base reached through a link, as where this was seen.
  fs::rename(user.home + "/.config", user.home + "/config-real");
  fs::create_directory_symlink(user.home + "/config-real", user.home + "/.config");
  testing::TempDir streams;
  testing::write_file(streams / "in", testing::frame(R"({"id":1,"action":"bridgeToken"})"));
  for (const int closed : {1, 2}) {
    SCOPED_TRACE(closed);
    Result<ChildProcess> host = ChildProcess::start(
        {.program = KV_HOST_BINARY,
         .args = {std::string(testing::kExtensionOrigin)},
         .env = user.env,
         .in = ChildStream::file(streams / "in", O_RDONLY),
         .out = closed == 1 ? ChildStream::closed() : ChildStream::file("/dev/null", O_WRONLY),
         .err = closed == 2 ? ChildStream::closed() : ChildStream::file("/dev/null", O_WRONLY)});
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(host->wait(), 0);
  }
  const std::string logged = read_file(user.log);
  EXPECT_EQ(logged.find("token"), std::string::npos) << logged.size() << " bytes";
  EXPECT_EQ(whats(log_lines(logged)), "id 1 bridgeToken: ok\nid 1 bridgeToken: ok\n");
}

// Firefox passes the manifest's path, then the add-on's id: the id names the caller.
TEST(RequestLog, NamesAFirefoxCallerByItsAddOnId) {
  LoggingUser user;
  testing::TempDir streams;
  testing::write_file(streams / "in", testing::frame(R"({"id":1,"action":"ping"})"));
  Result<ChildProcess> host = ChildProcess::start(
      {.program = KV_HOST_BINARY,
       .args = {user.home + "/.mozilla/native-messaging-hosts/com.kestrovin.bridge.json",
                "kestrovin-test@kestrovin.example"},
       .env = user.env,
       .in = ChildStream::file(streams / "in", O_RDONLY),
       .out = ChildStream::file("/dev/null", O_WRONLY),
       .err = ChildStream::file("/dev/null", O_WRONLY)});
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->wait(), 0);
  const std::string logged = read_file(user.log);
  EXPECT_NE(logged.find(" kestrovin-test@kestrovin.example id 1 ping: ok ("), std::string::npos)
      << logged;
}

// A log made readable to others by hand becomes owner-only before a line goes into it.
TEST(RequestLog, MakesTheLogOwnerOnlyBeforeWritingToIt) {
  LoggingUser user;
  testing::write_file(user.log, "");
  ASSERT_EQ(::chmod(user.log.c_str(), 0666), 0);
  ASSERT_EQ(testing::run_host(testing::frame(R"({"id":1,"action":"ping"})"), user.env).exit_status,
            0);
  EXPECT_EQ(mode_of(user.log), 0600u);
  EXPECT_EQ(whats(log_lines(read_file(user.log))), "id 1 ping: ok\n");
}

}  // namespace
}  // namespace kestrovin
