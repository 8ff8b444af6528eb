// The doctor's fixes pasted into bash, through the real tool: a printed command does what
// it says, whatever bytes the paths in it hold, or the doctor says plainly that no command
// can; and what it prints of other processes reaches the terminal as printable text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;
using testing::User;
using testing::write_file;

using namespace std::string_literals;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

// A user with the host registered, the tool on PATH for the fixes, and Firefox installed.
struct FixingUser : User {
  std::string bin = tmp / "bin";
  std::string root = tmp / "root";

  FixingUser() {
    fs::create_directories(bin);
    fs::create_symlink(KV_TOOL_BINARY, bin + "/kestrovin-host-tool");
    write_file(root + "/usr/bin/firefox", "#!/bin/sh\n");
    fs::permissions(root + "/usr/bin/firefox", fs::perms(0755));
    const ToolRun registered = run({"register", "--host-path", KV_HOST_BINARY, std::string(kId)});
    EXPECT_EQ(registered.status, 0) << registered.err;
  }
  // The findings of `check`, as `doctor --json` gives them.
  std::vector<JsonValue> findings(const std::string& check) const {
    const ToolRun doctor = run({"doctor", "--json", "--extension-id", std::string(kId)});
    Result<JsonValue> report = parse_json(doctor.out);
    EXPECT_TRUE(report) << doctor.out;
    std::vector<JsonValue> found;
    if (!report) return found;
    for (const JsonValue& finding : report->find("findings")->as_array()) {
      if (finding.find("check")->as_string() == check) found.push_back(finding);
    }
    return found;
  }
  // Runs `command` in bash as a user who pasted it.
  ToolRun paste(const std::string& command) const {
    std::vector<std::string> shell_env = env;
    shell_env.push_back("PATH=" + bin + ":/usr/bin:/bin");
    return testing::run_tool({"-c", command}, shell_env, "/", "/bin/bash");
  }
};

// True when `text` holds nothing but printable ASCII.
bool printable_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// True when `text` holds no control character but its line feeds.
bool no_controls(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  });
}

TEST(DoctorFixes, APastedFixRegistersAProfileWhateverBytesItsNameHolds) {
  struct Case {
    std::string name;
    std::string profile;  // under the temporary directory
    std::string fix;      // "" when the fix must work; else how it must begin
  };
  const Case cases[] = {
      {"terminal controls, a quote, a space, a backslash", "p \x1b[2J\a\r'\\\"$x`é", ""},
      {"a line break", "p\nq",
       "no command can fix it: the tool refuses this directory (--dir holds a line break: "},
      {"bytes that are not UTF-8", "p\xff\xfe",
       "no command can fix it: the tool refuses this directory (--dir is not valid UTF-8); start "
       "Chromium with a --user-data-dir that it takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixingUser user;
    const std::string profile = user.tmp / c.profile;
    fs::create_directories(profile);
    write_file(user.root + "/proc/4242/cmdline",
               "/usr/lib/chromium/chromium\0--user-data-dir="s + profile + "\0"s);

    const ToolRun text = user.run({"doctor", "--extension-id", std::string(kId)});
    EXPECT_TRUE(no_controls(text.out)) << text.out;
    const std::vector<JsonValue> found = user.findings("user-data-dir");
    ASSERT_EQ(found.size(), 1u);
    const std::string fix(found[0].find("fix")->as_string());
    if (!c.fix.empty()) {
      EXPECT_TRUE(fix.starts_with(c.fix)) << fix;
      continue;
    }
    // The same command on the terminal and in the JSON document.
    EXPECT_TRUE(printable_ascii(fix)) << fix;
    EXPECT_NE(text.out.find(". Fix: " + fix + "\n"), std::string::npos) << text.out;
    ASSERT_TRUE(fix.starts_with("run: ")) << fix;
    const ToolRun pasted = user.paste(fix.substr(5));
    EXPECT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_TRUE(fs::is_regular_file(profile + "/NativeMessagingHosts/com.kestrovin.bridge.json"));
    const std::vector<JsonValue> after = user.findings("user-data-dir");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].find("verdict")->as_string(), "ok");
  }
}

// A Firefox add-on id may begin with "-", which the tool would take for an option.
TEST(DoctorFixes, APastedFixRegistersAnAddOnWhoseIdLooksLikeAnOption) {
  FixingUser user;
  const std::string firefox = user.home + "/.mozilla/native-messaging-hosts";
  write_file(firefox + "/com.kestrovin.bridge.json",
             R"({"name":"com.kestrovin.bridge","description":"","path":"/old/host",)"
             R"("type":"stdio","allowed_extensions":["-kv@example.org"]})");
  const std::vector<JsonValue> found = user.findings("other-browser");
  ASSERT_EQ(found.size(), 1u);
  const std::string fix(found[0].find("fix")->as_string());
  ASSERT_TRUE(fix.starts_with("run: ")) << fix;
  const ToolRun pasted = user.paste(fix.substr(5));
  EXPECT_EQ(pasted.status, 0) << pasted.err;
  const std::vector<JsonValue> after = user.findings("other-browser");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].find("verdict")->as_string(), "ok") << after[0].find("detail")->as_string();
}

}  // namespace
}  // namespace kestrovin
