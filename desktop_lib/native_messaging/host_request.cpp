#include "native_messaging/host_request.h"

namespace kestrovin {

Result<HostRequest> decode_host_request(JsonValue) { return fail("not implemented yet"); }

}  // namespace kestrovin
