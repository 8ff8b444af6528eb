#include "host_tool/tool_arguments.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/text.h"
#include "registration/extension_ids.h"

namespace kestrovin {
namespace {

constexpr std::string_view kUsage =
    R"(Usage:
  kestrovin-host-tool doctor [--extension-id ID] [--json]
  kestrovin-host-tool call [--host PATH] [--extension-id ID] [--show-token] REQUEST...
  kestrovin-host-tool register --host-path PATH [--browser KEY]... [--dir DIR]...
                              [--system | --grant-flatpak-spawn] ID
  kestrovin-host-tool unregister [--system] ID | --all
  kestrovin-host-tool browsers [--json]
  kestrovin-host-tool log on | off | show [COUNT]
  kestrovin-host-tool --help | --version

doctor    Checks the configuration directory, the path files, the bridge token file, the
          host manifest copy, the four browser manifests, every other installed browser
          the tool knows, what makes browsers pass manifests over (system-wide manifests,
          policies, CHROME_CONFIG_HOME, --user-data-dir, Flatpak and Snap installs) and
          the Desktop bridge. One line per finding: ok, warning or problem, with the fix.
          Exit status 0 when all is well (warnings allowed), 1 when something needs
          fixing.
            --extension-id ID  also check that every manifest allows this extension
            --json             print the findings as one JSON document
call      Starts the host as a browser does (pipes, the caller's origin as its argument)
          and sends each REQUEST, a JSON text, as one native message; prints each
          response on a line of its own, as printable text. A request object without
          "id" gets its position (1, 2, ...). Reports responses a browser would refuse,
          and gives up on a host silent for 60 s. Exit status 0 when every response was
          acceptable and the host ended well, 1 otherwise.
            --host PATH        the host program (default: the path in
                               native-host-exe.path, else kestrovin-native-host beside
                               this program)
            --extension-id ID  the extension whose origin the host is given
            --show-token       print the bridge token of a bridgeToken response
                               (hidden by default, so that it stays out of logs)
register  For installers: records PATH (made absolute) in native-host-exe.path and
          registers ID. A Chromium extension id (32 letters a-p) joins the host manifest
          copy as the extension's registerExtension request does, and the copy is
          installed for Google Chrome, Chromium, Brave and Microsoft Edge and every other
          installed Chromium-family browser; a Firefox add-on id (name@domain or
          {UUID}) is added to Firefox's manifest. A browser installed as a Flatpak (the
          keys ending in -flatpak; installed ones are registered by default too) gets a
          wrapper in its own directory that starts the host outside its sandbox; it works
          only once the browser may talk to org.freedesktop.Flatpak, which register
          checks and, where it may not, names the command that lets it. Kestrovin
          manifests already standing elsewhere are brought up to date. Exit status 1 with
          the error when that fails, or when a grant asked for fails.
            --browser KEY      only these browsers (repeatable; see: browsers)
            --dir DIR          also this manifest directory, for a browser started with
                               --user-data-dir or CHROME_CONFIG_HOME (repeatable;
                               recorded first, at most 256, each your own)
            --system           the browsers' system-wide directories instead of this
                               user's (root only; no path file, no host manifest copy;
                               --dir recorded in /var/lib/kestrovin/manifest-dirs)
            --grant-flatpak-spawn
                               also let each Flatpak registered talk to
                               org.freedesktop.Flatpak (flatpak override --user
                               --talk-name=org.freedesktop.Flatpak APP-ID): the browser
                               may then run any program outside its sandbox, as you
unregister
          Removes ID from every manifest the tool writes (the host manifest copy and the
          browsers' manifests that stand, the directories given with --dir); an id that
          is not registered is not an error. With --all: removes them all (only files
          that are Kestrovin manifests, and the wrappers of Flatpaks) and the record of
          the --dir directories; the bridge token and the path files stay.
            --system           the system-wide directories instead, with those given
                               to register --system --dir (root only)
browsers  One line per browser the tool knows: its key, whether it is installed, whether
          it is registered, not registered or out of date, its name and the manifest file
          it reads for this user; for a Flatpak, whether it may talk to
          org.freedesktop.Flatpak (flatpak-spawn permission).
            --json             print them as one JSON document
log       on: every host that a browser starts from then on appends one line per request
          to host.log in the configuration directory (time, process id, caller, id,
          action, outcome, duration; never the token, nor the data of requests and
          answers). off: hosts log nothing more; the lines logged stay. show: prints the
          last COUNT lines (50 by default) of host.log.1 and host.log, oldest first.

Environment:
  XDG_CONFIG_HOME, HOME  where the configuration and the browser manifests live
  FLATPAK_USER_DIR, XDG_DATA_HOME
                         where this user's Flatpak installation is, as for flatpak
  KESTROVIN_DOCTOR_ROOT  test and packaging aid: doctor, browsers, register and unregister
                         look for the system locations (/etc, /usr, /var/lib/flatpak,
                         /snap, /proc) under this directory

Exit status 2: the command line was not understood.
)";

enum class Repeat { kOnce, kMany };

struct OptionSpec {
  std::string_view name;
  bool takes_value;
  Repeat repeat = Repeat::kOnce;
};

struct Scanned {
  bool help = false;
  // name -> its values in order ("" for a flag)
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> operands;
};

Result<void> take_option(std::string_view command, std::string_view arg,
                         std::span<const std::string_view>& rest, std::span<const OptionSpec> specs,
                         Scanned& scanned) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  const auto spec =
      std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
  if (spec == specs.end()) {
    return fail("unknown option for " + std::string(command) + ": " + std::string(name));
  }
  std::string value;
  if (equals != std::string_view::npos) {
    if (!spec->takes_value) return fail(std::string(name) + " takes no value");
    value = arg.substr(equals + 1);
  } else if (spec->takes_value) {
    if (rest.empty()) return fail(std::string(name) + " needs a value");
    value = rest.front();
    rest = rest.subspan(1);
  }
  std::vector<std::string>& values = scanned.options[std::string(name)];
  if (!values.empty() && spec->repeat == Repeat::kOnce) {
    return fail(std::string(name) + " is given twice");
  }
  values.push_back(std::move(value));
  return {};
}

