#include "native_messaging/host_main.h"

namespace kestrovin {

int native_host_main() { return 0; }

}  // namespace kestrovin
