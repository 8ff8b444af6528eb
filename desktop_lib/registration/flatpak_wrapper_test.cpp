#include "registration/flatpak_wrapper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_status.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

TEST(FlatpakWrapper, StartsTheHostOutsideTheSandboxFromItsRoot) {
  EXPECT_EQ(flatpak_wrapper_text("/usr/bin/kestrovin-native-host"),
            "#!/bin/sh\n"
            "# Written by kestrovin-host-tool. The browser in this Flatpak starts it in place of "
            "the\n"
            "# Kestrovin native host, which the session's Flatpak service then starts outside "
            "the\n"
            "# sandbox; the browser needs permission to talk to org.freedesktop.Flatpak for "
            "that.\n"
            "exec flatpak-spawn --host --watch-bus --directory=/ "
            "'/usr/bin/kestrovin-native-host' \"$@\"\n");
}

// Whatever the path holds, the shell gets it as one word, and the tool reads it back.
TEST(FlatpakWrapper, QuotesAnyHostPathAndReadsItBack) {
  struct Case {
    std::string_view host;
    std::string_view word;
  };
  const Case cases[] = {
      {"/opt/kv/host", "'/opt/kv/host'"},
      {"/opt/it's here/host", "'/opt/it'\\''s here/host'"},
      {"/opt/$HOME `x` \"q\"\n\\/host", "'/opt/$HOME `x` \"q\"\n\\/host'"},
      {"/''", "'/'\\'''\\'''"},
      {"/\xFF\xFE", "'/\xFF\xFE'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string text = flatpak_wrapper_text(c.host);
    EXPECT_TRUE(text.ends_with(" " + std::string(c.word) + " \"$@\"\n")) << text;
    EXPECT_EQ(flatpak_wrapper_host(text), std::string(c.host));
  }
}

// Only the tool's own text is a Kestrovin wrapper: unregistering removes nothing else.
TEST(FlatpakWrapper, TakesNothingElseForOne) {
  std::string unquoted = flatpak_wrapper_text("/opt/kv/host");
  unquoted.replace(unquoted.find("'/opt/kv/host'"), 14, "/opt/kv/host");
  const std::string wrapper = flatpak_wrapper_text("/opt/kv/host");
  for (const std::string& other : {
           std::string("#!/bin/sh\nexec flatpak-spawn --host /opt/kv/host \"$@\"\n"),
           wrapper.substr(0, wrapper.size() - 1),
           wrapper + "\n",
           unquoted,
           std::string(),
       }) {
    SCOPED_TRACE(other);
    EXPECT_EQ(flatpak_wrapper_host(other), std::nullopt);
  }
}

TEST(FlatpakWrapper, IsInstalledExecutableWithItsDirectories) {
  testing::TempDir tmp;
  const std::string file = tmp / "home/.var/app/org.chromium.Chromium/data/kestrovin/host";
  ASSERT_TRUE(install_flatpak_wrapper(file, "/opt/kv/host").has_value());
  EXPECT_EQ(permission_bits(file), 0755u);
  EXPECT_EQ(flatpak_wrapper_host_at(file), "/opt/kv/host");
  EXPECT_EQ(flatpak_wrapper_host_at(tmp / "nothing"), std::nullopt);
}

}  // namespace
}  // namespace kestrovin
