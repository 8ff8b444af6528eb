#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "native_messaging/frames.h"
#include "native_messaging/host_context.h"
#include "native_messaging/host_request.h"

namespace kestrovin {

// One answered frame, as the loop reports it once the response has been written (or has
// failed to be). The response still holds the handler's outcome.
struct AnsweredFrame {
  const HostResponse& response;  // id 0 for a frame that yielded no request
  // The request's action as the host names it; "" for one the host does not know (its name
  // is then the extension's own text); nullopt for a frame that yielded no request.
  std::optional<std::string_view> action;
  std::chrono::steady_clock::duration took;  // from the frame read to the response written
  // The error sent in the response's place when its text was too large for a frame; empty
  // when the response went out as it is.
  std::string_view refusal = {};
};

// Told about every frame the loop answers, for a record of the conversation.
class LoopObserver {
 public:
  virtual ~LoopObserver() = default;
  virtual void answered(const AnsweredFrame& frame) = 0;
};

// The conversation with the extension, each request served as the host's `context` locates
// its files and the bridge: reads frames from `reader` and writes one response
// to `out` for each frame it answers, in arrival order, until the input ends (success), the
// input cannot be read (the read's failure text, answered once with id 0 first) or the
// response to a decoded request cannot be written (that write's failure text). Frames that
// yield no request are answered with id 0; failing to write those is ignored. Each answer
// is reported to `observer` when one is given; without one, nothing is timed.
[[nodiscard]] Result<void> run_host_loop(const HostContext& context, FrameReader& reader,
                                         ByteSink& out, LoopObserver* observer = nullptr);

}  // namespace kestrovin