Result<Scanned> scan(std::string_view command, std::span<const std::string_view> args,
                     std::span<const OptionSpec> specs) {
  Scanned scanned;
  bool options_ended = false;
  while (!args.empty()) {
    const std::string_view arg = args.front();
    args = args.subspan(1);
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      scanned.operands.emplace_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      scanned.help = true;
    } else if (Result<void> taken = take_option(command, arg, args, specs, scanned); !taken) {
      return fail(std::move(taken.error()));
    }
  }
  return scanned;
}

std::optional<std::string> option(const Scanned& scanned, std::string_view name) {
  const auto found = scanned.options.find(name);
  if (found == scanned.options.end()) return std::nullopt;
  return found->second.front();
}

std::vector<std::string> options(const Scanned& scanned, std::string_view name) {
  const auto found = scanned.options.find(name);
  if (found == scanned.options.end()) return {};
  return found->second;
}

Scope scope_option(const Scanned& scanned) {
  return option(scanned, "--system") ? Scope::kSystem : Scope::kUser;
}

// The trimmed id of --extension-id, when given.
Result<std::optional<std::string>> extension_id_option(const Scanned& scanned) {
  std::optional<std::string> id = option(scanned, "--extension-id");
  if (!id) return std::optional<std::string>();
  if (Result<void> valid = validate_extension_id(*id); !valid) return fail(valid.error());
  return std::optional<std::string>(trim_white_space(*id));
}

Result<ToolCommand> doctor_command(const Scanned& scanned) {
  if (!scanned.operands.empty()) return fail("doctor takes no operands: " + scanned.operands[0]);
  Result<std::optional<std::string>> id = extension_id_option(scanned);
  if (!id) return fail(std::move(id.error()));
  const ReportFormat format = option(scanned, "--json") ? ReportFormat::kJson : ReportFormat::kText;
  return DoctorCommand{.extension_id = std::move(*id), .format = format};
}

Result<ToolCommand> call_command(Scanned scanned) {
  if (scanned.operands.empty()) return fail("call needs at least one REQUEST");
  Result<std::optional<std::string>> id = extension_id_option(scanned);
  if (!id) return fail(std::move(id.error()));
  return CallCommand{.host = option(scanned, "--host"),
                     .extension_id = std::move(*id),
                     .requests = std::move(scanned.operands),
                     .show_token = option(scanned, "--show-token").has_value()};
}

Result<ToolCommand> register_command(Scanned scanned) {
  std::optional<std::string> host_path = option(scanned, "--host-path");
  if (!host_path) return fail("register needs --host-path");
  if (scanned.operands.size() != 1) return fail("register needs exactly one ID");
  Result<TypedId> id = typed_id(scanned.operands[0]);
  if (!id) return fail(std::move(id.error()));
  std::vector<std::string> browsers = options(scanned, "--browser");
  KV_TRY(check_browser_keys(browsers, id->family));
  const bool grant = option(scanned, "--grant-flatpak-spawn").has_value();
  if (grant && scope_option(scanned) == Scope::kSystem) {
    return fail("--grant-flatpak-spawn is for this user's Flatpaks, not with --system");
  }
  return RegisterCommand{.host_path = std::move(*host_path),
                         .extension_id = std::move(id->id),
                         .family = id->family,
                         .browsers = std::move(browsers),
                         .dirs = options(scanned, "--dir"),
                         .scope = scope_option(scanned),
                         .flatpak_spawn = grant ? FlatpakSpawn::kGrant : FlatpakSpawn::kLeaveAsIs};
}

