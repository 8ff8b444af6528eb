#pragma once

#include <array>
#include <span>
#include <string_view>

namespace kestrovin {

// Which manifest a browser reads: the Chromium family's lists extension origins
// ("allowed_origins"), Firefox's lists add-on ids ("allowed_extensions").
enum class BrowserFamily { kChromium, kFirefox };

// Whether the host's own registration writes a browser's manifest: the four browsers it
// always writes, or one that only the tool writes (and the host keeps up to date once it is
// there).
enum class Registration { kAlways, kByTheTool };

// A text of the table, held in the row itself: a table of pointers would be relocated by the
// loader at every start of the host (which links the table for its registration), writing a
// page of its own, where a table of characters is read-only data left untouched until used.
class RowText {
 public:
  static constexpr std::size_t kCapacity = 48;
  // REQUIRES: `text` is shorter than `kCapacity` (a longer one does not compile).
  consteval RowText(const char* text) {  // NOLINT: a literal stands for its text
    std::size_t i = 0;
    for (; text[i] != '\0'; ++i) {
      if (i + 1 >= kCapacity) throw "a text of the browser table is too long";
      chars_[i] = text[i];
    }
  }
  constexpr std::string_view view() const { return chars_; }
  constexpr operator std::string_view() const { return chars_; }  // NOLINT: reads as text
  constexpr bool empty() const { return chars_[0] == '\0'; }
  friend constexpr bool operator==(const RowText& a, std::string_view b) { return a.view() == b; }

 private:
  char chars_[kCapacity] = {};
};

// One browser the host, the tool and the doctor know: where it looks for the host manifest
// and how to tell that it is installed. Each directory below is one that the browser's own
// source or documentation names.
struct Browser {
  RowText key;   // what `--browser` takes, e.g. "chrome-beta"
  RowText name;  // e.g. "Google Chrome Beta"
  BrowserFamily family;
  Registration registration;
  // The browser's own directory: under the configuration base for the Chromium family
  // ("google-chrome-beta"), under HOME for Firefox (".mozilla"); for a Flatpak, under the
  // base and HOME its sandbox gives it (~/.var/app/<app id>/config, ~/.var/app/<app id>).
  // Its manifests are in its `manifest_subdir` ("NativeMessagingHosts",
  // "native-messaging-hosts").
  RowText profile_dir;
  RowText manifest_subdir;
  RowText system_dir;  // where an administrator installs manifests; "" for none
  RowText policy_dir;  // the administrator's policies; "" for none
  // For a browser installed as a Flatpak, its app id: it reads manifests only inside its
  // sandbox, in the app's own directory ~/.var/app/<app id>, and starts the host through a
  // wrapper there. "" for a browser installed on the system itself.
  RowText flatpak_id;
  RowText snap_name;  // "" when there is no snap of it
  // Its programs, as they are found on PATH or in /usr/bin; "" fills the rest.
  std::array<RowText, 2> programs;
  // Whether CHROME_CONFIG_HOME moves its directory (Brave's ignores it).
  bool follows_chrome_config_home;
  // The browser's own executable as its running processes name it ("chrome" for every
  // Google Chrome build), which the programs above start; "" where it is not known.
  RowText binary;
  // Whether a profile started with --user-data-dir=DIR reads its manifests from
  // DIR/NativeMessagingHosts (Brave's always come from its default directory).
  bool follows_user_data_dir;
};

// Every browser known, the four the host always writes first, in the order it writes them.
std::span<const Browser> browser_table();

// True when `browser` is a browser installed as a Flatpak (its `flatpak_id` is set).
constexpr bool is_flatpak(const Browser& browser) { return !browser.flatpak_id.empty(); }

// The browser whose key is `key`, or nullptr.
const Browser* find_browser(std::string_view key);

}  // namespace kestrovin
