#include "native_messaging/host_context.h"

#include "bridge/bridge_config.h"

namespace kestrovin {

HostContext host_context(const Env& env) {
  return HostContext{.env = env, .paths = ConfigPaths(env), .bridge_port = bridge_listen_port(env)};
}

}  // namespace kestrovin
