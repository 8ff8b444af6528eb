#include "host_tool/browser_status.h"

#include "base/files.h"
#include "base/path_file.h"
#include "json/json_value.h"
#include "json/json_writer.h"
#include "registration/browser_presence.h"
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

BrowserState manifest_state(const Browser& browser, const std::string& file,
                            const ConfigPaths& paths, const std::optional<std::string>& copy_text) {
  const std::optional<std::string> path = kestrovin_manifest_path(file, browser.family);
  if (!path) return BrowserState::kNotRegistered;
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
                         .state = BrowserState::kNotRegistered};
    if (const std::optional<std::string> dir = user_manifest_dir(browser, paths)) {
      status.manifest = manifest_file_in(*dir);
      status.state = manifest_state(browser, *status.manifest, paths, copy_text);
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

std::string browsers_text(const std::vector<BrowserStatus>& statuses) {
  std::string text;
  for (const BrowserStatus& s : statuses) {
    text += padded(s.browser->key, 18) + padded(s.installed ? "installed" : "not installed", 13) +
            padded(browser_state_words(s.state), 14) + std::string(s.browser->name) + ": " +
            s.manifest.value_or("(no configuration base)") + "\n";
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
    list.push_back(std::move(browser).build());
  }
  JsonObjectBuilder document;
  document.set("browsers", JsonValue(std::move(list)));
  return to_json(std::move(document).build()) + "\n";
}

}  // namespace kestrovin
