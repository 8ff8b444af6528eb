// The path files the host reads: written by the application (or its installer).

#include "base/config_paths.h"
#include "base/path_file.h"
#include "c_boundary.h"

using namespace kestrovin;

extern "C" {

int kestrovin_write_path_file(kestrovin_path_file which, const char* path, kestrovin_error* error) {
  return at_boundary(error, static_cast<int>(KESTROVIN_E_INTERNAL), [&]() -> int {
    if (path == nullptr) return set_error(error, KESTROVIN_E_INVALID_ARGUMENT, "the path is NULL");
    const ConfigPaths paths(process_env());
    std::string file;
    switch (which) {
      case KESTROVIN_DESKTOP_EXE_PATH:
        file = paths.desktop_exe_path_file();
        break;
      case KESTROVIN_NATIVE_HOST_EXE_PATH:
        file = paths.host_exe_path_file();
        break;
      default:
        return set_error(error, KESTROVIN_E_INVALID_ARGUMENT,
                         "no such path file: " + std::to_string(static_cast<int>(which)));
    }
    // Refused before anything is made: a wrong value leaves no directory behind.
    if (Result<void> valid = check_path_file_value(path); !valid) {
      return set_error(error, KESTROVIN_E_INVALID_ARGUMENT, valid.error());
    }
    Result<void> written = paths.create_dir();
    if (!written) written = fail("could not write " + file + ": " + written.error());
    if (written) written = write_path_file(file, path);
    if (!written) return set_error(error, KESTROVIN_E_OS, written.error());
    set_ok(error);
    return KESTROVIN_OK;
  });
}

}  // extern "C"
