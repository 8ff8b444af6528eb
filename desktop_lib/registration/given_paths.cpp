#include "registration/given_paths.h"

#include <filesystem>
#include <system_error>

#include "base/os_error.h"
#include "base/text.h"

namespace kestrovin {

Result<std::string> absolute_path(std::string_view path, std::string_view what) {
  if (path.empty()) return fail(std::string(what) + " is empty");
  if (!is_valid_utf8(path)) return fail(std::string(what) + " is not valid UTF-8");
  // The path file's reader drops white space at both ends: such a path could never
  // round-trip.
  if (trim_white_space(path).size() != path.size()) {
    return fail(std::string(what) + " begins or ends with white space");
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return fail(os_error_text(error.value()));
  std::string normal = absolute.lexically_normal().string();
  if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  return normal;
}

Result<std::string> absolute_manifest_dir(std::string_view dir) {
  // Each must be a path a record line can hold.
  if (dir.find('\n') != std::string_view::npos) {
    return fail("--dir holds a line break: " + std::string(dir));
  }
  return absolute_path(dir, "--dir");
}

}  // namespace kestrovin
