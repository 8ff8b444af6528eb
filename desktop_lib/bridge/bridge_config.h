#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/config_paths.h"
#include "base/env.h"
#include "base/result.h"

namespace kestrovin {

inline constexpr std::uint16_t kBridgePort = 37421;
inline constexpr std::uint16_t kE2eBridgePort = 37422;

// The directory that holds `bridge-token` (`paths.token_dir()`), created (with parents) on
// every call; creation errors are ignored.
std::string config_dir(const ConfigPaths& paths);

// 37421, or in end-to-end test mode (`KESTROVIN_E2E` exactly "1") the value of
// `KESTROVIN_E2E_BRIDGE_PORT`, or 37422 when that is unset or invalid.
std::uint16_t bridge_listen_port(const Env& env);

// The bearer token the Desktop bridge accepts: the trimmed content of `bridge-token`, or a
// new random token stored there. Always returns a token; only a failing random source
// stops the process. The file is read afresh on every call.
std::string load_or_create_token(const ConfigPaths& paths);

// As `load_or_create_token`, for a process that must go on: a failing random source is
// the failure, "cannot read random bytes for the token: {os error}".
[[nodiscard]] Result<std::string> try_load_or_create_token(const ConfigPaths& paths);

// The token `bridge-token` holds now, trimmed; nullopt when it holds none (missing,
// unreadable, not UTF-8, blank). Reads only: neither the directory nor the file is made,
// written or narrowed.
std::optional<std::string> stored_token(const ConfigPaths& paths);

// Sets the permission bits of an existing regular file to exactly 0600 (a file of another
// kind, or one behind a link the walk refuses, is left alone); errors are ignored.
void restrict_token_file_permissions(const std::string& path);

}  // namespace kestrovin
