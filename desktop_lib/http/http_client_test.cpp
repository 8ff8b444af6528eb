#include "http/http_client.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_bridge.h"

namespace kestrovin {
namespace {

using std::chrono::milliseconds;

constexpr HttpLimits kLimits{milliseconds(2000), milliseconds(3000), milliseconds(30000)};

// The whole description, and the one without the URL and what a redirect's location held.
TEST(HttpError, DescribesEachPartThatIsThere) {
  struct Case {
    HttpError error;
    std::string want;
    std::string want_without_addresses;
  };
  const Case cases[] = {
      {{HttpErrorKind::kConnectionFailed, "http://127.0.0.1:1/", "Connect error", ECONNREFUSED},
       "http://127.0.0.1:1/: Connection Failed: Connect error: Connection refused (os error 111)",
       "Connection Failed: Connect error: Connection refused (os error 111)"},
      {{HttpErrorKind::kTooManyRedirects, "http://h/", "reached max redirects (5)", std::nullopt},
       "http://h/: Too Many Redirects: reached max redirects (5)",
       "Too Many Redirects: reached max redirects (5)"},
      {{HttpErrorKind::kBadStatus, "http://h/", "", std::nullopt},
       "http://h/: Bad Status",
       "Bad Status"},
      {{HttpErrorKind::kBadUrl, std::nullopt, "no scheme", std::nullopt},
       "Bad URL: no scheme",
       "Bad URL: no scheme"},
      {{HttpErrorKind::kBadUrl, "http://h/?q", "invalid redirect location", std::nullopt,
        "unsupported URL scheme: s3cret"},
       "http://h/?q: Bad URL: invalid redirect location: unsupported URL scheme: s3cret",
       "Bad URL: invalid redirect location"},
      {{HttpErrorKind::kNetworkError, "http://h/", "Send error", EPIPE},
       "http://h/: Network Error: Send error: Broken pipe (os error 32)",
       "Network Error: Send error: Broken pipe (os error 32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.description(), c.want);
    EXPECT_EQ(c.error.description_without_addresses(), c.want_without_addresses);
  }
}

TEST(HttpClient, RefusesBeforeConnecting) {
  testing::FakeBridge server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  struct Case {
    HttpRequest request;
    std::string want_prefix;  // the URL parser's own words may follow
  };
  const Case cases[] = {
      {{HttpMethod::kGet, "http://[::1/", {}, std::nullopt}, "Bad URL: "},
      {{HttpMethod::kGet, "ftp://127.0.0.1/", {}, std::nullopt}, "Bad URL: "},
      {{HttpMethod::kPost, url, {{"X-A", "ok\t~"}, {"X-B", "bad\x7F"}}, "{}"},
       "Bad Header: invalid value for header X-B"},
      {{HttpMethod::kGet, url, {{"X-C", "caf\xC3\xA9"}}, std::nullopt},
       "Bad Header: invalid value for header X-C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.url);
    auto response = http_send(c.request, kLimits);
    ASSERT_FALSE(response.has_value());
    const std::string got = response.error().description();
    EXPECT_EQ(got.substr(0, c.want_prefix.size()), c.want_prefix) << got;
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
}  // namespace kestrovin
