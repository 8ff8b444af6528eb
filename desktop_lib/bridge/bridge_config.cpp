#include "bridge/bridge_config.h"

namespace kestrovin {

std::string config_dir(const Env&) { return {}; }
std::uint16_t bridge_listen_port(const Env&) { return kBridgePort; }
std::string load_or_create_token(const Env&) { return {}; }
void restrict_token_file_permissions(const std::string&) {}

}  // namespace kestrovin
