// The door of the application's bridge: its listening socket and the checks of every
// connection and request.

#include "base/loopback_socket.h"
#include "c_boundary.h"
#include "desktop_app/door.h"

using namespace kestrovin;

static_assert(static_cast<int>(Refusal::kAddress) == KESTROVIN_REFUSED_ADDRESS &&
              static_cast<int>(Refusal::kPeer) == KESTROVIN_REFUSED_PEER &&
              static_cast<int>(Refusal::kHost) == KESTROVIN_REFUSED_HOST &&
              static_cast<int>(Refusal::kOrigin) == KESTROVIN_REFUSED_ORIGIN &&
              static_cast<int>(Refusal::kToken) == KESTROVIN_REFUSED_TOKEN &&
              static_cast<int>(Refusal::kFailure) == KESTROVIN_REFUSED_FAILURE);

namespace {

std::optional<std::string_view> header(const char* value) {
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

kestrovin_refusal answered(const std::expected<void, Refused>& checked, kestrovin_error* error) {
  if (!checked) {
    set_error(error, KESTROVIN_E_REFUSED, checked.error().reason);
    return static_cast<kestrovin_refusal>(checked.error().refusal);
  }
  set_ok(error);
  return KESTROVIN_ADMITTED;
}

}  // namespace

extern "C" {

int kestrovin_listen(uint16_t port, kestrovin_error* error) {
  return at_boundary(error, -1, [&] {
    std::expected<UniqueFd, ListenFailure> fd = listen_on_loopback_or_errno(port);
    if (!fd) {
      set_error(error, fd.error().os_error == EADDRINUSE ? KESTROVIN_E_PORT_TAKEN : KESTROVIN_E_OS,
                fd.error().text);
      return -1;
    }
    set_ok(error);
    return fd->release();
  });
}

kestrovin_refusal kestrovin_check_connection(int connection, kestrovin_error* error) {
  return at_boundary(error, KESTROVIN_REFUSED_FAILURE,
                     [&] { return answered(check_connection(connection), error); });
}

kestrovin_refusal kestrovin_door_check(int connection, const char* host, const char* origin,
                                       const char* authorization, kestrovin_token_rule token,
                                       kestrovin_error* error) {
  return at_boundary(error, KESTROVIN_REFUSED_FAILURE, [&] {
    const DoorHeaders headers{header(host), header(origin), header(authorization)};
    // Any value but "not needed" asks for the token: a door fails closed.
    const TokenRule rule =
        token == KESTROVIN_TOKEN_NOT_NEEDED ? TokenRule::kNotNeeded : TokenRule::kNeeded;
    return answered(check_request(connection, headers, rule, process_env()), error);
  });
}

int kestrovin_refusal_http_status(kestrovin_refusal refusal) {
  switch (refusal) {
    case KESTROVIN_ADMITTED:
      return 200;
    case KESTROVIN_REFUSED_ADDRESS:
    case KESTROVIN_REFUSED_PEER:
    case KESTROVIN_REFUSED_ORIGIN:
      return 403;
    case KESTROVIN_REFUSED_HOST:
      return 421;
    case KESTROVIN_REFUSED_TOKEN:
      return 401;
    case KESTROVIN_REFUSED_FAILURE:
      break;
  }
  return 500;
}

const char* kestrovin_refusal_reason(kestrovin_refusal refusal) {
  switch (refusal) {
    case KESTROVIN_ADMITTED:
      return "admitted";
    case KESTROVIN_REFUSED_ADDRESS:
      return "the connection did not arrive on 127.0.0.1";
    case KESTROVIN_REFUSED_PEER:
      return "the connection belongs to another user";
    case KESTROVIN_REFUSED_HOST:
      return "the Host header names another server";
    case KESTROVIN_REFUSED_ORIGIN:
      return "requests from web pages are refused";
    case KESTROVIN_REFUSED_TOKEN:
      return "a valid bearer token is required";
    case KESTROVIN_REFUSED_FAILURE:
      break;
  }
  return "the request could not be checked";
}

}  // extern "C"
