// Registration of the host with the browsers, for an installer or the application's first
// run: the tool's own steps.

#include "c_boundary.h"
#include "desktop_app/host_registration.h"

using namespace kestrovin;

namespace {

std::optional<Scope> scope_of(unsigned flags, kestrovin_error* error) {
  if ((flags & ~KESTROVIN_SYSTEM_WIDE) != 0) {
    set_error(error, KESTROVIN_E_INVALID_ARGUMENT, "unknown flags: " + std::to_string(flags));
    return std::nullopt;
  }
  return (flags & KESTROVIN_SYSTEM_WIDE) != 0 ? Scope::kSystem : Scope::kUser;
}

// KESTROVIN_OK with the warnings as the message, or the failure.
int reported(const std::expected<RegistrationWarnings, RegistrationFailure>& done,
             kestrovin_error* error) {
  if (!done) {
    return set_error(error,
                     done.error().step == RegistrationFailure::Step::kArguments
                         ? KESTROVIN_E_INVALID_ARGUMENT
                         : KESTROVIN_E_REGISTRATION,
                     done.error().text);
  }
  std::string warnings;
  for (const std::string& warning : *done) warnings += (warnings.empty() ? "" : "; ") + warning;
  return set_error(error, KESTROVIN_OK, warnings);
}

}  // namespace

extern "C" {

int kestrovin_register_host(const char* host_path, const char* extension_id, unsigned flags,
                            kestrovin_error* error) {
  return at_boundary(error, static_cast<int>(KESTROVIN_E_INTERNAL), [&]() -> int {
    if (host_path == nullptr || extension_id == nullptr) {
      return set_error(error, KESTROVIN_E_INVALID_ARGUMENT, "the host path or the id is NULL");
    }
    // The tool makes a relative path absolute from its working directory; an application's
    // working directory says nothing about where the host is installed.
    if (host_path[0] != '/') {
      return set_error(error, KESTROVIN_E_INVALID_ARGUMENT,
                       "the host path is not absolute: " + std::string(host_path));
    }
    const std::optional<Scope> scope = scope_of(flags, error);
    if (!scope) return KESTROVIN_E_INVALID_ARGUMENT;
    return reported(register_host_as_tool(process_env(), host_path, extension_id, *scope), error);
  });
}

int kestrovin_unregister_host(const char* extension_id, unsigned flags, kestrovin_error* error) {
  return at_boundary(error, static_cast<int>(KESTROVIN_E_INTERNAL), [&]() -> int {
    const std::optional<Scope> scope = scope_of(flags, error);
    if (!scope) return KESTROVIN_E_INVALID_ARGUMENT;
    const std::optional<std::string_view> id =
        extension_id ? std::optional<std::string_view>(extension_id) : std::nullopt;
    return reported(unregister_host_as_tool(process_env(), id, *scope), error);
  });
}

}  // extern "C"
