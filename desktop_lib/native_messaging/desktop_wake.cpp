#include "native_messaging/desktop_wake.h"

namespace kestrovin {

Result<JsonValue> wake_desktop(const Env&) { return fail("wakeDesktop is not implemented yet"); }

}  // namespace kestrovin
