// kestrovin-host-tool through the real binaries: an installer registering the host, the
// doctor checking the result, a developer talking to the real host with `call`, and an
// uninstall unregistering. The request log has its own tests (request_log_test.cpp).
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

#include "testing/fake_bridge.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::FakeBridge;
using testing::FakeResponse;
using testing::HostProcess;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::ToolRun;
using testing::User;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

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

// A host answering with terminal controls, bytes that are not UTF-8 and a line break of
// its own: `call` prints the answer as one line of printable text all the same.
TEST(HostTool, CallPrintsAHostileAnswerAsOneLineOfPrintableText) {
  User user;
  const std::string answer = "{\"id\":1,\"ok\":true,\"data\":\"\x1b[2J\xff\r\nforged\xc2\x9b é\"}";
  testing::write_file(user.tmp / "answer", testing::frame(answer));
  const std::string host = user.tmp / "host";
  testing::write_file(host, "#!/bin/sh\ncat \"$(dirname \"$0\")/answer\"\ncat >/dev/null\n");
  ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
  const ToolRun call = user.run({"call", "--host", host, R"({"action":"ping"})"});
  EXPECT_EQ(call.out, R"({"id":1,"ok":true,"data":"\x1B[2J\xFF\x0D\x0Aforged\xC2\x9B é"})"
                      "\n");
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
       2,
       "kestrovin-host-tool: \"not-an-id\" is neither a Chromium extension id (32 letters a-p) "
       "nor a Firefox add-on id (name@domain or {UUID})\nTry 'kestrovin-host-tool --help'.\n"},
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
       "kestrovin-host-tool: \"not-an-id\" is neither a Chromium extension id (32 letters a-p) "
       "nor a Firefox add-on id (name@domain or {UUID})\nTry 'kestrovin-host-tool --help'.\n"},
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

}  // namespace
}  // namespace kestrovin
