#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrovin {

// The text a read gives for content that is not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The whole content of the file at `path` (a directory fails with EISDIR).
// Failure: "{} (os error {})", without the file name.
[[nodiscard]] Result<std::string> read_file_bytes(const std::string& path);

// As `read_file_bytes`, and the content must be valid UTF-8; else `kNotUtf8Text`.
[[nodiscard]] Result<std::string> read_text_file(const std::string& path);

// Creates the directory `path` and every missing ancestor with mode 0777 less the umask.
// An existing directory is fine. Failure: "{} (os error {})".
[[nodiscard]] Result<void> create_directories(const std::string& path);

// Follows `path` through symbolic links to the file they name (which need not exist).
// A relative link is taken relative to the directory holding it. Failure: ELOOP after 40
// links, or the error of reading a link.
[[nodiscard]] Result<std::string> resolve_symbolic_links(const std::string& path);

// A file with a unique name in the directory of `target`, holding `content` in full and
// flushed to disk. Removed when the object dies unless it was moved into place.
class TemporaryFile {
 public:
  // Creates the file with `create_mode` less the umask; when `exact_mode` is given, the
  // permission bits are set to it before anything is written. Failure: "{} (os error {})".
  [[nodiscard]] static Result<TemporaryFile> create(
      const std::string& target, std::string_view content, mode_t create_mode,
      std::optional<mode_t> exact_mode = std::nullopt);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& path() const { return path_; }

  // Renames the file over `target`, replacing whatever file is there.
  [[nodiscard]] Result<void> rename_over(const std::string& target);
  // Links the file to `target` without replacing anything: true when it now stands there,
  // false when `target` already existed.
  [[nodiscard]] Result<bool> link_as_new(const std::string& target);

 private:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once moved into place or moved from
};

// Replaces the content of the file at `path` so that a reader sees the old or the new text
// in full: a temporary file in the same directory is renamed over it. A symbolic link is
// followed and the file it names is replaced, so the link stays a link. A new file gets
// mode 0666 less the umask; an existing one keeps its permission bits and must be
// writable. A writable file in a directory that takes no new files is overwritten in place
// (the only way left to change it). Failure: "{} (os error {})", without the file name.
[[nodiscard]] Result<void> replace_file_atomically(const std::string& path,
                                                   std::string_view content);

// Truncates the existing file at `path` and writes `content` into it. Only for a file whose
// directory takes no new files, where `replace_file_atomically` cannot work: a reader may
// then see a partly written file. Failure: "{} (os error {})".
[[nodiscard]] Result<void> overwrite_file_in_place(const std::string& path,
                                                   std::string_view content);

// True when new files can be created in the directory that holds `path`.
bool directory_takes_new_files(const std::string& path);

// An exclusive advisory lock (flock) held until the object dies.
class FileLock {
 public:
  // Opens `path` for reading and writing, creating it with `create_mode` less the umask
  // when missing, and waits for the exclusive lock. Failure: "{} (os error {})".
  [[nodiscard]] static Result<FileLock> acquire(const std::string& path, mode_t create_mode);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  // True when `path` still names the file this lock is held on (it was not replaced).
  bool still_names(const std::string& path) const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestrovin
