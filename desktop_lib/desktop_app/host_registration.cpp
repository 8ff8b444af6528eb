#include "desktop_app/host_registration.h"

#include <variant>

#include "host_tool/doctor_context.h"
#include "host_tool/tool_arguments.h"
#include "host_tool/tool_register.h"
#include "host_tool/tool_unregister.h"

namespace kestrovin {
namespace {

std::unexpected<RegistrationFailure> failure(RegistrationFailure::Step step, std::string text) {
  return std::unexpected(RegistrationFailure{step, std::move(text)});
}

// The tool's command for `words`, read as the tool reads its command line.
template <class Command>
std::expected<Command, RegistrationFailure> tool_command(std::vector<std::string> words,
                                                         Scope scope) {
  if (scope == Scope::kSystem) words.insert(words.begin() + 1, "--system");
  const std::vector<std::string_view> args(words.begin(), words.end());
  Result<ToolCommand> command = parse_tool_arguments(args);
  if (!command) return failure(RegistrationFailure::Step::kArguments, std::move(command.error()));
  Command* wanted = std::get_if<Command>(&*command);
  if (!wanted) return failure(RegistrationFailure::Step::kArguments, "not a command to register");
  return std::move(*wanted);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

std::expected<RegistrationWarnings, RegistrationFailure> register_host_as_tool(
    const Env& env, std::string_view host_path, std::string_view id, Scope scope) {
  // "--" keeps an id that begins with "-" an operand, as a careful shell user writes it.
  std::expected<RegisterCommand, RegistrationFailure> command = tool_command<RegisterCommand>(
      {"register", "--host-path=" + std::string(host_path), "--", std::string(id)}, scope);
  if (!command) return std::unexpected(std::move(command.error()));
  Result<RegisterOutcome> done = register_host(env, *command, system_root_of(env));
  if (!done) return failure(RegistrationFailure::Step::kRegistration, std::move(done.error()));
  return std::move(done->warnings);
}

std::expected<RegistrationWarnings, RegistrationFailure> unregister_host_as_tool(
    const Env& env, std::optional<std::string_view> id, Scope scope) {
  std::vector<std::string> words = {"unregister", "--all"};
  if (id) words = {"unregister", "--", std::string(*id)};
  std::expected<UnregisterCommand, RegistrationFailure> command =
      tool_command<UnregisterCommand>(std::move(words), scope);
  if (!command) return std::unexpected(std::move(command.error()));
  if (!command->extension_id) {
    RemovedManifests removed = unregister_all(env, command->scope, system_root_of(env));
    if (!removed.failures.empty()) {
      return failure(RegistrationFailure::Step::kRegistration, joined(removed.failures));
    }
    return RegistrationWarnings{};
  }
  Result<Unregistration> done = unregister_extension(env, *command, system_root_of(env));
  if (!done) return failure(RegistrationFailure::Step::kRegistration, std::move(done.error()));
  return std::move(done->failures);
}

}  // namespace kestrovin
