#pragma once

#include <optional>
#include <string>

namespace kestrovin {

// Small questions about what stands at a path, asked by the doctor, by registration (is a
// browser installed? is a manifest there?) and by the tool. Every answer follows symbolic
// links, as the browser and the host do when they open a file or start a program.

// True when something (file, directory, ...) stands at `path` and its status can be had.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// True unless the checked walk (base/safe_path.h) finds nothing at all at `path`: what it
// cannot reach, or may not follow, counts as standing there, so that a caller never takes
// it for a missing file and writes over it.
bool anything_stands_at(const std::string& path);

// True when `path` belongs to the user who runs this process (its real user).
bool owned_by_this_user(const std::string& path);

// True when this user may read (or write into, or search) `path`.
bool user_can_read(const std::string& path);
bool user_can_search_directory(const std::string& path);
bool user_can_write_directory(const std::string& path);

// True when `path` is a regular file this user may execute.
bool is_program(const std::string& path);

// The permission bits of `path`, or nullopt when its status cannot be read.
std::optional<unsigned> permission_bits(const std::string& path);

// What stops a browser or the host from starting `path` as a program: "is relative",
// "does not exist", "cannot be reached ({os error})", "is a directory", "is not a regular
// file", "is not executable"; or
// nullopt when it is an absolute path to an executable regular file.
std::optional<std::string> program_path_fault(const std::string& path);

// `mode` as four octal digits, e.g. "0644".
std::string octal_mode(unsigned mode);

}  // namespace kestrovin
