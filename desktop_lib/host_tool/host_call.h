#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_paths.h"
#include "base/result.h"

namespace kestrovin {

// The origin `call` passes when no extension id is given.
inline constexpr std::string_view kDefaultCallOrigin =
    "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/";

// Whether printed responses show the bridge token that a "bridgeToken" request returns.
enum class TokenDisplay { kHidden, kShown };

struct CallOptions {
  std::optional<std::string> host;          // the host program; see `default_host_program`
  std::optional<std::string> extension_id;  // makes the origin passed to the host
  std::vector<std::string> requests;        // JSON texts, one frame each
  TokenDisplay token_display = TokenDisplay::kHidden;
};

// The frame texts for `requests`: a JSON object without "id" gets "id" set to its position
// (counting from 1); every other request is sent exactly as given. Failure: "request {n}
// is not JSON: {reader message}".
[[nodiscard]] Result<std::vector<std::string>> prepare_requests(
    const std::vector<std::string>& requests);

// Why a browser (or the extension) would refuse `text` as a response frame: more than
// 1,048,576 bytes, not JSON, not an object, no numeric "id" or no boolean "ok". Nullopt for
// an acceptable response.
std::optional<std::string> response_fault(std::string_view text);

// `text` with the value of a "token" member of its "data" object replaced by
// "[hidden: --show-token prints it]", so that a terminal or a log never holds the secret.
std::string hide_token(std::string_view text);

// The value of "native-host-exe.path", else "kestrovin-native-host" beside this program.
std::string default_host_program(const ConfigPaths& paths);

// Starts the host, sends each request and prints each response text on a line of `out`;
// problems (a refused frame, a host silent for a minute, cut short or ending badly) go to
// `err`.
// Gives 0 when every response was acceptable and the host ended with status 0, else 1.
int run_call(const ConfigPaths& paths, const CallOptions& options, std::ostream& out,
             std::ostream& err);

}  // namespace kestrovin
