#include "registration/manifest_locations.h"

#include <gtest/gtest.h>

#include "base/config_paths.h"

namespace kestrovin {
namespace {

TEST(RegistrationPaths, LieUnderTheConfigurationBaseInBrowserOrder) {
  const MapEnv home_only{{"HOME", "/home/u"}};
  EXPECT_EQ(linux_native_host_registration_paths(*ConfigPaths(home_only).base()),
            (std::vector<std::string>{
                "/home/u/.config/google-chrome/NativeMessagingHosts/com.kestrovin.bridge.json",
                "/home/u/.config/chromium/NativeMessagingHosts/com.kestrovin.bridge.json",
                "/home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/"
                "com.kestrovin.bridge.json",
                "/home/u/.config/microsoft-edge/NativeMessagingHosts/com.kestrovin.bridge.json",
            }));
  const MapEnv both{{"XDG_CONFIG_HOME", "/x/cfg/"}, {"HOME", "/home/u"}};
  EXPECT_EQ(linux_native_host_registration_paths(*ConfigPaths(both).base()),
            (std::vector<std::string>{
                "/x/cfg/google-chrome/NativeMessagingHosts/com.kestrovin.bridge.json",
                "/x/cfg/chromium/NativeMessagingHosts/com.kestrovin.bridge.json",
                "/x/cfg/BraveSoftware/Brave-Browser/NativeMessagingHosts/"
                "com.kestrovin.bridge.json",
                "/x/cfg/microsoft-edge/NativeMessagingHosts/com.kestrovin.bridge.json",
            }));
}

// A Flatpak reads manifests in its own directory under HOME, whatever XDG_CONFIG_HOME says
// outside its sandbox, and names the wrapper there.
TEST(RegistrationPaths, AFlatpaksLieInItsOwnDirectory) {
  struct Case {
    std::string_view key;
    std::string_view file;
  };
  const Case cases[] = {
      {"chrome-flatpak",
       "/home/u/.var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts"},
      {"chromium-flatpak",
       "/home/u/.var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts"},
      {"brave-flatpak",
       "/home/u/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/"
       "NativeMessagingHosts"},
      {"edge-flatpak",
       "/home/u/.var/app/com.microsoft.Edge/config/microsoft-edge/NativeMessagingHosts"},
      {"vivaldi-flatpak",
       "/home/u/.var/app/com.vivaldi.Vivaldi/config/vivaldi/NativeMessagingHosts"},
      {"ungoogled-chromium-flatpak",
       "/home/u/.var/app/io.github.ungoogled_software.ungoogled_chromium/config/chromium/"
       "NativeMessagingHosts"},
      {"firefox-flatpak", "/home/u/.var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts"},
  };
  const MapEnv env{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Browser& browser = *find_browser(c.key);
    const std::string app = "/home/u/.var/app/" + std::string(browser.flatpak_id);
    EXPECT_EQ(user_manifest_target(browser, ConfigPaths(env)),
              (ManifestTarget{.file = std::string(c.file) + "/com.kestrovin.bridge.json",
                              .wrapper = app + "/data/kestrovin/kestrovin-native-host"}));
    EXPECT_EQ(system_manifest_file(browser, ""), std::nullopt);
  }
  EXPECT_EQ(user_manifest_target(*find_browser("firefox-flatpak"),
                                 ConfigPaths(MapEnv{{"XDG_CONFIG_HOME", "/x/cfg"}})),
            std::nullopt);
}

}  // namespace
}  // namespace kestrovin
