#include "native_messaging/native_manifest.h"

namespace kestrovin {

Result<NativeManifest> read_native_manifest(std::string_view) {
  return fail("not implemented yet");
}

}  // namespace kestrovin
