// The manifest reader, which reads the host's own manifest copy and the browsers' manifest
// files, whoever wrote them last.
#include <string>

#include "fuzz/checks.h"
#include "registration/native_manifest.h"

namespace kestrovin::fuzz {

Result<void> check_native_manifest(std::string_view bytes) {
  const Result<NativeManifest> manifest = read_native_manifest(bytes);
  if (!manifest) return {};
  const std::string text = native_manifest_text(*manifest);
  const Result<NativeManifest> again = read_native_manifest(text);
  if (!again) return fail("the written manifest is refused (" + again.error() + "): " + text);
  if (!(*again == *manifest)) return fail("the written manifest reads as another: " + text);
  return {};
}

}  // namespace kestrovin::fuzz
