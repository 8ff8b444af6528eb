#include "registration/registration_context.h"

namespace kestrovin {

RegistrationContext registration_context(const Env& env) {
  std::string root = env.get(kSystemRootVariable).value_or("");
  while (root.ends_with('/')) root.pop_back();
  return RegistrationContext{.env = env, .paths = ConfigPaths(env), .system_root = std::move(root)};
}

}  // namespace kestrovin
