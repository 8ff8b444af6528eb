// Every manifest file is replaced in one step (a temporary file renamed over it): Chrome
// starts a host per one-off message, so another host or a browser may read a manifest
// while it is being written, and a torn copy would block every later registration.

#include "registration/manifest_files.h"

#include <algorithm>

#include "base/file_status.h"
#include "base/files.h"
#include "json/json_reader.h"
#include "registration/extension_ids.h"
#include "registration/flatpak_wrapper.h"
#include "registration/manifest_locations.h"

namespace kestrovin {
namespace {

// The two kinds of manifest, each with its reader, its text and its list.
struct ChromiumManifests {
  using Manifest = NativeManifest;
  static constexpr std::string_view kKind = "Chromium-family";
  static Result<Manifest> read(std::string_view text) { return read_native_manifest(text); }
  static std::string text(const Manifest& m) { return native_manifest_text(m); }
  static std::vector<std::string>& list(Manifest& m) { return m.allowed_origins; }
};
struct FirefoxManifests {
  using Manifest = FirefoxManifest;
  static constexpr std::string_view kKind = "Firefox";
  static Result<Manifest> read(std::string_view text) { return read_firefox_manifest(text); }
  static std::string text(const Manifest& m) { return firefox_manifest_text(m); }
  static std::vector<std::string>& list(Manifest& m) { return m.allowed_extensions; }
};

// The Kestrovin manifest of this kind at `file`; nullopt when none stands there. Failure:
// something else stands there.
template <class Kind>
Result<std::optional<typename Kind::Manifest>> read_kestrovin(const std::string& file) {
  if (!anything_stands_at(file)) return std::nullopt;
  Result<std::string> text = read_text_file(file);
  if (!text) return fail(file + " cannot be read: " + text.error());
  Result<typename Kind::Manifest> manifest = Kind::read(*text);
  if (!manifest) {
    return fail(file + " is not a " + std::string(Kind::kKind) + " manifest: " + manifest.error());
  }
  if (manifest->name != kHostName) {
    return fail(file + " is the manifest of another host (\"" + manifest->name + "\")");
  }
  return std::optional(std::move(*manifest));
}

template <class Kind>
Result<void> add_entry(const std::string& file, const std::string& host_path,
                       const std::string& entry, Scope scope) {
  Result<std::optional<typename Kind::Manifest>> found = read_kestrovin<Kind>(file);
  if (!found) return fail(std::move(found.error()));
  typename Kind::Manifest fresh;
  fresh.name = kHostName;
  fresh.description = kHostDescription;
  fresh.type = "stdio";
  typename Kind::Manifest manifest = found->value_or(std::move(fresh));
  std::vector<std::string>& list = Kind::list(manifest);
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
  manifest.path = host_path;
  if (Result<void> written = install_manifest_text(file, Kind::text(manifest), scope); !written) {
    return fail("could not write " + file + ": " + written.error());
  }
  return {};
}

template <class Kind>
Result<bool> remove_entry(const std::string& file, const std::string& entry, Scope scope) {
  Result<std::optional<typename Kind::Manifest>> found = read_kestrovin<Kind>(file);
  if (!found || !*found) return false;
  if (std::erase(Kind::list(**found), entry) == 0) return false;
  if (Result<void> written =
          replace_file_atomically(file, Kind::text(**found), file_mode_of(scope));
      !written) {
    return fail("could not write " + file + ": " + written.error());
  }
  return true;
}

// Rewrites `file` with `text` unless it holds that already; says what it did in `refreshed`.
void rewrite_if_changed(const std::string& file, std::string_view text, Refreshed& refreshed) {
  if (Result<std::string> now = read_text_file(file); now && *now == text) return;
  if (Result<void> written = replace_file_atomically(file, text); !written) {
    refreshed.failures.push_back("could not write " + file + ": " + written.error());
  } else {
    refreshed.files.push_back(file);
  }
}

// Points the wrapper of `target` at `host_path` unless it does already; makes it when it is
// missing; leaves anything else standing there.
void refresh_wrapper(const ManifestTarget& target, const std::string& host_path,
                     Refreshed& refreshed) {
  const std::optional<std::string> started = flatpak_wrapper_host_at(*target.wrapper);
  if (started == host_path) return;
  if (!started && anything_stands_at(*target.wrapper)) {
    refreshed.failures.push_back(*target.wrapper + " is not a Kestrovin wrapper: left as it is");
    return;
  }
  if (Result<void> written = install_wrapper_of(target, host_path); !written) {
    refreshed.failures.push_back(written.error());
  } else {
    refreshed.files.push_back(*target.wrapper);
  }
}

// What a manifest of `family` lists, for a refusal.
std::string_view listed_entries(BrowserFamily family) {
  return family == BrowserFamily::kFirefox
             ? "Firefox manifest (it lists add-on ids)"
             : "Chromium-family manifest (it lists extension origins)";
}

}  // namespace

Result<void> install_manifest_text(const std::string& location, std::string_view text,
                                   Scope scope) {
  // The browser's manifest directory holding `location`.
  KV_TRY(create_directories(location.substr(0, location.size() - kBrowserManifestFileName.size()),
                            directory_mode_of(scope)));
  return replace_file_atomically(location, text, file_mode_of(scope));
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

bool holds_kestrovin_manifest(const std::string& file) {
  Result<std::string> text = read_text_file(file);
  if (!text) return false;
  Result<JsonValue> manifest = parse_json(*text);
  if (!manifest || !manifest->is_object()) return false;
  const JsonValue* name = manifest->find("name");
  return name != nullptr && name->is_string() && name->as_string() == kHostName;
}

std::optional<std::string> kestrovin_manifest_path(const std::string& file, BrowserFamily family) {
  if (family == BrowserFamily::kFirefox) {
    Result<std::optional<FirefoxManifest>> found = read_kestrovin<FirefoxManifests>(file);
    if (!found || !*found) return std::nullopt;
    return (*found)->path;
  }
  Result<std::optional<NativeManifest>> found = read_kestrovin<ChromiumManifests>(file);
  if (!found || !*found) return std::nullopt;
  return (*found)->path;
}

Result<void> check_family_of(const std::string& file, BrowserFamily family) {
  const Result<std::string> text = read_text_file(file);
  if (!text) return {};  // nothing there, or what the write then reports
  const bool chromium = read_native_manifest(*text).has_value();
  const bool firefox = read_firefox_manifest(*text).has_value();
  const bool own = family == BrowserFamily::kFirefox ? firefox : chromium;
  if (own || (!chromium && !firefox)) return {};
  const BrowserFamily other =
      family == BrowserFamily::kFirefox ? BrowserFamily::kChromium : BrowserFamily::kFirefox;
  return fail(file + " is a " + std::string(listed_entries(other)) + ": " + "a " +
              std::string(id_kind(family)) + " cannot be registered there");
}

Result<void> add_to_manifest(const std::string& file, BrowserFamily family,
                             const std::string& host_path, const std::string& entry, Scope scope) {
  if (family == BrowserFamily::kFirefox) {
    return add_entry<FirefoxManifests>(file, host_path, entry, scope);
  }
  return add_entry<ChromiumManifests>(file, host_path, entry, scope);
}

Result<bool> remove_from_manifest(const std::string& file, BrowserFamily family,
                                  const std::string& entry, Scope scope) {
  if (family == BrowserFamily::kFirefox) return remove_entry<FirefoxManifests>(file, entry, scope);
  return remove_entry<ChromiumManifests>(file, entry, scope);
}

std::string chromium_manifest_text_for(const ManifestTarget& target, const NativeManifest& copy,
                                       const std::string& copy_text) {
  if (!target.wrapper) return copy_text;
  NativeManifest through_wrapper = copy;
  through_wrapper.path = *target.wrapper;
  return native_manifest_text(through_wrapper);
}

Result<void> install_wrapper_of(const ManifestTarget& target, std::string_view host_path) {
  if (!target.wrapper) return {};
  if (Result<void> written = install_flatpak_wrapper(*target.wrapper, host_path); !written) {
    return fail("could not write " + *target.wrapper + ": " + written.error());
  }
  return {};
}

Refreshed refresh_chromium_manifests(const ConfigPaths& paths, std::string_view copy_text,
                                     const std::vector<std::string>& skip) {
  Refreshed refreshed;
  ManifestFiles manifests = user_manifest_files(paths, BrowserFamily::kChromium);
  if (manifests.unread) refreshed.failures.push_back(std::move(*manifests.unread));
  const Result<NativeManifest> copy = read_native_manifest(copy_text);
  const std::string text(copy_text);
  for (const ManifestTarget& target : manifests.targets) {
    if (std::find(skip.begin(), skip.end(), target.file) != skip.end()) continue;
    Result<std::optional<NativeManifest>> found = read_kestrovin<ChromiumManifests>(target.file);
    if (!found || !*found) continue;
    if (!target.wrapper) {
      rewrite_if_changed(target.file, text, refreshed);
    } else if (copy) {
      // The wrapper first, so that the manifest, once rewritten, starts the copy's host.
      refresh_wrapper(target, copy->path, refreshed);
      rewrite_if_changed(target.file, chromium_manifest_text_for(target, *copy, text), refreshed);
    }
  }
  return refreshed;
}

}  // namespace kestrovin
