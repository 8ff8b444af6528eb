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

}  // namespace
}  // namespace kestrovin
