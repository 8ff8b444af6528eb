#include "native_messaging/config_files.h"

namespace kestrovin {

std::optional<std::string> dirs_config_base(const Env&) { return std::nullopt; }
std::string kestrovin_config_dir(const Env&) { return ".kestrovin"; }
std::string native_manifest_path(const Env&) { return {}; }
std::string desktop_exe_path_file(const Env&) { return {}; }
std::optional<std::string> read_path_file(const std::string&) { return std::nullopt; }

}  // namespace kestrovin
