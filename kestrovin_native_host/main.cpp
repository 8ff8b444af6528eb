#include "native_messaging/host_main.h"

// Browsers pass the caller's origin (and may pass more) as arguments; the host takes no
// options, so the arguments are ignored.
int main() { return kestrovin::native_host_main(); }
