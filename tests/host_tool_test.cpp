// kestrovin-host-tool through the real binaries: an installer registering the host, the
// doctor checking the result, a developer talking to the real host with `call`, support
// reading the request log of the hosts browsers start, and an uninstall unregistering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "native_messaging/host_log.h"
#include "testing/fake_bridge.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::HostProcess;
using testing::read_file;
using testing::TempDir;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool with `args`, exactly `env` and the working directory `cwd`; its output
// streams go to files, so it can never block on them.
ToolRun run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& cwd) {
  TempDir streams;
  const int written = O_WRONLY | O_CREAT | O_TRUNC;
  Result<ChildProcess> tool =
      ChildProcess::start({.program = KV_TOOL_BINARY,
                           .args = args,
                           .env = env,
                           .directory = cwd,
                           .in = ChildStream::file("/dev/null", O_RDONLY),
                           .out = ChildStream::file(streams / "out", written),
                           .err = ChildStream::file(streams / "err", written)});
  EXPECT_TRUE(tool.has_value()) << tool.error();
  const int status = tool ? tool->wait() : -1;
  return {status, read_file(streams / "out"), read_file(streams / "err")};
}

// A temporary user: HOME and XDG_CONFIG_HOME inside `tmp`, the system's root an empty
// directory there too, and the Desktop bridge played by `bridge`.
struct User {
  TempDir tmp;
  FakeBridge bridge;
  std::string home = tmp / "home";
  std::vector<std::string> env = testing::home_env(home);

  User() {
    fs::create_directories(tmp / "root");
    bridge.set_fallback(FakeResponse::json("{}"));
    for (const std::string& entry : bridge.env_entries()) env.push_back(entry);
    env.push_back("KESTROVIN_DOCTOR_ROOT=" + tmp / "root");
  }
  ToolRun run(const std::vector<std::string>& args, const std::string& cwd = "/") const {
    return run_tool(args, env, cwd);
  }
  std::string config(const std::string& relative) const { return home + "/.config/" + relative; }
  // The host manifest copy, then the four browser manifests.
  std::vector<std::string> manifests() const {
    const std::string file = "/NativeMessagingHosts/com.kestrovin.bridge.json";
    return {config("kestrovin/native-host-manifest.json"), config("google-chrome") + file,
            config("chromium") + file, config("BraveSoftware/Brave-Browser") + file,
            config("microsoft-edge") + file};
  }
};

TEST(HostTool, RegistersTheHostThenFindsAllWellAndTalksToIt) {
  User user;
  const fs::path host(KV_HOST_BINARY);
  // An installer passing a path relative to its working directory.
  const ToolRun registered =
      user.run({"register", "--host-path", "./" + host.filename().string(), std::string(kId)},
               host.parent_path().string());
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.err, "");
  const std::string file = "/NativeMessagingHosts/com.kestrovin.bridge.json\n";
  EXPECT_EQ(registered.out,
            "registered chrome-extension://" + std::string(kId) + "/ for the host " +
                host.string() + "\n  " + user.config("kestrovin/native-host-manifest.json\n  ") +
                user.config("google-chrome") + file + "  " + user.config("chromium") + file + "  " +
                user.config("BraveSoftware/Brave-Browser") + file + "  " +
                user.config("microsoft-edge") + file);
  EXPECT_EQ(read_file(user.config("kestrovin/native-host-exe.path")), host.string() + "\n");

  const ToolRun doctor = user.run({"doctor", "--extension-id", std::string(kId), "--json"});
  EXPECT_EQ(doctor.status, 0) << doctor.out;
  EXPECT_NE(doctor.out.find(R"("healthy":true,"problems":0,)"), std::string::npos) << doctor.out;

  // No --host: the host that native-host-exe.path names.
  const ToolRun call =
      user.run({"call", R"({"action":"ping"})", R"({"id":5,"action":"bridgeToken"})"});
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_EQ(call.out,
            R"({"id":1,"ok":true,"data":{"bridgePort":)" + std::to_string(user.bridge.port()) +
                R"(,"host":"com.kestrovin.bridge"}})"
                "\n"
                R"({"id":5,"ok":true,"data":{"token":"[hidden: --show-token prints it]"}})"
                "\n");
  EXPECT_EQ(call.err, "");
}

TEST(HostTool, CallPrintsTheTokenOnlyWhenAskedTo) {
  User user;
  const ToolRun call =
      user.run({"call", "--host", KV_HOST_BINARY, "--show-token", R"({"action":"bridgeToken"})"});
  EXPECT_EQ(call.status, 0) << call.err;
  const std::string token = read_file(user.config("kestrovin/bridge-token"));
  // Compared as a truth value so that a failure does not print the token either.
  EXPECT_EQ(call.out == R"({"id":1,"ok":true,"data":{"token":")" + token + "\"}}\n", true);
}

TEST(HostTool, DoctorTellsAnUnregisteredUserWhatToDo) {
  User user;
  const ToolRun doctor = user.run({"doctor"});
  EXPECT_EQ(doctor.status, 1);
  EXPECT_NE(doctor.out.find("problem  host manifest copy: " +
                            user.config("kestrovin/native-host-manifest.json") +
                            " is missing: no extension is registered. Fix: run: "
                            "kestrovin-host-tool register --host-path "
                            "/usr/bin/kestrovin-native-host EXTENSION_ID\n"),
            std::string::npos)
      << doctor.out;
  EXPECT_TRUE(doctor.out.ends_with(" problems need fixing (1 warning)\n")) << doctor.out;
  EXPECT_FALSE(fs::exists(user.home));
}

