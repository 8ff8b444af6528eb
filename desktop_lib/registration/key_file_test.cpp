#include "registration/key_file.h"

#include <gtest/gtest.h>

namespace kestrovin {
namespace {

TEST(KeyFile, ReadsGroupsAndKeysAsFlatpakWritesThem) {
  const Result<std::vector<KeyFileEntry>> entries = read_key_file(
      "# a comment\n"
      "\n"
      "[Application]\n"
      "name=org.chromium.Chromium\n"
      "  [Context]  \r\n"
      "sockets = x11;wayland;!session-bus;\r\n"
      "[Session Bus Policy]\n"
      "org.freedesktop.Flatpak=talk\n"
      "org.freedesktop.Flatpak=none\n"
      "\tempty=\n");
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(*entries, (std::vector<KeyFileEntry>{
                          {"Application", "name", "org.chromium.Chromium"},
                          {"Context", "sockets", "x11;wayland;!session-bus;"},
                          {"Session Bus Policy", "org.freedesktop.Flatpak", "talk"},
                          {"Session Bus Policy", "org.freedesktop.Flatpak", "none"},
                          {"Session Bus Policy", "empty", ""},
                      }));
  // A repeated key: the last one counts.
  EXPECT_EQ(key_file_value(*entries, "Session Bus Policy", "org.freedesktop.Flatpak"), "none");
  EXPECT_EQ(key_file_value(*entries, "Context", "name"), std::nullopt);
}

TEST(KeyFile, NamesTheLineItCannotRead) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"name=x\n", "line 1: a key before the first group"},
      {"[App]\nVersion\n", "line 2: neither a group, a key nor a comment"},
      {"[App]\n\n =157\n", "line 3: neither a group, a key nor a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::vector<KeyFileEntry>> entries = read_key_file(c.text);
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error(), c.error);
  }
}

}  // namespace
}  // namespace kestrovin
