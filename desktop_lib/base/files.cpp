#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "base/byte_stream.h"
#include "base/os_error.h"
#include "base/text.h"

namespace kestrovin {
namespace {

constexpr int kMaxSymbolicLinks = 40;
constexpr int kMaxTemporaryNameAttempts = 100;
constexpr std::size_t kMinLinkBuffer = 4095;

std::unexpected<std::string> fail_errno(int error_number) {
  return fail(os_error_text(error_number));
}

// The directory part of `path` with its final "/" ("" for a bare name).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` without trailing separators and its last component ("" when nothing is left).
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names never repeat within a process; the pid keeps processes apart, and O_EXCL settles
// what is left (a stale file of an earlier process with the same pid).
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  return directory_of(target) + "." + file_name_of(target) + "." + std::to_string(::getpid()) +
         "." + std::to_string(counter.fetch_add(1)) + ".tmp";
}

Result<int> open_new_temporary(const std::string& target, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
    name = temporary_name(target);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return fail_errno(errno);
  }
  return fail_errno(EEXIST);
}

Result<void> fill_and_close(int fd, std::string_view content, std::optional<mode_t> exact_mode) {
  Result<void> done;
  if (exact_mode && ::fchmod(fd, *exact_mode) != 0) done = fail_errno(errno);
  if (done) done = FdSink(fd).write(content);
  // The rename that follows must never publish a file whose data is not on disk yet.
  if (done && ::fsync(fd) != 0) done = fail_errno(errno);
  if (::close(fd) != 0 && done) done = fail_errno(errno);
  return done;
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return fail_errno(error_number);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

Result<std::string> read_text_file(const std::string& path) {
  Result<std::string> content = read_file_bytes(path);
  if (content && !is_valid_utf8(*content)) return fail(std::string(kNotUtf8Text));
  return content;
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  if (errno == ENOENT) {
    const std::string parent = parent_of(path);
    if (!parent.empty()) {
      if (Result<void> made = create_directories(parent); !made) return made;
      if (::mkdir(path.c_str(), 0777) == 0) return {};
    }
  }
  const int error_number = errno;
  // Another process may have made it meanwhile; only a directory will do.
  if (is_directory(path)) return {};
  return fail_errno(error_number);
}

Result<std::string> resolve_symbolic_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxSymbolicLinks; ++hop) {
    struct stat st;
    // Whatever cannot be inspected is left for the caller's own open to report.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // One byte more than the largest expected target, so a truncated read shows.
    const auto expected = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
    std::string target(std::max<std::size_t>(expected, kMinLinkBuffer) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return fail_errno(errno);
    if (static_cast<std::size_t>(length) == target.size()) return fail_errno(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    current = target.starts_with('/') ? target : directory_of(current) + target;
  }
  return fail_errno(ELOOP);
}

Result<TemporaryFile> TemporaryFile::create(const std::string& target, std::string_view content,
                                            mode_t create_mode, std::optional<mode_t> exact_mode) {
  std::string name;
  Result<int> fd = open_new_temporary(target, create_mode, name);
  if (!fd) return fail(std::move(fd.error()));
  TemporaryFile file(std::move(name));
  if (Result<void> filled = fill_and_close(*fd, content, exact_mode); !filled) {
    return fail(std::move(filled.error()));
  }
  return file;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> TemporaryFile::rename_over(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail_errno(errno);
  path_.clear();
  return {};
}

Result<bool> TemporaryFile::link_as_new(const std::string& target) {
  if (::link(path_.c_str(), target.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return fail_errno(errno);
}

Result<void> replace_file_atomically(const std::string& path, std::string_view content) {
  Result<std::string> real = resolve_symbolic_links(path);
  if (!real) return fail(std::move(real.error()));
  std::optional<mode_t> kept_mode;
  struct stat st;
  if (::stat(real->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
    // A file its owner made read-only is left alone, as writing it in place would.
    if (::access(real->c_str(), W_OK) != 0) return fail_errno(errno);
    kept_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail_errno(errno);
  }
  Result<TemporaryFile> temporary = TemporaryFile::create(*real, content, 0666, kept_mode);
  if (!temporary) {
    if (kept_mode && !directory_takes_new_files(*real))
      return overwrite_file_in_place(*real, content);
    return fail(std::move(temporary.error()));
  }
  return temporary->rename_over(*real);
}

Result<void> overwrite_file_in_place(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  Result<void> done = FdSink(fd).write(content);
  if (::close(fd) != 0 && done) done = fail_errno(errno);
  return done;
}

bool directory_takes_new_files(const std::string& path) {
  const std::string directory = directory_of(path);
  return ::access(directory.empty() ? "." : directory.c_str(), W_OK) == 0;
}

Result<FileLock> FileLock::acquire(const std::string& path, mode_t create_mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, create_mode);
  if (fd < 0) return fail_errno(errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error_number = errno;
    ::close(fd);
    return fail_errno(error_number);
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

bool FileLock::still_names(const std::string& path) const {
  struct stat held;
  struct stat named;
  return ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace kestrovin
