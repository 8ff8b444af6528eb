// The URL parser, as the bridge exchange uses it: on the bridge URL it builds, and on a
// redirect's Location resolved against the URL that answered.
#include <string>

#include "fuzz/checks.h"
#include "url/url.h"

namespace kestrovin::fuzz {

Result<void> check_url(std::string_view bytes) {
  static const Url base = *parse_url("http://127.0.0.1:37421/a/b?q#f");
  for (const Url* against : {static_cast<const Url*>(nullptr), &base}) {
    const Result<Url> url = parse_url(bytes, against);
    if (!url) continue;
    const std::string href = url->href();
    const Result<Url> again = parse_url(href);
    if (!again) return fail("the serialised URL does not parse (" + again.error() + "): " + href);
    if (again->href() != href) {
      return fail("the serialised URL parses as another: " + href + " then " + again->href());
    }
  }
  return {};
}

}  // namespace kestrovin::fuzz
