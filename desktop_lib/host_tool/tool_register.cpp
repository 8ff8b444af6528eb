#include "host_tool/tool_register.h"

#include <filesystem>
#include <system_error>

#include "base/config_paths.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/text.h"
#include "registration/extension_registration.h"

namespace kestrovin {
namespace {

// The path as the host will read it back: the path file's reader drops white space at
// both ends and refuses text that is not UTF-8, so such a path could never round-trip.
Result<std::string> absolute_host_path(std::string_view host_path) {
  if (host_path.empty()) return fail("host path is empty");
  if (!is_valid_utf8(host_path)) return fail("host path is not valid UTF-8");
  if (trim_white_space(host_path).size() != host_path.size()) {
    return fail("host path begins or ends with white space");
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(host_path, error);
  if (error) return fail(os_error_text(error.value()));
  return absolute.lexically_normal().string();
}

}  // namespace

Result<std::string> register_host(const Env& env, std::string_view host_path,
                                  std::string_view extension_id) {
  if (Result<void> valid = validate_extension_id(extension_id); !valid) {
    return fail(std::move(valid.error()));
  }
  Result<std::string> path = absolute_host_path(host_path);
  if (!path) return path;
  const ConfigPaths paths(env);
  const std::string path_file = paths.host_exe_path_file();
  Result<void> written = paths.create_dir();
  if (written) written = replace_file_atomically(path_file, *path + "\n");
  if (!written) return fail("could not write " + path_file + ": " + written.error());
  if (Result<void> registered = register_extension_origin(paths, extension_id); !registered) {
    return fail(std::move(registered.error()));
  }
  return path;
}

}  // namespace kestrovin
