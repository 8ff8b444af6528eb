#include "base/path_file.h"

#include <sys/types.h>

#include <array>

#include "base/files.h"
#include "base/text.h"

namespace kestrovin {
namespace {

constexpr mode_t kPathFileMode = 0644;

// The characters after which a reader sees a new line: LF, VT, FF, CR, NEL, LS and PS.
bool holds_line_break(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kBreaks = {
      "\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (const std::string_view line_break : kBreaks) {
    if (text.find(line_break) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<void> check_path_file_value(std::string_view value) {
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about "\"" + text at -O3.
  std::string shown = "\"";
  shown += printable_line(value);
  shown += '"';
  if (!value.starts_with('/')) return fail(shown + " is not an absolute path");
  if (!is_valid_utf8(value)) return fail(shown + " is not valid UTF-8");
  if (holds_line_break(value)) return fail(shown + " holds a line break");
  if (trim_white_space(value).size() != value.size()) {
    return fail(shown + " begins or ends with white space");
  }
  return {};
}

std::optional<std::string> read_path_file(const std::string& path) {
  // Every failure means "not set"; the caller chooses the message.
  Result<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  const std::string_view value = trim_white_space(*text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

Result<void> write_path_file(const std::string& file, std::string_view value) {
  KV_TRY(check_path_file_value(value));
  const Result<void> written =
      replace_file_atomically(file, std::string(value) + "\n", kPathFileMode);
  if (!written) return fail("could not write " + file + ": " + written.error());
  return {};
}

}  // namespace kestrovin
