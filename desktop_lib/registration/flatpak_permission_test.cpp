#include "registration/flatpak_permission.h"

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace kestrovin {
namespace {

constexpr std::string_view kService = "org.freedesktop.Flatpak";

// Each layer in Flatpak's order, later ones winning, decides whether the app may talk to
// the session's Flatpak service, and the finding names the file that decided.
TEST(FlatpakPermission, MergesMetadataAndOverridesLaterWinning) {
  struct Case {
    std::string_view name;
    std::vector<PermissionFile> layers;
    BusAccess want;
  };
  const std::string grant = "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n";
  const std::string none = "[Session Bus Policy]\norg.freedesktop.Flatpak=none\n";
  const std::string metadata =
      "[Application]\nname=org.chromium.Chromium\n\n[Context]\n"
      "sockets=x11;wayland;\n\n[Session Bus Policy]\n"
      "org.freedesktop.Notifications=talk\n";
  const Case cases[] = {
      {"as Flathub ships it", {{"meta", metadata}}, {}},
      {"nothing at all", {}, {}},
      {"granted by the user", {{"meta", metadata}, {"user", grant}}, {true, "user", false}},
      {"granted in the metadata",
       {{"meta", metadata + "org.freedesktop.Flatpak=talk\n"}},
       {true, "meta", false}},
      {"own includes talk",
       {{"meta", metadata}, {"system", "[Session Bus Policy]\norg.freedesktop.Flatpak=own\n"}},
       {true, "system", false}},
      {"see is not enough",
       {{"meta", metadata}, {"user", "[Session Bus Policy]\norg.freedesktop.Flatpak=see\n"}},
       {false, "user", false}},
      {"taken away by the user",
       {{"meta", grant}, {"system", grant}, {"user", none}},
       {false, "user", false}},
      {"taken away, then granted for all apps",
       {{"meta", none}, {"global", grant}},
       {true, "global", false}},
      {"a wildcard over it",
       {{"meta", metadata}, {"user", "[Session Bus Policy]\norg.freedesktop.*=talk\n"}},
       {true, "user", false}},
      {"a wildcard over another name",
       {{"meta", metadata}, {"user", "[Session Bus Policy]\norg.freedesktop.Flatpak.*=talk\n"}},
       {}},
      {"the whole session bus",
       {{"meta", metadata}, {"user", "[Context]\nsockets=session-bus;\n"}},
       {true, "user", true}},
      {"the whole session bus taken away",
       {{"meta", "[Context]\nsockets=x11;session-bus;\n"},
        {"user", "[Context]\nsockets=!session-bus;\n"}},
       {false, "user", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<BusAccess> access = bus_access_in(c.layers, kService);
    ASSERT_TRUE(access.has_value()) << access.error();
    EXPECT_EQ(*access, c.want);
  }
}

TEST(FlatpakPermission, NamesAFileItCannotRead) {
  const std::vector<PermissionFile> layers = {{"/o/global", "[Session Bus Policy]\nx\n"}};
  const Result<BusAccess> access = bus_access_in(layers, kService);
  ASSERT_FALSE(access.has_value());
  EXPECT_EQ(access.error(), "/o/global: line 2: neither a group, a key nor a comment");
}

// The files themselves: the installed app's metadata (this user's installation first),
// then the system's overrides, then this user's, each for all apps before the app's own.
TEST(FlatpakPermission, ReadsTheFilesFlatpakReadsInItsOrder) {
  testing::TempDir tmp;
  const std::string user = tmp / "home/.local/share/flatpak";
  const std::string system = tmp / "root/var/lib/flatpak";
  const std::string id = "org.chromium.Chromium";
  for (const std::string& file :
       {user + "/app/" + id + "/current/active/metadata",
        system + "/app/" + id + "/current/active/metadata", system + "/overrides/global",
        system + "/overrides/" + id, user + "/overrides/global", user + "/overrides/" + id,
        user + "/overrides/com.google.Chrome"}) {
    testing::write_file(file, "[Context]\n");
  }
  const MapEnv env{{"HOME", tmp / "home"}};
  const Result<std::vector<PermissionFile>> files =
      flatpak_permission_files(*find_browser("chromium-flatpak"), env, tmp / "root");
  ASSERT_TRUE(files.has_value()) << files.error();
  std::vector<std::string> paths;
  for (const PermissionFile& file : *files) paths.push_back(file.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{user + "/app/" + id + "/current/active/metadata",
                                      system + "/overrides/global", system + "/overrides/" + id,
                                      user + "/overrides/global", user + "/overrides/" + id}));
  // Where flatpak keeps this user's installation, so do the overrides.
  const MapEnv moved{{"HOME", tmp / "home"}, {"FLATPAK_USER_DIR", tmp / "elsewhere"}};
  testing::write_file(tmp / "elsewhere/overrides/" + id,
                      "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n");
  const Result<BusAccess> access =
      flatpak_bus_access(*find_browser("chromium-flatpak"), moved, tmp / "root", kService);
  ASSERT_TRUE(access.has_value()) << access.error();
  EXPECT_EQ(access->decided_by, tmp / "elsewhere/overrides/" + id);
}

}  // namespace
}  // namespace kestrovin
