#include "desktop_app/host_registration.h"

#include "registration/extension_ids.h"
#include "registration/host_registration.h"
#include "registration/host_unregistration.h"
#include "registration/registration_context.h"

namespace kestrovin {
namespace {

std::unexpected<RegistrationFailure> failure(RegistrationFailure::Step step, std::string text) {
  return std::unexpected(RegistrationFailure{step, std::move(text)});
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

std::expected<RegistrationWarnings, RegistrationFailure> register_host_as_tool(
    const Env& env, std::string_view host_path, std::string_view id, Scope scope) {
  Result<TypedId> typed = typed_id(id);
  if (!typed) return failure(RegistrationFailure::Step::kArguments, std::move(typed.error()));
  const RegisterCommand command{.host_path = std::string(host_path),
                                .extension_id = std::move(typed->id),
                                .family = typed->family,
                                .browsers = {},
                                .dirs = {},
                                .scope = scope};
  Result<RegisterOutcome> done = register_host(registration_context(env), command);
  if (!done) return failure(RegistrationFailure::Step::kRegistration, std::move(done.error()));
  return std::move(done->warnings);
}

std::expected<RegistrationWarnings, RegistrationFailure> unregister_host_as_tool(
    const Env& env, std::optional<std::string_view> id, Scope scope) {
  const RegistrationContext context = registration_context(env);
  if (!id) {
    RemovedManifests removed = unregister_all(context, scope);
    if (!removed.failures.empty()) {
      return failure(RegistrationFailure::Step::kRegistration, joined(removed.failures));
    }
    return RegistrationWarnings{};
  }
  Result<TypedId> typed = typed_id(*id);
  if (!typed) return failure(RegistrationFailure::Step::kArguments, std::move(typed.error()));
  const UnregisterCommand command{
      .extension_id = std::move(typed->id), .family = typed->family, .scope = scope};
  Result<Unregistration> done = unregister_extension(context, command);
  if (!done) return failure(RegistrationFailure::Step::kRegistration, std::move(done.error()));
  return std::move(done->failures);
}

}  // namespace kestrovin
