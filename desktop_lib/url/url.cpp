#include "url/url.h"

namespace kestrovin {

std::string Url::href() const { return {}; }
std::string Url::request_target() const { return {}; }
std::string Url::host_header() const { return {}; }
Result<Url> parse_url(std::string_view, const Url*) { return fail("not implemented yet"); }

}  // namespace kestrovin
