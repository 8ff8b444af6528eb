#include "base/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>

#include "base/os_error.h"
#include "base/safe_path.h"

namespace kestrovin {
namespace {

std::optional<struct stat> status_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

bool path_exists(const std::string& path) { return status_of(path).has_value(); }

bool is_directory(const std::string& path) {
  const std::optional<struct stat> st = status_of(path);
  return st && S_ISDIR(st->st_mode);
}

bool is_regular_file(const std::string& path) {
  const std::optional<struct stat> st = status_of(path);
  return st && S_ISREG(st->st_mode);
}

bool anything_stands_at(const std::string& path) {
  const std::expected<PathAt, int> where = locate(path, LastLink::kFollow);
  if (!where) return where.error() != ENOENT;
  const std::expected<struct stat, int> st = where->status();
  return st || st.error() != ENOENT;
}

bool owned_by_this_user(const std::string& path) {
  const std::optional<struct stat> st = status_of(path);
  return st && st->st_uid == ::getuid();
}

bool user_can_read(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool user_can_search_directory(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

bool user_can_write_directory(const std::string& path) {
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool is_program(const std::string& path) {
  return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<unsigned> permission_bits(const std::string& path) {
  const std::optional<struct stat> st = status_of(path);
  if (!st) return std::nullopt;
  return static_cast<unsigned>(st->st_mode & 07777);
}

std::optional<std::string> program_path_fault(const std::string& path) {
  if (!path.starts_with('/')) return "is relative";
  const std::optional<struct stat> st = status_of(path);
  if (!st) {
    if (errno == ENOENT) return "does not exist";
    return "cannot be reached (" + os_error_text(errno) + ")";
  }
  if (S_ISDIR(st->st_mode)) return "is a directory";
  if (!S_ISREG(st->st_mode)) return "is not a regular file";
  if (::access(path.c_str(), X_OK) != 0) return "is not executable";
  return std::nullopt;
}

std::string octal_mode(unsigned mode) {
  std::string digits(4, '0');
  for (std::size_t i = 4; i-- > 0; mode >>= 3) digits[i] = static_cast<char>('0' + (mode & 7));
  return digits;
}

}  // namespace kestrovin
