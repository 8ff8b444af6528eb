#include "url/url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "testing/conformance_data.h"

namespace kestrovin {
namespace {

using Parts = std::map<std::string, std::string>;

// The parts of a URL under the names the conformance data uses.
Parts parts_of(const Url& url) {
  return {
      {"href", url.href()},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host_header()},
      {"hostname", url.host},
      {"port", url.port ? std::to_string(*url.port) : ""},
      {"pathname", url.path},
      {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
      {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
  };
}

struct WptCase {
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  Parts want;  // only the parts the case gives
};

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool starts_with_http(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  return text.starts_with("http:");
}

bool needs_idna(std::string_view input) {
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  std::string lower(input);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("xn--") != std::string::npos;
}

std::optional<WptCase> to_case(const JsonValue& entry) {
  if (!entry.is_object()) return std::nullopt;  // a comment line
  WptCase c;
  c.input = entry.find("input")->as_string();
  if (const JsonValue* base = entry.find("base"); base && base->is_string()) {
    c.base = base->as_string();
  }
  if (const JsonValue* failure = entry.find("failure")) c.failure = failure->as_bool();
  for (const char* key :
       {"href", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"}) {
    if (const JsonValue* v = entry.find(key)) c.want[key] = v->as_string();
  }
  const JsonValue* protocol = entry.find("protocol");
  const bool selected = c.failure
                            ? starts_with_http(c.input) || (c.base && starts_with_http(*c.base))
                            : protocol && protocol->as_string() == "http:";
  if (!selected || needs_idna(c.input)) return std::nullopt;
  return c;
}

std::vector<WptCase> load_http_cases(const std::string& path) {
  Result<JsonValue> data = parse_json(read_whole_file(path));
  EXPECT_TRUE(data.has_value()) << path << ": " << data.error();
  std::vector<WptCase> cases;
  if (!data) return cases;
  for (const JsonValue& entry : data->as_array()) {
    if (std::optional<WptCase> c = to_case(entry)) cases.push_back(std::move(*c));
  }
  return cases;
}

TEST(UrlParser, PassesTheWebPlatformConformanceCasesForHttp) {
  const std::optional<std::filesystem::path> data =
      testing::conformance_data("wpt-url/urltestdata.json");
  if (!data) return;
  const std::vector<WptCase> cases = load_http_cases(data->string());
  std::size_t failures = 0;
  for (const WptCase& c : cases) failures += c.failure ? 1 : 0;
  ASSERT_EQ(cases.size(), 358u);
  ASSERT_EQ(failures, 172u);

  for (const WptCase& c : cases) {
    SCOPED_TRACE("input <" + c.input + "> base <" + c.base.value_or("(none)") + ">");
    // A base with another scheme plays no part in resolving an "http:" input.
    std::optional<Url> base;
    if (c.base) {
      if (Result<Url> b = parse_url(*c.base)) base = std::move(*b);
    }
    Result<Url> url = parse_url(c.input, base ? &*base : nullptr);
    if (c.failure) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << url.error();
      continue;
    }
    Parts got = parts_of(*url);
    std::erase_if(got, [&](const auto& part) { return !c.want.contains(part.first); });
    EXPECT_EQ(got, c.want);
  }
}

TEST(UrlParser, RoundTripsTheBridgeStatusUrl) {
  const Result<Url> url = parse_url("http://127.0.0.1:37421/status");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->href(), "http://127.0.0.1:37421/status");
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port_or_default(), 37421);
  EXPECT_EQ(url->request_target(), "/status");
  EXPECT_EQ(url->host_header(), "127.0.0.1:37421");
}

TEST(UrlParser, NormalisesWhatTheRequestLineCarries) {
  struct Case {
    std::string_view in;
    std::string_view href;
    std::string_view target;
  };
  const Case cases[] = {
      {"http://127.0.0.1:37421/a/./b/../c", "http://127.0.0.1:37421/a/c", "/a/c"},
      {"http://127.0.0.1:37421/a/%2E/b/%2e%2E/c", "http://127.0.0.1:37421/a/c", "/a/c"},
      {"http://127.0.0.1:37421/x y\"^{}?q=a b\"'",
       "http://127.0.0.1:37421/x%20y%22%5E%7B%7D?q=a%20b%22%27",
       "/x%20y%22%5E%7B%7D?q=a%20b%22%27"},
      {"http://127.0.0.1:37421/status#frag", "http://127.0.0.1:37421/status#frag", "/status"},
      {"http://127.0.0.1:37421\\a\\b", "http://127.0.0.1:37421/a/b", "/a/b"},
      {" \thttp://127.0.0.1:37421/st\na\rtus\n", "http://127.0.0.1:37421/status", "/status"},
      {"http://127.0.0.1:37421/caf\xC3\xA9", "http://127.0.0.1:37421/caf%C3%A9", "/caf%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> url = parse_url(c.in);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->request_target(), c.target);
  }
}

TEST(UrlParser, HostHeaderLeavesOutOnlyTheDefaultPort) {
  struct Case {
    std::string_view in;
    std::string_view host_header;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:40000/status", "127.0.0.1:40000", 40000},
      {"http://127.0.0.1:80/status", "127.0.0.1", 80},
      {"http://127.0.0.1/status", "127.0.0.1", 80},
      {"http://LocalHost:00081/", "localhost:81", 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> url = parse_url(c.in);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->host_header(), c.host_header);
    EXPECT_EQ(url->port_or_default(), c.port);
  }
}

// The dotted decimal form is taken as it is; whatever differs from it in the least goes the
// general way.
TEST(UrlParser, ReadsIpv4AddressesNearTheirWrittenForm) {
  struct Case {
    std::string_view in;
    std::string_view host;  // empty: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1/", "127.0.0.1"},
      {"http://0.0.0.0/", "0.0.0.0"},
      {"http://255.255.255.255/", "255.255.255.255"},
      {"http://256.0.0.1/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://127.0.0.01/", "127.0.0.1"},
      {"http://0127.0.0.1/", "87.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://1234.0.0.1/", ""},
      {"http://127.0.0.0x1/", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> url = parse_url(c.in);
    EXPECT_EQ(url ? url->host : std::string(), c.host);
  }
}

TEST(UrlParser, ResolvesRedirectLocationsAgainstTheCurrentUrl) {
  const Result<Url> base = parse_url("http://127.0.0.1:37421/extension/focus?x=1#top");
  ASSERT_TRUE(base.has_value()) << base.error();
  struct Case {
    std::string_view location;
    std::string_view href;
  };
  const Case cases[] = {
      {"/status", "http://127.0.0.1:37421/status"},
      {"other", "http://127.0.0.1:37421/extension/other"},
      {"../up", "http://127.0.0.1:37421/up"},
      {"//localhost:8080/x", "http://localhost:8080/x"},
      {"?y=2", "http://127.0.0.1:37421/extension/focus?y=2"},
      {"#end", "http://127.0.0.1:37421/extension/focus?x=1#end"},
      {"", "http://127.0.0.1:37421/extension/focus?x=1"},
      {"http:status", "http://127.0.0.1:37421/extension/status"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const Result<Url> url = parse_url(c.location, &*base);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlParser, FailsWithAShortReason) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:37421status", "invalid port number"},
      {"http://127.0.0.1:65536/", "invalid port number"},
      {"https://127.0.0.1/status", "unsupported URL scheme: https"},
      {"/status", "relative URL without a base"},
      {"http://user@/status", "empty host"},
      {"http:///", "empty host"},
      {"http://a b/", "invalid domain character"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://caf%C3%A9.example/", "international domain names are not supported"},
      {"http://xn--caf-dma.example/", "international domain names are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> url = parse_url(c.in);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

}  // namespace
}  // namespace kestrovin