Result<ToolCommand> unregister_command(const Scanned& scanned) {
  const bool all = option(scanned, "--all").has_value();
  if (all && !scanned.operands.empty()) return fail("unregister takes ID or --all, not both");
  if (all) return UnregisterCommand{.extension_id = std::nullopt, .scope = scope_option(scanned)};
  if (scanned.operands.empty()) return fail("unregister needs ID or --all");
  if (scanned.operands.size() != 1) return fail("unregister needs exactly one ID");
  Result<TypedId> id = typed_id(scanned.operands[0]);
  if (!id) return fail(std::move(id.error()));
  return UnregisterCommand{
      .extension_id = std::move(id->id), .family = id->family, .scope = scope_option(scanned)};
}

Result<ToolCommand> browsers_command(const Scanned& scanned) {
  if (!scanned.operands.empty()) return fail("browsers takes no operands: " + scanned.operands[0]);
  return BrowsersCommand{.format =
                             option(scanned, "--json") ? ReportFormat::kJson : ReportFormat::kText};
}

// COUNT: a whole number from 1 up.
Result<std::size_t> line_count(std::string_view text) {
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count == 0) {
    return fail("COUNT must be a whole number from 1 up: " + std::string(text));
  }
  return count;
}

Result<ToolCommand> log_command(const Scanned& scanned) {
  const std::vector<std::string>& operands = scanned.operands;
  if (operands.empty()) return fail("log needs on, off or show");
  const std::string& what = operands[0];
  if (what == "show") {
    if (operands.size() > 2) return fail("log show takes at most one COUNT");
    if (operands.size() == 1) return LogCommand{.action = LogAction::kShow};
    Result<std::size_t> lines = line_count(operands[1]);
    if (!lines) return fail(std::move(lines.error()));
    return LogCommand{.action = LogAction::kShow, .lines = *lines};
  }
  if (what != "on" && what != "off") return fail("unknown log command: " + what);
  if (operands.size() > 1) return fail("log " + what + " takes no operands: " + operands[1]);
  return LogCommand{.action = what == "on" ? LogAction::kOn : LogAction::kOff};
}

}  // namespace

Result<ToolCommand> parse_tool_arguments(std::span<const std::string_view> args) {
  if (args.empty()) return fail("missing command");
  const std::string_view command = args.front();
  if (command == "--help" || command == "-h" || command == "help") return HelpCommand{};
  if (command == "--version") return VersionCommand{};
  static constexpr OptionSpec kDoctor[] = {{"--extension-id", true}, {"--json", false}};
  static constexpr OptionSpec kCall[] = {
      {"--host", true}, {"--extension-id", true}, {"--show-token", false}};
  static constexpr OptionSpec kRegister[] = {{"--host-path", true},
                                             {"--browser", true, Repeat::kMany},
                                             {"--dir", true, Repeat::kMany},
                                             {"--system", false},
                                             {"--grant-flatpak-spawn", false}};
  static constexpr OptionSpec kUnregister[] = {{"--all", false}, {"--system", false}};
  static constexpr OptionSpec kBrowsers[] = {{"--json", false}};
  std::span<const OptionSpec> specs;
  if (command == "doctor")
    specs = kDoctor;
  else if (command == "call")
    specs = kCall;
  else if (command == "register")
    specs = kRegister;
  else if (command == "unregister")
    specs = kUnregister;
  else if (command == "browsers")
    specs = kBrowsers;
  else if (command != "log")
    return fail("unknown command: " + std::string(command));
  Result<Scanned> scanned = scan(command, args.subspan(1), specs);
  if (!scanned) return fail(std::move(scanned.error()));
  if (scanned->help) return HelpCommand{};
  if (command == "doctor") return doctor_command(*scanned);
  if (command == "call") return call_command(std::move(*scanned));
  if (command == "unregister") return unregister_command(*scanned);
  if (command == "browsers") return browsers_command(*scanned);
  if (command == "log") return log_command(*scanned);
  return register_command(std::move(*scanned));
}

std::string_view tool_usage() { return kUsage; }

}  // namespace kestrovin
