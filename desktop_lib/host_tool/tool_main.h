#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "base/env.h"

namespace kestrovin {

// The program with its seams passed in: `args` are the arguments after the program name.
// Gives the exit status: 0 success, 1 something needs fixing or failed, 2 a command line
// that was not understood.
int run_host_tool(std::span<const std::string_view> args, const Env& env, std::ostream& out,
                  std::ostream& err);

// `run_host_tool` on the process's arguments, environment and standard streams.
int host_tool_main(int argc, char** argv);

}  // namespace kestrovin
