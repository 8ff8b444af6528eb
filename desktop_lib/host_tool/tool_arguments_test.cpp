#include "host_tool/tool_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrovin {
namespace {

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

Result<ToolCommand> parse(std::vector<std::string_view> args) { return parse_tool_arguments(args); }

TEST(ToolArguments, ReadsEachCommandWithItsOptions) {
  struct Case {
    std::vector<std::string_view> args;
    ToolCommand want;
  };
  const std::string id(kId);
  const Case cases[] = {
      {{"--help"}, HelpCommand{}},
      {{"doctor", "-h"}, HelpCommand{}},
      {{"--version"}, VersionCommand{}},
      {{"doctor"}, DoctorCommand{}},
      {{"doctor", "--json"}, DoctorCommand{.extension_id = {}, .format = ReportFormat::kJson}},
      {{"doctor", "--extension-id", kId}, DoctorCommand{.extension_id = id}},
      {{"doctor", "--extension-id= abcdefghijklmnopabcdefghijklmnop\n", "--json"},
       DoctorCommand{.extension_id = id, .format = ReportFormat::kJson}},
      {{"call", R"({"action":"ping"})"},
       CallCommand{.host = {}, .extension_id = {}, .requests = {R"({"action":"ping"})"}}},
      {{"call", "--host=/opt/h", "--show-token", "{}", "--", "--x", "[]"},
       CallCommand{.host = "/opt/h",
                   .extension_id = {},
                   .requests = {"{}", "--x", "[]"},
                   .show_token = true}},
      {{"call", "--extension-id", kId, "--host", "h", "{}"},
       CallCommand{.host = "h", .extension_id = id, .requests = {"{}"}}},
      {{"register", "--host-path", "bin/host", " abcdefghijklmnopabcdefghijklmnop\n"},
       RegisterCommand{.host_path = "bin/host", .extension_id = id, .browsers = {}, .dirs = {}}},
      {{"register", "X@example.org", "--host-path=/h", "--dir", "d1", "--dir=d2", "--system"},
       RegisterCommand{.host_path = "/h",
                       .extension_id = "X@example.org",
                       .family = BrowserFamily::kFirefox,
                       .browsers = {},
                       .dirs = {"d1", "d2"},
                       .scope = Scope::kSystem}},
      {{"register", "--host-path=/h", "--browser", "vivaldi", "--browser=chrome-beta", id},
       RegisterCommand{.host_path = "/h",
                       .extension_id = id,
                       .browsers = {"vivaldi", "chrome-beta"},
                       .dirs = {}}},
      {{"register", "--host-path=/h", "--browser", "chromium-flatpak", "--grant-flatpak-spawn", id},
       RegisterCommand{.host_path = "/h",
                       .extension_id = id,
                       .browsers = {"chromium-flatpak"},
                       .dirs = {},
                       .flatpak_spawn = FlatpakSpawn::kGrant}},
      {{"register", "--host-path=/h", "--browser", "firefox",
        "{12345678-9abc-def0-1234-56789ABCDEF0}"},
       RegisterCommand{.host_path = "/h",
                       .extension_id = "{12345678-9abc-def0-1234-56789ABCDEF0}",
                       .family = BrowserFamily::kFirefox,
                       .browsers = {"firefox"},
                       .dirs = {}}},
      {{"unregister", " abcdefghijklmnopabcdefghijklmnop\n"},
       UnregisterCommand{.extension_id = id}},
      {{"unregister", "--", kId}, UnregisterCommand{.extension_id = id}},
      {{"unregister", "--all"}, UnregisterCommand{}},
      {{"unregister", "--system", "kv@example.org"},
       UnregisterCommand{.extension_id = "kv@example.org",
                         .family = BrowserFamily::kFirefox,
                         .scope = Scope::kSystem}},
      {{"browsers", "--json"}, BrowsersCommand{.format = ReportFormat::kJson}},
      {{"unregister", "--all", "--help"}, HelpCommand{}},
      {{"log", "on"}, LogCommand{.action = LogAction::kOn}},
      {{"log", "off"}, LogCommand{.action = LogAction::kOff}},
      {{"log", "show"}, LogCommand{.action = LogAction::kShow, .lines = 50}},
      {{"log", "show", "200"}, LogCommand{.action = LogAction::kShow, .lines = 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    const Result<ToolCommand> got = parse(c.args);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ToolArguments, ExplainsWhatItDoesNotUnderstand) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, "missing command"},
      {{"repair"}, "unknown command: repair"},
      {{"doctor", "--host", "x"}, "unknown option for doctor: --host"},
      {{"doctor", "--json=yes"}, "--json takes no value"},
      {{"doctor", "--json", "--json"}, "--json is given twice"},
      {{"doctor", "extra"}, "doctor takes no operands: extra"},
      {{"doctor", "--extension-id"}, "--extension-id needs a value"},
      {{"doctor", "--extension-id", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"},
       "Invalid Chromium extension id"},
      {{"call"}, "call needs at least one REQUEST"},
      {{"call", "--host"}, "--host needs a value"},
      {{"register", std::string_view(kId)}, "register needs --host-path"},
      {{"register", "--host-path", "/h"}, "register needs exactly one ID"},
      {{"register", "--host-path", "/h", "a", "b"}, "register needs exactly one ID"},
      {{"register", "--host-path", "/h", "not-an-id"},
       "\"not-an-id\" is neither a Chromium extension id (32 letters a-p) nor a Firefox add-on "
       "id (name@domain or {UUID})"},
      {{"register", "--host-path", "/h", "--browser", "opera", std::string_view(kId)},
       "unknown browser: opera (known: chrome, chromium, brave, edge, chrome-beta, chrome-dev, "
       "chrome-canary, chrome-for-testing, brave-beta, brave-nightly, vivaldi, vivaldi-snapshot, "
       "firefox, chrome-flatpak, chromium-flatpak, brave-flatpak, edge-flatpak, vivaldi-flatpak, "
       "ungoogled-chromium-flatpak, firefox-flatpak)"},
      {{"register", "--host-path", "/h", "--browser", "firefox", std::string_view(kId)},
       "firefox takes a Firefox add-on id, not a Chromium extension id"},
      {{"register", "--host-path", "/h", "--browser", "chrome", "a@b"},
       "chrome takes a Chromium extension id, not a Firefox add-on id"},
      {{"register", "--host-path", "/h", "--system", "--grant-flatpak-spawn",
        std::string_view(kId)},
       "--grant-flatpak-spawn is for this user's Flatpaks, not with --system"},
      {{"unregister"}, "unregister needs ID or --all"},
      {{"unregister", "--all", std::string_view(kId)}, "unregister takes ID or --all, not both"},
      {{"unregister", std::string_view(kId), std::string_view(kId)},
       "unregister needs exactly one ID"},
      {{"unregister", "abcdefghijklmnopabcdefghijklmnoq"},
       "\"abcdefghijklmnopabcdefghijklmnoq\" is neither a Chromium extension id (32 letters a-p) "
       "nor a Firefox add-on id (name@domain or {UUID})"},
      {{"unregister", "a@b@c"},
       "\"a@b@c\" is neither a Chromium extension id (32 letters a-p) nor a Firefox add-on id "
       "(name@domain or {UUID})"},
      {{"browsers", "x"}, "browsers takes no operands: x"},
      {{"unregister", "--all=yes"}, "--all takes no value"},
      {{"log"}, "log needs on, off or show"},
      {{"log", "up"}, "unknown log command: up"},
      {{"log", "--all"}, "unknown option for log: --all"},
      {{"log", "off", "now"}, "log off takes no operands: now"},
      {{"log", "show", "0"}, "COUNT must be a whole number from 1 up: 0"},
      {{"log", "show", "5x"}, "COUNT must be a whole number from 1 up: 5x"},
      {{"log", "show", "99999999999999999999999"},
       "COUNT must be a whole number from 1 up: 99999999999999999999999"},
      {{"log", "show", "5", "6"}, "log show takes at most one COUNT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Result<ToolCommand> got = parse(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

}  // namespace
}  // namespace kestrovin
