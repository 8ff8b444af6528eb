#include "native_messaging/extension_registration.h"

namespace kestrovin {

Result<void> validate_extension_id(std::string_view) { return fail("not implemented yet"); }
Result<void> register_extension_origin(const Env&, std::string_view) {
  return fail("registerExtension is not implemented yet");
}
Result<JsonValue> register_extension_action(const Env&, const HostRequest&) {
  return fail("registerExtension is not implemented yet");
}

}  // namespace kestrovin
