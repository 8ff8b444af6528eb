#include "native_messaging/config_files.h"

#include "base/files.h"
#include "base/text.h"

namespace kestrovin {

std::optional<std::string> dirs_config_base(const Env& env) {
  // Taken as raw bytes: a path need not be UTF-8.
  if (std::optional<std::string> xdg = env.get("XDG_CONFIG_HOME")) return xdg;
  if (std::optional<std::string> home = env.get("HOME")) return join_path(*home, ".config");
  return std::nullopt;
}

std::string kestrovin_config_dir(const Env& env) {
  std::optional<std::string> base = dirs_config_base(env);
  if (!base) return ".kestrovin";
  return join_path(*base, "kestrovin");
}

std::string native_manifest_path(const Env& env) {
  return join_path(kestrovin_config_dir(env), "native-host-manifest.json");
}

std::string desktop_exe_path_file(const Env& env) {
  return join_path(kestrovin_config_dir(env), "desktop-exe.path");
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
