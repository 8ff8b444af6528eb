#pragma once

#include <span>
#include <string>

#include "base/result.h"

namespace kestrovin {

// Starts `program` with the arguments `args` (argv[0] is `program` itself) and releases it at
// once: it is never waited for, signalled or collected. A `program` without "/" is looked up
// along PATH; one with "/" is taken as it is (relative to the working directory). The child
// gets /dev/null on standard input (read), output and error (write), SIGPIPE and SIGCHLD at
// their default actions, no blocked signals, and this process's environment, working
// directory and process group.
//
// So that a child which exits before this process does not stay behind as a zombie, SIGCHLD
// is ignored in this process from the first launch on: the kernel reaps such children, and
// wait() in this process no longer reports them.
//
// Fails with the system error's "{} (os error {})" text when the program cannot be started
// (ENOENT for a missing program, EACCES for a directory or a file without execute
// permission), or with "nul byte found in provided data" when `program` or an argument
// contains a NUL character.
[[nodiscard]] Result<void> launch_detached(const std::string& program,
                                           std::span<const std::string> args);

}  // namespace kestrovin
