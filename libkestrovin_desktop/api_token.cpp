// The bearer token: made or read as the host does, and checked in a request.

#include "base/config_paths.h"
#include "bridge/bridge_config.h"
#include "c_boundary.h"
#include "desktop_app/token_check.h"

using namespace kestrovin;

extern "C" {

char* kestrovin_load_or_create_token(kestrovin_error* error) {
  return at_boundary(error, static_cast<char*>(nullptr), [&]() -> char* {
    const Result<std::string> token = try_load_or_create_token(ConfigPaths(process_env()));
    if (!token) {
      set_error(error, KESTROVIN_E_RANDOM, token.error());
      return nullptr;
    }
    return copy_out(*token, error);
  });
}

kestrovin_refusal kestrovin_check_authorization(const char* authorization, kestrovin_error* error) {
  return at_boundary(error, KESTROVIN_REFUSED_FAILURE, [&] {
    const std::optional<std::string_view> value =
        authorization ? std::optional<std::string_view>(authorization) : std::nullopt;
    if (Result<void> checked = check_bearer_token(value, process_env()); !checked) {
      set_error(error, KESTROVIN_E_REFUSED, checked.error());
      return KESTROVIN_REFUSED_TOKEN;
    }
    set_ok(error);
    return KESTROVIN_ADMITTED;
  });
}

}  // extern "C"
