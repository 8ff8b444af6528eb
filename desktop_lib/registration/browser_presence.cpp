#include "registration/browser_presence.h"

#include "base/file_status.h"
#include "base/text.h"
#include "registration/flatpak_apps.h"

namespace kestrovin {

std::optional<std::string> find_program(std::string_view program, const Env& env,
                                        std::string_view system_root) {
  if (program.empty()) return std::nullopt;
  if (std::optional<std::string> path = env.get("PATH")) {
    for (const std::string_view dir : split(*path, ':')) {
      if (!dir.starts_with('/')) continue;
      const std::string candidate = join_path(std::string(system_root) + std::string(dir), program);
      if (is_program(candidate)) return candidate;
    }
  }
  const std::string usr_bin = join_path(std::string(system_root) + "/usr/bin", program);
  if (is_program(usr_bin)) return usr_bin;
  return std::nullopt;
}

std::optional<std::string> installed_browser_evidence(const Browser& browser,
                                                      const ConfigPaths& paths, const Env& env,
                                                      std::string_view system_root) {
  // A Flatpak's own directory under HOME outlives the app, and registering makes it.
  if (is_flatpak(browser)) return installed_flatpak_app(browser, env, system_root);
  for (const std::string_view program : browser.programs) {
    if (std::optional<std::string> found = find_program(program, env, system_root)) return found;
  }
  const std::optional<std::string>& base =
      browser.family == BrowserFamily::kFirefox ? paths.home() : paths.base();
  if (base) {
    const std::string profile = join_path(*base, browser.profile_dir);
    if (is_directory(profile)) return profile;
  }
  return std::nullopt;
}

}  // namespace kestrovin
