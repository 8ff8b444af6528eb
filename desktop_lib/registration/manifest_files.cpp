// Every manifest file is replaced in one step (a temporary file renamed over it): Chrome
// starts a host per one-off message, so another host or a browser may read a manifest
// while it is being written, and a torn copy would block every later registration.

#include "registration/manifest_files.h"

#include <string_view>

#include "base/config_paths.h"
#include "base/files.h"
#include "base/text.h"

namespace kestrovin {

Result<void> install_manifest_text(const std::string& location, std::string_view text,
                                   Scope scope) {
  const bool system = scope == Scope::kSystem;
  // The browser's manifest directory holding `location`.
  KV_TRY(create_directories(location.substr(0, location.size() - kBrowserManifestFileName.size()),
                            system ? std::optional(kSystemDirectoryMode) : std::nullopt));
  return replace_file_atomically(location, text,
                                 system ? std::optional(kSystemFileMode) : std::nullopt);
}

std::vector<std::string> linux_native_host_registration_paths(const std::string& config_base) {
  std::vector<std::string> locations;
  for (const Browser& browser : browser_table()) {
    if (browser.registration != Registration::kAlways) continue;
    locations.push_back(
        join_path(manifest_dir_under(browser, config_base), kBrowserManifestFileName));
  }
  return locations;
}

Result<void> write_native_manifest(const ConfigPaths& paths, const NativeManifest& manifest) {
  if (Result<void> made = paths.create_dir(); !made) return made;
  return replace_file_atomically(paths.host_manifest_copy(), native_manifest_text(manifest));
}

Result<void> register_native_host_registry(const ConfigPaths& paths,
                                           const std::string& manifest_path) {
  // The copy is read first, so an unreadable copy is reported even without a base.
  Result<std::string> text = read_text_file(manifest_path);
  if (!text) return fail(std::move(text.error()));
  const std::optional<std::string>& base = paths.base();
  if (!base) return fail("Could not resolve config dir");
  for (const std::string& location : linux_native_host_registration_paths(*base)) {
    if (Result<void> installed = install_manifest_text(location, *text); !installed)
      return installed;
  }
  return {};
}

}  // namespace kestrovin
