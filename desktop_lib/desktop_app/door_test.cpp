#include "desktop_app/door.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge/bridge_config.h"
#include "desktop_app/token_check.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(CheckHostHeader, AdmitsOnlyTheLoopbackNamesWithTheConnectionsPort) {
  struct Case {
    std::optional<std::string_view> host;
    std::string_view error;  // "" when admitted
  };
  const Case cases[] = {
      {"127.0.0.1:37421", ""},
      {"localhost:37421", ""},
      {"LocalHost:37421", ""},
      {" \t127.0.0.1:37421 ", ""},
      {std::nullopt, "the request has no Host header"},
      {"", "the Host header names \"\", not 127.0.0.1:37421 or localhost:37421"},
      {"127.0.0.1", "the Host header names \"127.0.0.1\", not 127.0.0.1:37421 or localhost:37421"},
      {"127.0.0.1:80",
       "the Host header names \"127.0.0.1:80\", not 127.0.0.1:37421 or "
       "localhost:37421"},
      {"127.0.0.1:037421",
       "the Host header names \"127.0.0.1:037421\", not 127.0.0.1:37421 or "
       "localhost:37421"},
      // A DNS name a web page has rebound to 127.0.0.1, and other spellings of loopback.
      {"rebound.example:37421",
       "the Host header names \"rebound.example:37421\", not "
       "127.0.0.1:37421 or localhost:37421"},
      {"localhost.:37421",
       "the Host header names \"localhost.:37421\", not 127.0.0.1:37421 or "
       "localhost:37421"},
      {"[::1]:37421",
       "the Host header names \"[::1]:37421\", not 127.0.0.1:37421 or "
       "localhost:37421"},
      {"127.1:37421",
       "the Host header names \"127.1:37421\", not 127.0.0.1:37421 or "
       "localhost:37421"},
      {"evil\n127.0.0.1:37421",
       "the Host header names \"evil\\x0A127.0.0.1:37421\", not "
       "127.0.0.1:37421 or localhost:37421"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host.value_or("(absent)")));
    const std::expected<void, Refused> checked = check_host_header(c.host, 37421);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().reason;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().refusal, Refusal::kHost);
    EXPECT_EQ(checked.error().reason, c.error);
  }
}

TEST(CheckBearerToken, AdmitsTheStoredTokenAsTheHostSendsIt) {
  TempDir tmp;
  const MapEnv env{{"XDG_CONFIG_HOME", tmp / "cfg"}};
  const std::string token = load_or_create_token(ConfigPaths(env));
  struct Case {
    std::optional<std::string> authorization;
    std::string_view error;  // "" when admitted
  };
  const Case cases[] = {
      {"Bearer " + token, ""},
      {"  Bearer " + token + "\t", ""},
      {std::nullopt, "the request has no Authorization header"},
      {"", "the Authorization header holds no bearer token"},
      {"Basic " + token, "the Authorization header holds no bearer token"},
      {token, "the Authorization header holds no bearer token"},
      {"Bearer ", "the Authorization header holds no bearer token"},
      {"Bearer  " + token, "the bearer token is not the stored one"},
      {"Bearer " + token.substr(0, 43), "the bearer token is not the stored one"},
      {"Bearer " + token + "A", "the bearer token is not the stored one"},
      {"Bearer " + token.substr(0, 43) + "!", "the bearer token is not the stored one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization.value_or("(absent)"));
    const std::optional<std::string_view> value =
        c.authorization ? std::optional<std::string_view>(*c.authorization) : std::nullopt;
    const Result<void> checked = check_bearer_token(value, env);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(CheckBearerToken, ReadsTheFileAtEachCheckAndNeverMakesIt) {
  TempDir tmp;
  const MapEnv env{{"XDG_CONFIG_HOME", tmp / "cfg"}};
  const std::string file = tmp / "cfg/kestrovin/bridge-token";
  const Result<void> none = check_bearer_token("Bearer x", env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no token is stored in " + file);
  EXPECT_FALSE(std::filesystem::exists(tmp / "cfg"));

  write_file(file, "first\n");
  EXPECT_TRUE(check_bearer_token("Bearer first", env));
  write_file(file, "second");
  EXPECT_FALSE(check_bearer_token("Bearer first", env));
  EXPECT_TRUE(check_bearer_token("Bearer second", env));
  write_file(file, " \n");
  EXPECT_EQ(check_bearer_token("Bearer x", env).error(), "no token is stored in " + file);
}

}  // namespace
}  // namespace kestrovin
