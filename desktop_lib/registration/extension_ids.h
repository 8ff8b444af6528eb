#pragma once

// What the extensions that may start the host are called: a Chromium extension's id and the
// origin made of it, and a Firefox add-on's id. Syntax only: nothing here reads a file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "registration/browser_table.h"

namespace kestrovin {

// An extension's origin is this prefix, its id and "/".
inline constexpr std::string_view kExtensionOriginPrefix = "chrome-extension://";
inline constexpr std::size_t kExtensionIdLength = 32;

// True when `id` is a Chromium extension id as it stands: 32 letters "a" to "p".
bool is_extension_id(std::string_view id);

// True when `id` is a Firefox add-on id as it stands: a braced UUID ("{8-4-4-4-12 hex
// digits}") or a name like an e-mail address ("name@domain": letters, digits, "-", "." and
// "_", with a non-empty domain), the two forms Firefox accepts.
bool is_addon_id(std::string_view id);

// The origin of the extension `id`: `kExtensionOriginPrefix`, `id` and "/".
std::string extension_origin(std::string_view id);

// Success when `id`, trimmed of white space, is 32 letters "a" to "p"; else
// "Invalid Chromium extension id".
[[nodiscard]] Result<void> validate_extension_id(std::string_view id);

// What an id of `family` is called: "Chromium extension id", "Firefox add-on id".
std::string_view id_kind(BrowserFamily family);

// An id as registration takes it: trimmed of white space, and the family its form picks.
struct TypedId {
  std::string id;
  BrowserFamily family;
};
// Failure: "the ID is not valid UTF-8", or "\"{given}\" is neither a Chromium extension id
// (32 letters a-p) nor a Firefox add-on id (name@domain or {UUID})".
[[nodiscard]] Result<TypedId> typed_id(std::string_view given);

// Why browsers would refuse `origin` as an allowed origin ("lacks the trailing \"/\"", "has
// upper-case letters", "is not chrome-extension://<32 letters a-p>/"), or nullopt when it is
// "chrome-extension://", 32 letters "a" to "p" and "/".
std::optional<std::string> origin_fault(std::string_view origin);

}  // namespace kestrovin
