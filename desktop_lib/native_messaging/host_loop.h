#pragma once

#include "base/env.h"
#include "base/result.h"
#include "native_messaging/frames.h"
#include "native_messaging/host_request.h"

namespace kestrovin {

// The conversation with the extension: reads frames from `reader` and writes one response
// to `out` for each frame it answers, in arrival order, until the input ends (success), the
// input cannot be read (the read's failure text, answered once with id 0 first) or the
// response to a decoded request cannot be written (that write's failure text). Frames that
// yield no request are answered with id 0; failing to write those is ignored.
[[nodiscard]] Result<void> run_host_loop(const Env& env, FrameReader& reader, ByteSink& out);

}  // namespace kestrovin
