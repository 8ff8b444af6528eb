#include "native_messaging/host_loop.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/bridge_config.h"
#include "native_messaging/bridge_exchange.h"
#include "native_messaging/desktop_wake.h"
#include "registration/extension_registration.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

// A handler may take what it needs out of the request: the loop is done with it.
using Handler = RequestResult<ResponseData> (*)(const HostContext&, HostRequest&);

struct Action {
  std::string_view name;
  Handler handler;
};

RequestResult<ResponseData> ping(const HostContext& host, HostRequest&) {
  JsonObjectBuilder object;
  object.set("bridgePort", JsonValue(std::uint64_t{host.bridge_port}))
      .set("host", JsonValue(kHostName));
  return std::move(object).build();
}

RequestResult<ResponseData> bridge_token(const HostContext& host, HostRequest&) {
  JsonObjectBuilder object;
  object.set("token", JsonValue(load_or_create_token(host.paths)));
  return std::move(object).build();
}

RequestResult<ResponseData> wake(const HostContext& host, HostRequest&) {
  return wake_desktop(host);
}

// The body, often the largest part of a request, moves on to the bridge uncopied.
RequestResult<ResponseData> relay(const HostContext& host, HostRequest& request) {
  return relay_bridge_request(host.bridge_port, std::move(request));
}

RequestResult<ResponseData> register_extension(const HostContext& host, HostRequest& request) {
  KV_TRY(register_extension_origin(host.paths, request.extension_id.value_or("")));
  JsonObjectBuilder data;
  data.set("registered", JsonValue(true));
  return std::move(data).build();
}

// Names are compared whole and case-sensitively; nothing is trimmed.
constexpr std::array<Action, 5> kActions = {{
    {"ping", ping},
    {"bridgeToken", bridge_token},
    {"bridge", relay},
    {"wakeDesktop", wake},
    {"registerExtension", register_extension},
}};

const Action* find_action(std::string_view name) {
  for (const Action& action : kActions) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

using Clock = std::chrono::steady_clock;

// Writes `response` and reports it to the observer, if there is one. Gives the write's
// outcome.
Result<void> write_and_report(ByteSink& out, const HostResponse& response, LoopObserver* observer,
                              std::optional<std::string_view> action, Clock::time_point started) {
  std::string refusal;
  Result<void> written = write_message(out, response, observer ? &refusal : nullptr);
  if (observer) {
    observer->answered({.response = response,
                        .action = action,
                        .took = Clock::now() - started,
                        .refusal = refusal});
  }
  return written;
}

// Answers a frame that yielded no request. The id is 0 whatever the frame held, and a
// failed write is not fatal: only answers to real requests end the conversation.
void answer_without_request(ByteSink& out, RequestError error, LoopObserver* observer,
                            Clock::time_point started) {
  const HostResponse response{.id = 0, .result = std::unexpected(std::move(error))};
  static_cast<void>(write_and_report(out, response, observer, std::nullopt, started));
}

// The response to `request`, which the handler may leave emptied.
HostResponse answer(const HostContext& host, const Action* action, HostRequest& request) {
  const std::uint64_t id = request.id;
  // The name is the extension's own text: the log is not told it.
  if (!action) return {.id = id, .result = fail_with_data("unknown action: ", request.action)};
  return {.id = id, .result = action->handler(host, request)};
}

}  // namespace

Result<void> run_host_loop(const HostContext& context, FrameReader& reader, ByteSink& out,
                           LoopObserver* observer) {
  for (;;) {
    Result<std::optional<JsonValue>> message = reader.read_message();
    // Without an observer, no clock is read.
    const Clock::time_point started = observer ? Clock::now() : Clock::time_point();
    if (!message) {
      answer_without_request(out, message.error(), observer, started);
      // An input that cannot be read would fail the same way for ever.
      if (reader.input_failed()) return fail(std::move(message.error()));
      continue;
    }
    // The input has ended: the extension has disconnected.
    if (!*message) return {};
    RequestResult<HostRequest> request = decode_host_request(std::move(**message));
    if (!request) {
      answer_without_request(out, in_context("invalid request: ", std::move(request.error())),
                             observer, started);
      continue;
    }
    const Action* action = find_action(request->action);
    const HostResponse response = answer(context, action, *request);
    KV_TRY(write_and_report(out, response, observer, action ? action->name : "", started));
  }
}

}  // namespace kestrovin
