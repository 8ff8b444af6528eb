#include "host_tool/tool_main.h"

#include <iostream>
#include <string>
#include <vector>

#include "base/config_paths.h"
#include "base/text.h"
#include "base/version.h"
#include "host_tool/doctor.h"
#include "host_tool/host_call.h"
#include "host_tool/path_checks.h"
#include "host_tool/tool_arguments.h"
#include "host_tool/tool_register.h"
#include "native_messaging/extension_registration.h"
#include "native_messaging/manifest_files.h"

namespace kestrovin {
namespace {

constexpr std::string_view kTool = "kestrovin-host-tool: ";

int run_doctor_command(const DoctorCommand& command, const Env& env, std::ostream& out) {
  const std::vector<Finding> findings = run_doctor(env, {.extension_id = command.extension_id});
  out << (command.format == ReportFormat::kJson ? findings_json(findings)
                                                : findings_text(findings));
  return needs_fixing(findings) ? 1 : 0;
}

int run_call_command(const CallCommand& command, const Env& env, std::ostream& out,
                     std::ostream& err) {
  return run_call(
      env,
      {.host = command.host,
       .extension_id = command.extension_id,
       .requests = command.requests,
       .token_display = command.show_token ? TokenDisplay::kShown : TokenDisplay::kHidden},
      out, err);
}

int run_register_command(const RegisterCommand& command, const Env& env, std::ostream& out,
                         std::ostream& err) {
  Result<std::string> host = register_host(env, command.host_path, command.extension_id);
  if (!host) {
    err << kTool << host.error() << "\n";
    return 1;
  }
  if (const std::optional<std::string> fault = program_path_fault(*host)) {
    err << kTool << "warning: " << *host << " " << *fault << ": browsers cannot start it\n";
  }
  const ConfigPaths paths(env);
  out << "registered " << extension_origin(trim_white_space(command.extension_id))
      << " for the host " << *host << "\n"
      << "  " << paths.host_manifest_copy() << "\n";
  for (const std::string& location :
       linux_native_host_registration_paths(paths.base().value_or(""))) {
    out << "  " << location << "\n";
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
  if (const auto* c = std::get_if<DoctorCommand>(&*command))
    return run_doctor_command(*c, env, out);
  if (const auto* c = std::get_if<CallCommand>(&*command))
    return run_call_command(*c, env, out, err);
  return run_register_command(std::get<RegisterCommand>(*command), env, out, err);
}

int host_tool_main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_host_tool(args, process_env(), std::cout, std::cerr);
}

}  // namespace kestrovin
