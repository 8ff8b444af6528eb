#pragma once

// The key files in which Flatpak keeps an app's metadata and the overrides of its
// permissions, and Firefox its application.ini, read as GLib reads them. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrovin {

// One "key=value" line and the "[group]" it stands in. The value is the raw text after "=",
// its escapes (\s, \n, ...) kept: the values read here never hold any.
struct KeyFileEntry {
  std::string group;
  std::string key;
  std::string value;
  friend bool operator==(const KeyFileEntry&, const KeyFileEntry&) = default;
};

// The entries of `text` in file order. Blank lines and comments ("#") are skipped; white
// space around a group line, before a key, around "=" and at a line's end is dropped.
// Failure: "line {n}: a key before the first group", "line {n}: neither a group, a key nor
// a comment".
[[nodiscard]] Result<std::vector<KeyFileEntry>> read_key_file(std::string_view text);

// The value of `key` in `group`: the last entry's, as GLib keeps the last of repeated keys.
std::optional<std::string> key_file_value(const std::vector<KeyFileEntry>& entries,
                                          std::string_view group, std::string_view key);

}  // namespace kestrovin
