#include "host_tool/browser_status.h"

#include <algorithm>

#include "base/file_status.h"
#include "base/files.h"
#include "base/path_file.h"
#include "json/json_value.h"
#include "json/json_writer.h"
#include "registration/browser_presence.h"
#include "registration/flatpak_apps.h"
#include "registration/flatpak_wrapper.h"
#include "registration/manifest_files.h"
#include "registration/manifest_locations.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

// Where the host manifest copy (or, without one, the path file) says the host is.
std::optional<std::string> expected_host_path(const ConfigPaths& paths,
                                              const std::optional<std::string>& copy_text) {
  if (copy_text) {
    if (Result<NativeManifest> copy = read_native_manifest(*copy_text)) return copy->path;
  }
  return read_path_file(paths.host_exe_path_file());
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out + " ";
}

// Where a Chromium-family Flatpak's manifest differs from the copy's, but for its path.
std::optional<std::string> differs_from_copy(const Browser& browser, const std::string& file,
                                             const std::string& wrapper,
                                             const std::optional<std::string>& copy_text) {
  if (browser.family != BrowserFamily::kChromium || !copy_text) return std::nullopt;
  const Result<NativeManifest> copy = read_native_manifest(*copy_text);
  if (!copy) return std::nullopt;
  const std::string expected =
      chromium_manifest_text_for({.file = file, .wrapper = wrapper}, *copy, *copy_text);
  if (const Result<std::string> text = read_text_file(file); text && *text == expected) {
    return std::nullopt;
  }
  return file + " differs from the host manifest copy (its path, the wrapper, aside), and " +
         std::string(browser.name) + " reads this one";
}

// "granted", "not granted" or "unknown".
std::string_view permission_words(const Result<BusAccess>& access) {
  if (!access) return "unknown";
  return access->may_talk ? "granted" : "not granted";
}

}  // namespace

std::string_view browser_state_words(BrowserState state) {
  switch (state) {
    case BrowserState::kRegistered:
      return "registered";
    case BrowserState::kOutOfDate:
      return "out of date";
    case BrowserState::kNotRegistered:
      break;
  }
  return "not registered";
}

std::optional<std::string> flatpak_stale_detail(const Browser& browser, const std::string& file,
                                                const ConfigPaths& paths,
                                                const std::optional<std::string>& copy_text) {
  const std::optional<std::string> path = kestrovin_manifest_path(file, browser.family);
  if (!path || !paths.home()) return std::nullopt;
  const std::string wrapper = flatpak_wrapper_file(browser, *paths.home());
  const std::string name(browser.name);
  if (*path != wrapper) {
    return file + " names " + *path + ", not the wrapper " + wrapper + ": " + name +
           " cannot start a program outside its sandbox";
  }
  if (const std::optional<std::string> fault = program_path_fault(wrapper)) {
    return "the wrapper " + wrapper + " " + *fault + ": " + name + " cannot start the host";
  }
  const std::optional<std::string> started = flatpak_wrapper_host_at(wrapper);
  if (!started) return "the wrapper " + wrapper + " is not the one the tool writes";
  const std::optional<std::string> host = expected_host_path(paths, copy_text);
  if (host && *started != *host) {
    return "the wrapper " + wrapper + " starts " + *started + ", not the host " + *host + ": " +
           name + " would start the wrong program";
  }
  return differs_from_copy(browser, file, wrapper, copy_text);
}

BrowserState manifest_state(const Browser& browser, const std::string& file,
                            const ConfigPaths& paths, const std::optional<std::string>& copy_text) {
  const std::optional<std::string> path = kestrovin_manifest_path(file, browser.family);
  if (!path) return BrowserState::kNotRegistered;
  if (is_flatpak(browser)) {
    return flatpak_stale_detail(browser, file, paths, copy_text) ? BrowserState::kOutOfDate
                                                                 : BrowserState::kRegistered;
  }
  if (browser.family == BrowserFamily::kChromium) {
    if (!copy_text) return BrowserState::kRegistered;
    const Result<std::string> text = read_text_file(file);
    return text && *text == *copy_text ? BrowserState::kRegistered : BrowserState::kOutOfDate;
  }
  const std::optional<std::string> expected = expected_host_path(paths, copy_text);
  return !expected || *expected == *path ? BrowserState::kRegistered : BrowserState::kOutOfDate;
}

std::vector<BrowserStatus> browser_statuses(const ConfigPaths& paths, const Env& env,
                                            std::string_view system_root) {
  const Result<std::string> copy = read_text_file(paths.host_manifest_copy());
  const std::optional<std::string> copy_text = copy ? std::optional(*copy) : std::nullopt;
  std::vector<BrowserStatus> statuses;
  for (const Browser& browser : browser_table()) {
    BrowserStatus status{.browser = &browser,
                         .manifest = std::nullopt,
                         .installed = installed_browser_evidence(browser, paths, env, system_root),
                         .state = BrowserState::kNotRegistered,
                         .spawn_access = std::nullopt};
    if (is_flatpak(browser) && status.installed) {
      status.spawn_access = flatpak_bus_access(browser, env, system_root, kFlatpakServiceName);
    }
    if (const std::optional<std::string> dir = user_manifest_dir(browser, paths)) {
      status.manifest = manifest_file_in(*dir);
      status.state = manifest_state(browser, *status.manifest, paths, copy_text);
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

std::string browsers_text(const std::vector<BrowserStatus>& statuses) {
  std::size_t key_width = 0;
  for (const BrowserStatus& s : statuses)
    key_width = std::max(key_width, s.browser->key.view().size());
  std::string text;
  for (const BrowserStatus& s : statuses) {
    text += padded(s.browser->key, key_width) +
            padded(s.installed ? "installed" : "not installed", 13) +
            padded(browser_state_words(s.state), 14) + std::string(s.browser->name) + ": " +
            s.manifest.value_or("(no configuration base)");
    if (s.spawn_access) {
      text += " (flatpak-spawn permission: " + std::string(permission_words(*s.spawn_access)) + ")";
    }
    text += "\n";
  }
  return text;
}

std::string browsers_json(const std::vector<BrowserStatus>& statuses) {
  JsonArray list;
  for (const BrowserStatus& s : statuses) {
    JsonObjectBuilder browser;
    browser.set("key", JsonValue(std::string_view(s.browser->key)))
        .set("name", JsonValue(std::string_view(s.browser->name)))
        .set("family",
             JsonValue(s.browser->family == BrowserFamily::kFirefox ? "firefox" : "chromium"))
        .set("installed", JsonValue(s.installed.has_value()))
        .set("state", JsonValue(browser_state_words(s.state)))
        .set("manifest", s.manifest ? JsonValue(*s.manifest) : JsonValue());
    if (s.spawn_access) browser.set("permission", JsonValue(permission_words(*s.spawn_access)));
    list.push_back(std::move(browser).build());
  }
  JsonObjectBuilder document;
  document.set("browsers", JsonValue(std::move(list)));
  return to_json(std::move(document).build()) + "\n";
}

}  // namespace kestrovin
