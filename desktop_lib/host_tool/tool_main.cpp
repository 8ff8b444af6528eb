#include "host_tool/tool_main.h"

#include <iostream>
#include <string>
#include <vector>

#include "base/config_paths.h"
#include "base/file_status.h"
#include "base/standard_streams.h"
#include "base/text.h"
#include "base/version.h"
#include "host_tool/browser_status.h"
#include "host_tool/doctor.h"
#include "host_tool/doctor_context.h"
#include "host_tool/host_call.h"
#include "host_tool/tool_arguments.h"
#include "host_tool/tool_log.h"
#include "native_messaging/host_log.h"
#include "registration/extension_ids.h"
#include "registration/flatpak_wrapper.h"
#include "registration/host_registration.h"
#include "registration/host_unregistration.h"
#include "registration/registration_context.h"

namespace kestrovin {
namespace {

constexpr std::string_view kTool = "kestrovin-host-tool: ";

int run_doctor_command(const DoctorCommand& command, const RegistrationContext& context,
                       std::ostream& out) {
  const std::vector<Finding> findings = run_doctor(context, {.extension_id = command.extension_id});
  out << (command.format == ReportFormat::kJson ? findings_json(findings)
                                                : findings_text(findings));
  return needs_fixing(findings) ? 1 : 0;
}

int run_call_command(const CallCommand& command, const ConfigPaths& paths, std::ostream& out,
                     std::ostream& err) {
  return run_call(
      paths,
      {.host = command.host,
       .extension_id = command.extension_id,
       .requests = command.requests,
       .token_display = command.show_token ? TokenDisplay::kShown : TokenDisplay::kHidden},
      out, err);
}

void print_files(const std::vector<std::string>& files, std::ostream& out) {
  for (const std::string& file : files) out << "  " << file << "\n";
}

// What a Flatpak registered needs before it can start the host, or what was granted to it.
// False when a grant asked for failed.
bool report_flatpak(const RegisteredFlatpak& flatpak, std::ostream& out, std::ostream& err) {
  const Browser& browser = *flatpak.browser;
  const std::string id(browser.flatpak_id);
  const std::string_view name = browser.name;
  const std::string talk = " talk to " + std::string(kFlatpakServiceName);
  if (flatpak.grant_failure) {
    err << kTool << "could not grant " << id << " permission to" << talk << ": "
        << *flatpak.grant_failure << "\n";
  }
  if (!flatpak.access) {
    err << kTool << "warning: could not tell whether " << id << " may" << talk << ": "
        << flatpak.access.error() << "\n";
  } else if (flatpak.granted_now) {
    out << "granted " << id << " permission to" << talk << " ("
        << flatpak_grant_command(browser, kFlatpakServiceName) << "): " << name
        << " may now run any program outside its sandbox, as you\n";
  } else if (!flatpak.access->may_talk) {
    err << kTool << "warning: " << name << " cannot start the host yet: " << id << " may not"
        << talk << ", through which its wrapper starts the host outside the "
        << "sandbox. To let it, run: " << flatpak_grant_command(browser, kFlatpakServiceName)
        << " (or register again with --grant-flatpak-spawn). Granting it lets " << name
        << " run any program outside its sandbox, as you, not only the host.\n";
  }
  return !flatpak.grant_failure;
}

int run_register_command(const RegisterCommand& command, const RegistrationContext& context,
                         std::ostream& out, std::ostream& err) {
  Result<RegisterOutcome> done = register_host(context, command);
  if (!done) {
    err << kTool << done.error() << "\n";
    return 1;
  }
  if (const std::optional<std::string> fault = program_path_fault(done->host_path)) {
    err << kTool << "warning: " << done->host_path << " " << *fault
        << ": browsers cannot start it\n";
  }
  out << "registered " << done->registered << " for the host " << done->host_path << "\n";
  print_files(done->written, out);
  if (!done->refreshed.empty()) {
    out << "brought up to date:\n";
    print_files(done->refreshed, out);
  }
  for (const std::string& warning : done->warnings) err << kTool << "warning: " << warning << "\n";
  bool granted = true;
  for (const RegisteredFlatpak& flatpak : done->flatpaks) {
    granted = report_flatpak(flatpak, out, err) && granted;
  }
  if (command.flatpak_spawn == FlatpakSpawn::kGrant && done->flatpaks.empty()) {
    err << kTool << "warning: --grant-flatpak-spawn: no Flatpak browser was registered\n";
  }
  return granted ? 0 : 1;
}

int run_unregister_all(const UnregisterCommand& command, const RegistrationContext& context,
                       std::ostream& out, std::ostream& err) {
  const RemovedManifests result = unregister_all(context, command.scope);
  for (const std::string& file : result.removed) out << "removed " << file << "\n";
  if (result.removed.empty() && result.failures.empty()) out << "no manifest to remove\n";
  for (const std::string& left : result.left) out << "left " << left << "\n";
  if (command.scope == Scope::kUser) {
    const ConfigPaths& paths = context.paths;
    if (paths.token_dir() == paths.dir()) {
      out << "kept the bridge token, the path files and the host log in " << paths.dir() << "\n";
    } else {
      out << "kept the path files and the host log in " << paths.dir() << "\n";
      out << "kept the bridge token in " << paths.token_dir() << "\n";
    }
  }
  for (const std::string& failure : result.failures) err << kTool << failure << "\n";
  return result.failures.empty() ? 0 : 1;
}

int run_unregister_command(const UnregisterCommand& command, const RegistrationContext& context,
                           std::ostream& out, std::ostream& err) {
  if (!command.extension_id) return run_unregister_all(command, context, out, err);
  const std::string shown = command.family == BrowserFamily::kChromium
                                ? extension_origin(*command.extension_id)
                                : *command.extension_id;
  const Result<Unregistration> outcome = unregister_extension(context, command);
  if (!outcome) {
    err << kTool << outcome.error() << "\n";
    return 1;
  }
  // Where the id may still stand, unregistering has not done its work.
  for (const std::string& failure : outcome->failures) err << kTool << failure << "\n";
  switch (outcome->outcome) {
    case Unregistered::kRemoved:
      out << "unregistered " << shown << "\n";
      print_files(outcome->written, out);
      break;
    case Unregistered::kNotRegistered:
      out << shown << " is not registered: no file changed\n";
      break;
    case Unregistered::kNoManifest:
      out << "nothing to unregister: " << context.paths.host_manifest_copy() << " does not exist\n";
      break;
  }
  return outcome->failures.empty() ? 0 : 1;
}

int run_browsers_command(const BrowsersCommand& command, const RegistrationContext& context,
                         std::ostream& out) {
  const std::vector<BrowserStatus> statuses =
      browser_statuses(context.paths, context.env, context.system_root);
  out << (command.format == ReportFormat::kJson ? browsers_json(statuses)
                                                : browsers_text(statuses));
  return 0;
}

int run_log_show(const ConfigPaths& paths, std::size_t lines, std::ostream& out,
                 std::ostream& err) {
  const LogLines shown = last_log_lines(paths, lines);
  if (shown.lines.empty() && shown.unreadable.empty()) {
    out << "the host log is empty; logging is " << (host_log_is_on(paths) ? "on" : "off") << "\n";
  }
  out << shown.lines;
  for (const std::string& failure : shown.unreadable) err << kTool << failure << "\n";
  return shown.unreadable.empty() ? 0 : 1;
}

int run_log_command(const LogCommand& command, const ConfigPaths& paths, std::ostream& out,
                    std::ostream& err) {
  if (command.action == LogAction::kShow) return run_log_show(paths, command.lines, out, err);
  const bool on = command.action == LogAction::kOn;
  const Result<bool> switched = switch_host_log(paths, on);
  if (!switched) {
    err << kTool << switched.error() << "\n";
    return 1;
  }
  if (!*switched) {
    out << "the host log is already " << (on ? "on" : "off") << "\n";
  } else if (on) {
    out << "host log on: every host that a browser starts from now on appends one line per "
           "request to "
        << paths.host_log() << "\nturn it off with: kestrovin-host-tool log off\n";
  } else {
    out << "host log off: no host logs any more; what was logged stays in " << paths.host_log()
        << " and host.log.1 (kestrovin-host-tool log show prints it)\n";
  }
  return 0;
}

}  // namespace

int run_host_tool(std::span<const std::string_view> args, const Env& env, std::ostream& out,
                  std::ostream& err) {
  Result<ToolCommand> command = parse_tool_arguments(args);
  if (!command) {
    err << kTool << command.error() << "\nTry 'kestrovin-host-tool --help'.\n";
    return 2;
  }
  if (std::holds_alternative<HelpCommand>(*command)) {
    out << tool_usage();
    return 0;
  }
  if (std::holds_alternative<VersionCommand>(*command)) {
    out << "kestrovin-host-tool " << KV_VERSION << "\n";
    return 0;
  }
  // Every command below locates its files by the same rules, made once from the environment.
  const RegistrationContext context = registration_context(env);
  if (const auto* c = std::get_if<DoctorCommand>(&*command)) {
    return run_doctor_command(*c, context, out);
  }
  if (const auto* c = std::get_if<CallCommand>(&*command)) {
    return run_call_command(*c, context.paths, out, err);
  }
  if (const auto* c = std::get_if<UnregisterCommand>(&*command)) {
    return run_unregister_command(*c, context, out, err);
  }
  if (const auto* c = std::get_if<LogCommand>(&*command)) {
    return run_log_command(*c, context.paths, out, err);
  }
  if (const auto* c = std::get_if<BrowsersCommand>(&*command)) {
    return run_browsers_command(*c, context, out);
  }
  return run_register_command(std::get<RegisterCommand>(*command), context, out, err);
}

int host_tool_main(int argc, char** argv) {
  open_closed_standard_streams();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_host_tool(args, process_env(), std::cout, std::cerr);
}

}  // namespace kestrovin
