#include "registration/browser_manifests.h"

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/os_error.h"
#include "base/safe_path.h"
#include "base/text.h"
#include "json/json_reader.h"
#include "registration/manifest_files.h"
#include "registration/native_manifest.h"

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

// Whether anything stands at `file` (a link at the end followed).
bool exists(const std::string& file) {
  const std::expected<PathAt, int> where = locate(file, LastLink::kFollow);
  if (!where) return where.error() != ENOENT;
  const std::expected<struct stat, int> st = where->status();
  return st || st.error() != ENOENT;
}

// The Kestrovin manifest of this kind at `file`; nullopt when none stands there. Failure:
// something else stands there.
template <class Kind>
Result<std::optional<typename Kind::Manifest>> read_kestrovin(const std::string& file) {
  if (!exists(file)) return std::nullopt;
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
  return install_manifest_text(file, Kind::text(manifest), scope);
}

template <class Kind>
Result<bool> remove_entry(const std::string& file, const std::string& entry, Scope scope) {
  Result<std::optional<typename Kind::Manifest>> found = read_kestrovin<Kind>(file);
  if (!found || !*found) return false;
  if (std::erase(Kind::list(**found), entry) == 0) return false;
  KV_TRY(replace_file_atomically(
      file, Kind::text(**found),
      scope == Scope::kSystem ? std::optional(kSystemFileMode) : std::nullopt));
  return true;
}

}  // namespace

std::string manifest_file_in(std::string_view dir) {
  return join_path(dir, kBrowserManifestFileName);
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

void add_manifest_file(std::vector<std::string>& files, std::string file) {
  if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(std::move(file));
}

std::optional<std::string> system_manifest_file(const Browser& browser,
                                                std::string_view system_root) {
  if (browser.system_dir.empty()) return std::nullopt;
  return manifest_file_in(std::string(system_root) + std::string(browser.system_dir));
}

std::vector<std::string> user_manifest_files(const ConfigPaths& paths,
                                             std::optional<BrowserFamily> family) {
  std::vector<std::string> files;
  for (const Browser& browser : browser_table()) {
    if (family && browser.family != *family) continue;
    if (const std::optional<std::string> dir = user_manifest_dir(browser, paths)) {
      add_manifest_file(files, manifest_file_in(*dir));
    }
  }
  for (const std::string& dir : recorded_manifest_dirs(paths)) {
    add_manifest_file(files, manifest_file_in(dir));
  }
  return files;
}

std::vector<std::string> system_manifest_files(std::optional<BrowserFamily> family,
                                               std::string_view system_root) {
  std::vector<std::string> files;
  for (const Browser& browser : browser_table()) {
    if (family && browser.family != *family) continue;
    if (std::optional<std::string> file = system_manifest_file(browser, system_root)) {
      add_manifest_file(files, std::move(*file));
    }
  }
  return files;
}

Refreshed refresh_chromium_manifests(const ConfigPaths& paths, std::string_view copy_text,
                                     const std::vector<std::string>& skip) {
  Refreshed refreshed;
  for (const std::string& file : user_manifest_files(paths, BrowserFamily::kChromium)) {
    if (std::find(skip.begin(), skip.end(), file) != skip.end()) continue;
    Result<std::optional<NativeManifest>> found = read_kestrovin<ChromiumManifests>(file);
    if (!found || !*found) continue;
    Result<std::string> text = read_text_file(file);
    if (text && *text == copy_text) continue;
    if (Result<void> written = replace_file_atomically(file, copy_text); !written) {
      refreshed.failures.push_back("could not write " + file + ": " + written.error());
    } else {
      refreshed.files.push_back(file);
    }
  }
  return refreshed;
}

std::vector<std::string> recorded_manifest_dirs(const ConfigPaths& paths) {
  Result<std::string> text = read_text_file(paths.manifest_dirs_file());
  std::vector<std::string> dirs;
  if (!text) return dirs;
  for (const std::string_view line : split(*text, '\n')) {
    if (!line.empty() && std::find(dirs.begin(), dirs.end(), line) == dirs.end()) {
      dirs.emplace_back(line);
    }
  }
  return dirs;
}

Result<void> record_manifest_dirs(const ConfigPaths& paths, const std::vector<std::string>& dirs) {
  std::vector<std::string> recorded = recorded_manifest_dirs(paths);
  const std::size_t before = recorded.size();
  for (const std::string& dir : dirs) {
    if (std::find(recorded.begin(), recorded.end(), dir) == recorded.end()) recorded.push_back(dir);
  }
  if (recorded.size() == before) return {};
  std::string text;
  for (const std::string& dir : recorded) text += dir + "\n";
  KV_TRY(paths.create_dir());
  return replace_file_atomically(paths.manifest_dirs_file(), text);
}

}  // namespace kestrovin
