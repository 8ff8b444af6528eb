#include "native_messaging/native_manifest.h"

namespace kestrovin {

std::string native_manifest_text(const NativeManifest&) { return {}; }

}  // namespace kestrovin
