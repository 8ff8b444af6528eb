#include "native_messaging/host_main.h"

// Browsers pass the caller's origin (and may pass more) as arguments; the host takes no
// options, and the origin only names the caller in the request log.
int main(int argc, char** argv) { return kestrovin::native_host_main(argc, argv); }
