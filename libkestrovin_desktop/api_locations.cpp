// Where the host and the application meet: the port, the configuration directory, the
// token file; and the library's own housekeeping.

#include <cstdlib>

#include "base/config_paths.h"
#include "base/version.h"
#include "bridge/bridge_config.h"
#include "c_boundary.h"

using namespace kestrovin;

extern "C" {

void kestrovin_free(void* pointer) { std::free(pointer); }

const char* kestrovin_version(void) { return KV_VERSION; }

uint16_t kestrovin_bridge_port(void) {
  return at_boundary(nullptr, kBridgePort, [] { return bridge_listen_port(process_env()); });
}

char* kestrovin_config_dir(kestrovin_error* error) {
  return at_boundary(error, static_cast<char*>(nullptr),
                     [&] { return copy_out(ConfigPaths(process_env()).dir(), error); });
}

char* kestrovin_token_file(kestrovin_error* error) {
  return at_boundary(error, static_cast<char*>(nullptr), [&] {
    return copy_out(ConfigPaths::token_file_in(ConfigPaths(process_env()).token_dir()), error);
  });
}

}  // extern "C"