TEST(HostTool, FailsWithAnExplanation) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::optional<std::string> copy = std::nullopt;  // the host manifest copy beforehand
  };
  const Case cases[] = {
      {{"register", "--host-path", "/opt/host", "not-an-id"},
       1,
       "kestrovin-host-tool: Invalid Chromium extension id\n"},
      {{"register", "--host-path", "/opt/host", std::string(kId)},
       1,
       "kestrovin-host-tool: missing field `allowed_origins` at line 1 column 82\n",
       R"({"name":"com.kestrovin.bridge","description":"","path":"/opt/host","type":"stdio"})"},
      {{"call", "--host", KV_HOST_BINARY, "{"},
       2,
       "kestrovin-host-tool: request 1 is not JSON: EOF while parsing an object at line 1 column "
       "1\n"},
      {{"cure"},
       2,
       "kestrovin-host-tool: unknown command: cure\nTry 'kestrovin-host-tool --help'.\n"},
      {{"unregister", "not-an-id"},
       2,
       "kestrovin-host-tool: Invalid Chromium extension id\nTry 'kestrovin-host-tool --help'.\n"},
      {{"unregister", std::string(kId)},
       1,
       "kestrovin-host-tool: missing field `allowed_origins` at line 1 column 82\n",
       R"({"name":"com.kestrovin.bridge","description":"","path":"/opt/host","type":"stdio"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    User user;
    if (c.copy) testing::write_file(user.config("kestrovin/native-host-manifest.json"), *c.copy);
    const ToolRun run = user.run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(HostTool, UnregistersOneExtensionThenAll) {
  User user;
  for (const std::string_view id : {kId, kOtherId}) {
    const ToolRun registered =
        user.run({"register", "--host-path", KV_HOST_BINARY, std::string(id)});
    ASSERT_EQ(registered.status, 0) << registered.err;
  }
  ASSERT_EQ(user.run({"call", R"({"action":"bridgeToken"})"}).status, 0);
  const std::vector<std::string> manifests = user.manifests();
  const std::string origin = "chrome-extension://" + std::string(kId) + "/";
  const std::string other_origin = "chrome-extension://" + std::string(kOtherId) + "/";

  const ToolRun one = user.run({"unregister", std::string(kId)});
  EXPECT_EQ(one.status, 0) << one.err;
  std::string listed = "unregistered " + origin + "\n";
  for (const std::string& file : manifests) listed += "  " + file + "\n";
  EXPECT_EQ(one.out, listed);
  const std::string copy = read_file(manifests[0]);
  EXPECT_EQ(copy.find(origin), std::string::npos) << copy;
  EXPECT_NE(copy.find("[\n    \"" + other_origin + "\"\n  ]"), std::string::npos) << copy;
  for (const std::string& file : manifests) EXPECT_EQ(read_file(file), copy) << file;

  const ToolRun again = user.run({"unregister", std::string(kId)});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, origin + " is not registered: no file changed\n");

  const std::string kept = "kept the bridge token, the path files and the host log in " +
                           user.config("kestrovin") + "\n";
  const ToolRun all = user.run({"unregister", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  std::string removed;
  for (const std::string& file : manifests) removed += "removed " + file + "\n";
  EXPECT_EQ(all.out, removed + kept);
  for (const std::string& file : manifests) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_directory(fs::path(file).parent_path())) << file;
  }
  EXPECT_TRUE(fs::exists(user.config("kestrovin/bridge-token")));
  EXPECT_TRUE(fs::exists(user.config("kestrovin/native-host-exe.path")));

  EXPECT_EQ(user.run({"unregister", "--all"}).out, "no manifest to remove\n" + kept);
  // Where the bridge module keeps the token elsewhere, the tool says where.
  std::vector<std::string> non_text = user.env;
  for (std::string& entry : non_text) {
    if (entry.starts_with("XDG_CONFIG_HOME=")) {
      entry = "XDG_CONFIG_HOME=" + user.home + "/config-\xff";
    }
  }
  EXPECT_EQ(run_tool({"unregister", "--all"}, non_text, "/").out,
            "no manifest to remove\nkept the path files and the host log in " + user.home +
                "/config-\xff/kestrovin\nkept the bridge token in " + user.config("kestrovin") +
                "\n");
  EXPECT_EQ(user.run({"unregister", std::string(kOtherId)}).out,
            "nothing to unregister: " + manifests[0] + " does not exist\n");
}

// A log line as `log show` prints it, split into what varies from run to run (the time, the
// process id, the duration) and the rest.
struct LogLine {
  std::string pid;
  std::string what;  // "id 1 ping: ok", "ended: ..."
};

std::vector<LogLine> log_lines(const std::string& text) {
  const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) pid (\d+) )" +
                        std::string(testing::kExtensionOrigin) +
                        R"( (?:(id \d+ .*) \(\d+\.\d ms\)|(ended: .*)))");
  std::vector<LogLine> lines;
  std::istringstream in(text);
  for (std::string each; std::getline(in, each);) {
    std::smatch match;
    if (!std::regex_match(each, match, line)) {
      ADD_FAILURE() << "not a log line: " << each;
      continue;
    }
    lines.push_back({match[2].str(), match[3].matched ? match[3].str() : match[4].str()});
  }
  return lines;
}

std::string whats(const std::vector<LogLine>& lines) {
  std::string text;
  for (const LogLine& line : lines) text += line.what + "\n";
  return text;
}

unsigned mode_of(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(HostTool, LogsEachRequestWhileOnAndNeverTheToken) {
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

TEST(HostTool, LogBeginsAnewAtItsBound) {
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

TEST(HostTool, HostsLoggingAtOnceLoseNoLineAcrossTheRotation) {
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

TEST(HostTool, AHostWaitingToRotateTheLogGoesOnInTheLogBegunMeanwhile) {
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

}  // namespace
}  // namespace kestrovin
