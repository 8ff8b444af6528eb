#include "base/path_file.h"

#include "base/files.h"
#include "base/text.h"

namespace kestrovin {

std::optional<std::string> read_path_file(const std::string& path) {
  // Every failure means "not set"; the caller chooses the message.
  Result<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  const std::string_view value = trim_white_space(*text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace kestrovin
