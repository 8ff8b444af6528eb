#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/safe_path.h"
#include "base/unique_fd.h"

namespace kestrovin {

// The lock file of a directory: whoever changes the directory's shared files (the manifests,
// the token) holds an exclusive flock on it meanwhile.
inline constexpr std::string_view kLockFileName = "kestrovin.lock";

// How long a writer waits for a lock that another process holds before it gives up.
inline constexpr std::chrono::seconds kLockWait{10};

// An exclusive advisory lock (flock) on a directory's lock file, held until the object dies.
//
// The lock is a file only its owner can open (mode 0600): a lock on the directory itself, or
// on a file others may read, could be taken by any user who can open it and held for ever.
// A waiter gives up after `kLockWait`, so that even a lock held by a hung process of the
// user's own ends in a clear error rather than a hang.
class FileLock {
 public:
  // Locks the directory `path`. nullopt when no lock can be had there (the directory is
  // missing or takes no new files, or the lock file belongs to another user): the caller then
  // goes on unserialised. Failure: the lock is held elsewhere for longer than `kLockWait`:
  // "timed out waiting for the lock {file}: another process has held it for 10 s".
  [[nodiscard]] static Result<std::optional<FileLock>> in_directory(const std::string& path);
  // As `in_directory`, for the directory that holds `where`.
  [[nodiscard]] static Result<std::optional<FileLock>> in_directory_of(const PathAt& where);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Opens (or makes) the lock file in `dir` and waits for its lock; `shown_name` names it in
  // the failure.
  static Result<std::optional<FileLock>> lock_in(int dir, const std::string& shown_name);
  UniqueFd fd_;  // closing the last descriptor releases the lock
};

}  // namespace kestrovin
