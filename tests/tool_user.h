#pragma once
// What the process-level tests of kestrovin-host-tool share: a temporary user who runs the
// real tool and hosts, and the request log's lines as `log show` prints them. Included by
// test programs that define KV_TOOL_BINARY and KV_HOST_BINARY.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "testing/fake_bridge.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin::testing {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool (or `program`, something that runs it) with `args`, exactly `env` and the
// working directory `cwd`; its output streams go to files, so it can never block on them.
inline ToolRun run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& cwd, const std::string& program = KV_TOOL_BINARY) {
  TempDir streams;
  const int written = O_WRONLY | O_CREAT | O_TRUNC;
  Result<ChildProcess> tool =
      ChildProcess::start({.program = program,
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
    std::filesystem::create_directories(tmp / "root");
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

// A log line as `log show` prints it, split into what varies from run to run (the time, the
// process id, the duration) and the rest.
struct LogLine {
  std::string pid;
  std::string what;  // "id 1 ping: ok", "ended: ..."
};

inline std::vector<LogLine> log_lines(const std::string& text) {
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

inline std::string whats(const std::vector<LogLine>& lines) {
  std::string text;
  for (const LogLine& line : lines) text += line.what + "\n";
  return text;
}

inline unsigned mode_of(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace kestrovin::testing
