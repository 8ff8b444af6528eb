#include "registration/extension_ids.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"

namespace kestrovin {
namespace {

bool is_well_formed_origin(std::string_view origin) {
  return origin.size() == kExtensionOriginPrefix.size() + kExtensionIdLength + 1 &&
         origin.starts_with(kExtensionOriginPrefix) && origin.ends_with('/') &&
         is_extension_id(origin.substr(kExtensionOriginPrefix.size(), kExtensionIdLength));
}

}  // namespace

bool is_addon_id(std::string_view id) {
  static constexpr std::string_view kUuidGroups[] = {"xxxxxxxx", "xxxx", "xxxx", "xxxx",
                                                     "xxxxxxxxxxxx"};
  if (id.size() == 38 && id.front() == '{' && id.back() == '}') {
    std::size_t at = 1;
    for (const std::string_view group : kUuidGroups) {
      if (at != 1 && id[at++] != '-') return false;
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (hex_digit_value(id[at++]) < 0) return false;
      }
    }
    return true;
  }
  const auto is_name_char = [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
  };
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  const std::string_view name = id.substr(0, at);
  const std::string_view domain = id.substr(at + 1);
  return std::all_of(name.begin(), name.end(), is_name_char) &&
         std::all_of(domain.begin(), domain.end(), is_name_char);
}

bool is_extension_id(std::string_view id) {
  return id.size() == kExtensionIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string extension_origin(std::string_view id) {
  return std::string(kExtensionOriginPrefix) + std::string(id) + "/";
}

Result<void> validate_extension_id(std::string_view id) {
  if (!is_valid_utf8(id) || !is_extension_id(trim_white_space(id))) {
    return fail("Invalid Chromium extension id");
  }
  return {};
}

std::string_view id_kind(BrowserFamily family) {
  return family == BrowserFamily::kFirefox ? "Firefox add-on id" : "Chromium extension id";
}

Result<TypedId> typed_id(std::string_view given) {
  if (!is_valid_utf8(given)) return fail("the ID is not valid UTF-8");
  const std::string_view id = trim_white_space(given);
  if (is_extension_id(id)) return TypedId{std::string(id), BrowserFamily::kChromium};
  if (is_addon_id(id)) return TypedId{std::string(id), BrowserFamily::kFirefox};
  return fail("\"" + std::string(given) +
              "\" is neither a Chromium extension id (32 letters a-p) nor a Firefox add-on id "
              "(name@domain or {UUID})");
}

std::optional<std::string> origin_fault(std::string_view origin) {
  if (is_well_formed_origin(origin)) return std::nullopt;
  if (origin.starts_with(kExtensionOriginPrefix) &&
      is_extension_id(origin.substr(kExtensionOriginPrefix.size()))) {
    return "lacks the trailing \"/\"";
  }
  if (is_well_formed_origin(ascii_lower(origin))) return "has upper-case letters";
  return "is not chrome-extension://<32 letters a-p>/";
}

}  // namespace kestrovin
