#include "host_tool/browser_processes.h"

#include <gtest/gtest.h>

namespace kestrovin {
namespace {

using namespace std::string_literals;

TEST(LaunchedProfile, ReadsUserDataDirAsTheBrowsersDo) {
  struct Case {
    std::string name;
    std::string cmdline;
    std::string program;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {"arguments",
       "/usr/lib/chromium/chromium\0--user-data-dir=/p q\0--no-first-run\0"s,
       "chromium",
       {"/p q"}},
      {"the last switch wins, one dash or two",
       "chrome\0--user-data-dir=/a\0-user-data-dir=/b\0"s,
       "chrome",
       {"/b"}},
      {"a value after a space is no value", "chrome\0--user-data-dir\0/a\0"s, "chrome", {}},
      {"an empty value", "chrome\0--user-data-dir=\0"s, "chrome", {}},
      {"after --, no switch", "chrome\0--\0--user-data-dir=/a\0"s, "chrome", {}},
      {"a title: the value up to the next switch, then cut at each space",
       "/opt/google/chrome/chrome --type=renderer --user-data-dir=/a b https://x --lang=de\0\0\0"s,
       "chrome",
       {"/a b https://x", "/a b", "/a"}},
      {"a title without the switch", "/opt/brave.com/brave/brave --type=zygote\0"s, "brave", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<LaunchedProfile> launched = launched_profile(c.cmdline);
    ASSERT_TRUE(launched.has_value());
    EXPECT_EQ(launched->program, c.program);
    EXPECT_EQ(launched->user_data_dirs, c.dirs);
  }
  EXPECT_FALSE(launched_profile("").has_value());  // a kernel thread
}

}  // namespace
}  // namespace kestrovin
