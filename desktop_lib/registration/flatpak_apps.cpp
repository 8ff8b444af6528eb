#include "registration/flatpak_apps.h"

#include <cassert>

#include "base/file_status.h"
#include "base/text.h"

namespace kestrovin {
namespace {

// A variable that flatpak and GLib take when it is set and not empty.
std::optional<std::string> set_variable(const Env& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string flatpak_app_dir(const Browser& browser, std::string_view home) {
  assert(is_flatpak(browser));
  return join_path(join_path(home, ".var/app"), browser.flatpak_id);
}

std::string flatpak_wrapper_file(const Browser& browser, std::string_view home) {
  return join_path(join_path(flatpak_app_dir(browser, home), "data/kestrovin"),
                   kFlatpakWrapperName);
}

std::optional<std::string> user_flatpak_dir(const Env& env) {
  if (std::optional<std::string> dir = set_variable(env, "FLATPAK_USER_DIR")) return dir;
  if (std::optional<std::string> data = set_variable(env, "XDG_DATA_HOME")) {
    return join_path(*data, "flatpak");
  }
  if (std::optional<std::string> home = set_variable(env, "HOME")) {
    return join_path(*home, ".local/share/flatpak");
  }
  return std::nullopt;
}

std::string system_flatpak_dir(std::string_view system_root) {
  return std::string(system_root) + "/var/lib/flatpak";
}

std::optional<std::string> installed_flatpak_app(const Browser& browser, const Env& env,
                                                 std::string_view system_root) {
  assert(is_flatpak(browser));
  for (const std::optional<std::string>& installation :
       {user_flatpak_dir(env), std::optional(system_flatpak_dir(system_root))}) {
    if (!installation) continue;
    const std::string app = join_path(join_path(*installation, "app"), browser.flatpak_id);
    if (is_directory(app)) return app;
  }
  return std::nullopt;
}

}  // namespace kestrovin
