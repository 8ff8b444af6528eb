#pragma once

namespace kestrovin {

// The program: ignores SIGPIPE, runs the host loop on standard input and output with the
// process environment, and gives the exit status (0 at the end of input; 1 after writing
// "kestrovin-native-host: {error}" to standard error when a response cannot be written or
// standard input cannot be read). The arguments a browser passes only name the caller in
// the request log, while that is on: Chromium's origin (`argv[1]`), or the add-on id
// Firefox passes after the manifest's path (`argv[2]`).
int native_host_main(int argc, char** argv);

}  // namespace kestrovin
