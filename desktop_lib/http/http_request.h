#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "url/url.h"

namespace kestrovin {

enum class HttpMethod { kGet, kPost };

struct HttpHeader {
  std::string name;
  std::string value;
};

// One request as the caller asks for it. The client adds Host, User-Agent and Accept
// before `headers`, and Content-Length after them when there is a body.
struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;                  // an absolute "http:" URL
  std::vector<HttpHeader> headers;  // sent in this order
  std::optional<std::string> body;  // nullopt: no body and no Content-Length
};

// The product token the client sends as User-Agent: the host's name and the project's
// major and minor version.
inline constexpr std::string_view kUserAgent = "kestrovin-native-host/" KV_VERSION_MAJOR_MINOR;

// True when `value` holds only tab and the printable ASCII characters (space to tilde):
// anything else could end the header line early or be read differently by the peer.
bool is_valid_header_value(std::string_view value);

// The bytes of `request` on the wire, addressed to `url` (its request target and Host):
// request line, Host, User-Agent, Accept, the request's headers, Content-Length (only with
// a body), an empty line, the body. REQUIRES: header values pass `is_valid_header_value`.
std::string format_request(const HttpRequest& request, const Url& url);

}  // namespace kestrovin
