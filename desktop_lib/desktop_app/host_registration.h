#pragma once

// The desktop application registers the host with the browsers through the registration the
// tool's `register` and `unregister` run, reached through this one file: the same id checks,
// browsers and texts as `kestrovin-host-tool register` and `unregister`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "registration/registration_scope.h"

namespace kestrovin {

struct RegistrationFailure {
  enum class Step {
    kArguments,     // the tool would refuse the command line: the id's form, an empty path
    kRegistration,  // the registration itself failed
  };
  Step step;
  std::string text;  // the tool's text
};

// What the tool reports on its way besides success: what could not be brought up to date.
using RegistrationWarnings = std::vector<std::string>;

// As `kestrovin-host-tool register --host-path {host_path} {id}` (with --system for
// `Scope::kSystem`).
[[nodiscard]] std::expected<RegistrationWarnings, RegistrationFailure> register_host_as_tool(
    const Env& env, std::string_view host_path, std::string_view id, Scope scope);

// As `kestrovin-host-tool unregister {id}`, or `unregister --all` without an id. Where the
// id may still stand, or a manifest could not be removed, is a failure for --all and a
// warning for an id, as the tool's exit status says.
[[nodiscard]] std::expected<RegistrationWarnings, RegistrationFailure> unregister_host_as_tool(
    const Env& env, std::optional<std::string_view> id, Scope scope);

}  // namespace kestrovin
