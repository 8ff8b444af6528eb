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
  // Locks the directory `path`. Whatever else stands at the lock file's name (a symbolic
  // link, even the user's own; a FIFO; another user's file) is removed first and a lock file
  // made in its place; never is locking skipped for it. nullopt when no lock file can be made
  // (the directory is missing or takes no new files): the caller then goes on unserialised.
  // Failure: the lock is held elsewhere for longer than `kLockWait`: "timed out waiting for
  // the lock {file}: another process has held it for 10 s"; "cannot lock {file}: it is a
  // directory"; "cannot lock {file}: {what} stands there and cannot be removed ({os
  // error})"; "cannot lock {file}: {os error}".
  [[nodiscard]] static Result<std::optional<FileLock>> in_directory(const std::string& path);
  // As `in_directory`, for the directory that holds `where`.
  [[nodiscard]] static Result<std::optional<FileLock>> in_directory_of(const PathAt& where);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  // Releases the lock itself, not only this descriptor: a copy of it that a child forked
  // meanwhile still holds (a program linking libkestrovin-desktop may fork workers without
  // exec) would otherwise keep the lock for as long as that child lives.
  ~FileLock();

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // Opens (or makes) the lock file in `dir` and waits for its lock; `shown_name` names it in
  // the failure.
  static Result<std::optional<FileLock>> lock_in(int dir, const std::string& shown_name);
  UniqueFd fd_;
};

// What locking does about an entry at the lock file's name that is no lock file.
enum class Locking {
  kReplaces,  // removes it and makes a lock file in its place
  kRefused,   // fails until it is moved away: a directory
};

struct MisplacedLockFile {
  std::string what;  // "a symbolic link", "a FIFO", "a socket", "a device", "a directory",
                     // "another user's file"
  Locking locking;
};

// What stands at the lock file's name in the directory `dir` when it is not a lock file:
// nullopt for a lock file, nothing, or a directory that cannot be looked into. Reads only.
std::optional<MisplacedLockFile> misplaced_lock_file(const std::string& dir);

}  // namespace kestrovin
