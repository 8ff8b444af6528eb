#include "base/config_paths.h"

#include "base/files.h"
#include "base/text.h"

namespace kestrovin {
namespace {

constexpr const char* kXdgConfigHome = "XDG_CONFIG_HOME";
constexpr const char* kHome = "HOME";

struct Base {
  const char* variable;
  std::string path;
};

// The host's files: the raw bytes of the first variable that is set.
std::optional<Base> raw_base(const Env& env) {
  if (std::optional<std::string> xdg = env.get(kXdgConfigHome)) {
    return Base{kXdgConfigHome, std::move(*xdg)};
  }
  if (std::optional<std::string> home = env.get(kHome)) {
    return Base{kHome, join_path(*home, ".config")};
  }
  return std::nullopt;
}

// The bridge token: the first variable that is set and UTF-8, else the working directory.
std::string text_base(const Env& env) {
  if (std::optional<std::string> xdg = text_variable(env, kXdgConfigHome)) return *xdg;
  if (std::optional<std::string> home = text_variable(env, kHome)) {
    return join_path(*home, ".config");
  }
  return ".";
}

}  // namespace

ConfigPaths::ConfigPaths(const Env& env)
    : home_(env.get(kHome)),
      dir_(".kestrovin"),
      token_dir_(join_path(text_base(env), "kestrovin")) {
  std::optional<Base> base = raw_base(env);
  if (!base) return;
  // ".config" and the separator are ASCII: the base is UTF-8 exactly when its variable is.
  if (!is_valid_utf8(base->path)) non_text_base_variable_ = base->variable;
  dir_ = join_path(base->path, "kestrovin");
  base_ = std::move(base->path);
}

std::string ConfigPaths::host_manifest_copy() const {
  return join_path(dir_, "native-host-manifest.json");
}

std::string ConfigPaths::host_exe_path_file() const {
  return join_path(dir_, "native-host-exe.path");
}

std::string ConfigPaths::desktop_exe_path_file() const {
  return join_path(dir_, "desktop-exe.path");
}

std::string ConfigPaths::manifest_dirs_file() const { return join_path(dir_, "manifest-dirs"); }

std::string ConfigPaths::host_log() const { return join_path(dir_, kHostLogFile); }

std::string ConfigPaths::host_log_old() const { return join_path(dir_, kHostLogOldFile); }

std::string ConfigPaths::host_log_switch() const { return join_path(dir_, kHostLogSwitchFile); }

std::string ConfigPaths::token_file_in(std::string_view dir) {
  return join_path(dir, "bridge-token");
}

Result<void> ConfigPaths::create_dir() const { return create_directories(dir_); }

Result<void> ConfigPaths::create_token_dir() const { return create_directories(token_dir_); }

}  // namespace kestrovin
