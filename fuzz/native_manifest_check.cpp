// The manifest readers, which read the host's own manifest copy and the browsers' manifest
// files (Chromium's and Firefox's), whoever wrote them last.
#include <string>

#include "fuzz/checks.h"
#include "registration/native_manifest.h"

namespace kestrovin::fuzz {
namespace {

// A manifest read from `bytes` is written, and what is written reads back as the same.
template <class Manifest>
Result<void> check_round_trip(std::string_view bytes, Result<Manifest> (*read)(std::string_view),
                              std::string (*write)(const Manifest&)) {
  const Result<Manifest> manifest = read(bytes);
  if (!manifest) return {};
  const std::string text = write(*manifest);
  const Result<Manifest> again = read(text);
  if (!again) return fail("the written manifest is refused (" + again.error() + "): " + text);
  if (!(*again == *manifest)) return fail("the written manifest reads as another: " + text);
  return {};
}

}  // namespace

Result<void> check_native_manifest(std::string_view bytes) {
  KV_TRY(check_round_trip<NativeManifest>(bytes, read_native_manifest, native_manifest_text));
  return check_round_trip<FirefoxManifest>(bytes, read_firefox_manifest, firefox_manifest_text);
}

}  // namespace kestrovin::fuzz
