#include "registration/key_file.h"

#include <algorithm>

#include "base/text.h"

namespace kestrovin {
namespace {

// `text` without spaces and tabs at either end (and the carriage return of a CRLF line).
std::string_view stripped(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

Result<std::vector<KeyFileEntry>> read_key_file(std::string_view text) {
  std::vector<KeyFileEntry> entries;
  std::optional<std::string> group;
  std::size_t number = 0;
  for (const std::string_view raw : split(text, '\n')) {
    ++number;
    const std::string_view line = stripped(raw);
    if (line.empty() || line.starts_with('#')) continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    if (line.starts_with('[') && line.ends_with(']')) {
      group = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t equals = line.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? "" : stripped(line.substr(0, equals));
    if (key.empty()) return fail(at + "neither a group, a key nor a comment");
    if (!group) return fail(at + "a key before the first group");
    entries.push_back({*group, std::string(key), std::string(stripped(line.substr(equals + 1)))});
  }
  return entries;
}

std::optional<std::string> key_file_value(const std::vector<KeyFileEntry>& entries,
                                          std::string_view group, std::string_view key) {
  const auto found = std::find_if(entries.rbegin(), entries.rend(), [&](const KeyFileEntry& e) {
    return e.group == group && e.key == key;
  });
  if (found == entries.rend()) return std::nullopt;
  return found->value;
}

}  // namespace kestrovin
