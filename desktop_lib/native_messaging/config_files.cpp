#include "native_messaging/config_files.h"

#include "base/config_paths.h"
#include "base/files.h"
#include "base/text.h"

namespace kestrovin {

std::optional<std::string> dirs_config_base(const Env& env) { return ConfigPaths(env).base(); }

std::string kestrovin_config_dir(const Env& env) { return ConfigPaths(env).dir(); }

std::string native_manifest_path(const Env& env) { return ConfigPaths(env).host_manifest_copy(); }

std::string desktop_exe_path_file(const Env& env) {
  return ConfigPaths(env).desktop_exe_path_file();
}

std::optional<std::string> read_path_file(const std::string& path) {
  // Every failure means "not set"; the caller chooses the message.
  Result<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  const std::string_view value = trim_white_space(*text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace kestrovin
