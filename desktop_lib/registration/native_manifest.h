#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrovin {

inline constexpr std::string_view kHostName = "com.kestrovin.bridge";
inline constexpr std::string_view kHostDescription = "Kestrovin bridge for browser extensions";

// The native messaging host manifest; field order is the key order of its text.
struct NativeManifest {
  std::string name;
  std::string description;
  std::string path;
  std::string type;
  std::vector<std::string> allowed_origins;
  friend bool operator==(const NativeManifest&, const NativeManifest&) = default;
};

// The pretty text browsers read: two-space indentation, no final line feed.
std::string native_manifest_text(const NativeManifest& manifest);

// Reads a manifest text. Failure: the JSON reader's message or a record-level one
// ("missing field `path`", "duplicate field `name`", ...) with " at line {} column {}".
[[nodiscard]] Result<NativeManifest> read_native_manifest(std::string_view text);

// The manifest of the Firefox family: the same fields, the list holding add-on ids
// (`allowed_extensions`) where Chromium's holds origins.
struct FirefoxManifest {
  std::string name;
  std::string description;
  std::string path;
  std::string type;
  std::vector<std::string> allowed_extensions;
  friend bool operator==(const FirefoxManifest&, const FirefoxManifest&) = default;
};

// The same pretty text as `native_manifest_text`, with "allowed_extensions".
std::string firefox_manifest_text(const FirefoxManifest& manifest);

// Reads a Firefox manifest text as `read_native_manifest` reads the other kind ("missing
// field `allowed_extensions`", ..., "struct FirefoxManifest").
[[nodiscard]] Result<FirefoxManifest> read_firefox_manifest(std::string_view text);

}  // namespace kestrovin
