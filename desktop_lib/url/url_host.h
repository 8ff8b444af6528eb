#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// Parses the host of an "http:" URL as the URL Standard's host parser does and returns its
// serialisation: a lower-case domain, a dotted-decimal IPv4 address, or "[" compressed IPv6
// "]". The input is percent-decoded first. Failure: a short reason, e.g. "invalid IPv4
// address". Hosts that need IDNA (non-ASCII after decoding, or an "xn--" label) fail, since
// international domain names are not supported.
// REQUIRES: `input` is not empty.
[[nodiscard]] Result<std::string> parse_url_host(std::string_view input);

}  // namespace kestrovin
