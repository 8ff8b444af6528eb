#include "registration/manifest_locations.h"

#include <algorithm>

#include "base/text.h"
#include "registration/flatpak_apps.h"
#include "registration/manifest_dirs_record.h"

namespace kestrovin {
namespace {

// Adds the manifest files of the directories the record at `record_file` may lead to.
void add_recorded(ManifestFiles& manifests, const std::string& record_file) {
  RecordedDirs recorded = usable_recorded_dirs(record_file);
  for (const std::string& dir : recorded.usable) {
    add_manifest_target(manifests.targets, {.file = manifest_file_in(dir), .wrapper = {}});
  }
  manifests.unread = std::move(recorded.unread);
}

}  // namespace

std::string manifest_file_in(std::string_view dir) {
  return join_path(dir, kBrowserManifestFileName);
}

std::optional<std::string> user_manifest_dir(const Browser& browser, const ConfigPaths& paths) {
  if (is_flatpak(browser)) {
    if (!paths.home()) return std::nullopt;
    // The sandbox's HOME is the app's own directory, its configuration base "config" there.
    const std::string app = flatpak_app_dir(browser, *paths.home());
    return manifest_dir_under(
        browser, browser.family == BrowserFamily::kFirefox ? app : join_path(app, "config"));
  }
  const std::optional<std::string>& base =
      browser.family == BrowserFamily::kFirefox ? paths.home() : paths.base();
  if (!base) return std::nullopt;
  return manifest_dir_under(browser, *base);
}

std::optional<ManifestTarget> user_manifest_target(const Browser& browser,
                                                   const ConfigPaths& paths) {
  const std::optional<std::string> dir = user_manifest_dir(browser, paths);
  if (!dir) return std::nullopt;
  ManifestTarget target{.file = manifest_file_in(*dir), .wrapper = std::nullopt};
  if (is_flatpak(browser)) target.wrapper = flatpak_wrapper_file(browser, *paths.home());
  return target;
}

std::string manifest_dir_under(const Browser& browser, std::string_view base) {
  return join_path(join_path(base, browser.profile_dir), browser.manifest_subdir);
}

std::vector<std::string> linux_native_host_registration_paths(const std::string& config_base) {
  std::vector<std::string> locations;
  for (const Browser& browser : browser_table()) {
    if (browser.registration != Registration::kAlways) continue;
    locations.push_back(manifest_file_in(manifest_dir_under(browser, config_base)));
  }
  return locations;
}

std::optional<std::string> system_manifest_file(const Browser& browser,
                                                std::string_view system_root) {
  if (browser.system_dir.empty()) return std::nullopt;
  return manifest_file_in(std::string(system_root) + std::string(browser.system_dir));
}

void add_manifest_target(std::vector<ManifestTarget>& targets, ManifestTarget target) {
  const auto same = [&](const ManifestTarget& t) { return t.file == target.file; };
  if (std::none_of(targets.begin(), targets.end(), same)) targets.push_back(std::move(target));
}

ManifestFiles user_manifest_files(const ConfigPaths& paths, std::optional<BrowserFamily> family) {
  ManifestFiles manifests;
  for (const Browser& browser : browser_table()) {
    if (family && browser.family != *family) continue;
    if (std::optional<ManifestTarget> target = user_manifest_target(browser, paths)) {
      add_manifest_target(manifests.targets, std::move(*target));
    }
  }
  add_recorded(manifests, paths.manifest_dirs_file());
  return manifests;
}

ManifestFiles system_manifest_files(std::optional<BrowserFamily> family,
                                    std::string_view system_root) {
  ManifestFiles manifests;
  for (const Browser& browser : browser_table()) {
    if (family && browser.family != *family) continue;
    if (std::optional<std::string> file = system_manifest_file(browser, system_root)) {
      add_manifest_target(manifests.targets, {.file = std::move(*file), .wrapper = {}});
    }
  }
  add_recorded(manifests, system_manifest_dirs_file(system_root));
  return manifests;
}

}  // namespace kestrovin
