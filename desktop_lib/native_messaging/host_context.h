#pragma once

#include <cstdint>

#include "base/config_paths.h"
#include "base/env.h"

namespace kestrovin {

// What every request of one host locates its files and the bridge by: built once where the
// host starts, from its environment, which cannot change under a running process. It holds
// the rules, never what the files hold: every request still reads its files afresh.
struct HostContext {
  const Env& env;             // the environment the rest comes from
  ConfigPaths paths;          // the configuration files and the bridge token's directory
  std::uint16_t bridge_port;  // `bridge_listen_port`
};

// The context of a host run with `env`. REQUIRES: `env` outlives the context.
HostContext host_context(const Env& env);

}  // namespace kestrovin
