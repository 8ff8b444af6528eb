#pragma once

namespace kestrovin {

// The program: ignores SIGPIPE, runs the host loop on standard input and output with the
// process environment, and gives the exit status (0 at the end of input; 1 after writing
// "kestrovin-native-host: {error}" to standard error when a response cannot be written or
// standard input cannot be read). `argv[1]`, the caller's origin as the browser passes it,
// only names the caller in the request log, while that is on.
int native_host_main(int argc, char** argv);

}  // namespace kestrovin
