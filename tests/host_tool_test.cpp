// kestrovin-host-tool through the real binaries: an installer registering the host, the
// doctor checking the result, and a developer talking to the real host with `call`.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "testing/fake_bridge.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::read_file;
using testing::TempDir;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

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

}  // namespace
}  // namespace kestrovin
