#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_lock.h"
#include "base/result.h"
#include "base/safe_path.h"

namespace kestrovin {

// Every function here reaches its file through `locate` or `open_directory`
// (base/safe_path.h): a symbolic link that the walk refuses fails with EACCES.

// The text a read gives for content that is not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// The most a file read here may hold. Far above anything the host reads (a token is 44
// bytes, a path or a manifest a few KiB) and far below what would exhaust memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// The whole content of the regular file at `path`, a link at the end followed. The file is
// opened so that a FIFO or a device cannot make it wait. Failure: "{} (os error {})",
// without the file name: EISDIR for a directory, ENXIO ("No such device or address") for
// any other file that is not a regular one (a FIFO, a device, a socket), EFBIG ("File too
// large") for one over `max_bytes`.
[[nodiscard]] Result<std::string> read_file_bytes(const std::string& path,
                                                  std::size_t max_bytes = kMaxFileBytes);

// As `read_file_bytes`, of the entry found at `where` (not followed if it is a link: ELOOP).
[[nodiscard]] Result<std::string> read_file_bytes(const PathAt& where,
                                                  std::size_t max_bytes = kMaxFileBytes);

// As `read_file_bytes`, and the content must be valid UTF-8; else `kNotUtf8Text`.
[[nodiscard]] Result<std::string> read_text_file(const std::string& path);
[[nodiscard]] Result<std::string> read_text_file(const PathAt& where);

// A file's text and the owner of the very file it was read from: what a file says may be
// trusted as far as its owner is.
struct OwnedText {
  std::string text;
  uid_t owner = 0;
};
// As `read_text_file`, with the owner; nullopt when nothing stands at `path`.
[[nodiscard]] Result<std::optional<OwnedText>> read_owned_text_file(const std::string& path);

// Creates the directory `path` and every missing ancestor with mode 0777 less the umask,
// or with exactly `new_mode` when given; an existing directory is fine and keeps its mode.
// Failure: "{} (os error {})".
[[nodiscard]] Result<void> create_directories(const std::string& path,
                                              std::optional<mode_t> new_mode = std::nullopt);

// Sets the permission bits of the regular file at `path` (a link at the end followed) to
// exactly `mode`; a file of another kind is left alone. Failure: "{} (os error {})", EISDIR
// or ENXIO as for `read_file_bytes`.
[[nodiscard]] Result<void> set_file_mode(const std::string& path, mode_t mode);

// Replaces the content of the file at `path` so that a reader sees the old or the new text
// in full: a temporary file in the same directory is renamed over it. A symbolic link is
// followed and the file it names is replaced, so the link stays a link. Only a regular file
// is replaced (EISDIR for a directory, ENXIO for any other kind). The file must be
// writable if it exists. Its permission bits are `exact_mode` when given; else a new file
// gets 0666 less the umask and an existing one keeps its own. A writable file in a
// directory that takes no new files is overwritten in place (the only way left to change
// it). Failure: "{} (os error {})", without the file name.
[[nodiscard]] Result<void> replace_file_atomically(const std::string& path,
                                                   std::string_view content,
                                                   std::optional<mode_t> exact_mode = std::nullopt);

// Puts `content` at `where` in one step, whatever non-directory entry stands there (a
// link itself, a FIFO): a temporary file renamed over it, or, when the directory takes no
// new files, the regular file there overwritten in place. The new file's permission bits
// are `exact_mode`, else 0666 less the umask. Failure: "{} (os error {})".
[[nodiscard]] Result<void> replace_file_at(const PathAt& where, std::string_view content,
                                           std::optional<mode_t> exact_mode);

// Makes a file holding `content`, with permission bits `exact_mode`, at `where` unless an
// entry is there already: true when it now stands there, false when one was there first.
// A complete temporary file is linked into place; where the file system has no hard links
// (vfat, some FUSE and SMB mounts) the file is created exclusively and filled while its
// directory's `FileLock` is held, so a reader that finds it incomplete and takes that lock
// before it acts finds it whole. Failure: "{} (os error {})".
[[nodiscard]] Result<bool> create_file_exclusively(const PathAt& where, std::string_view content,
                                                   mode_t exact_mode);

// Temporary files are named after their target and the process that writes them, and a
// writer first removes those of its target whose process no longer runs: a writer killed at
// any moment leaves nothing behind for longer than until the next write of that file.

// Removes the entry at `path` itself (a link at the end is removed, not what it names),
// reached through the checked walk, so that no directory link planted on the way sends the
// removal elsewhere. A directory is not removed (EISDIR). Gives false when nothing is there.
// Failure: "{} (os error {})".
[[nodiscard]] Result<bool> remove_file(const std::string& path);

// The end of the regular file at `path` (a link at the end followed): its last `max_bytes`
// bytes, or all of it when it is shorter, as it was when opened; nothing when no file is
// there. Opened as `read_file_bytes` opens a file. Failure: "{} (os error {})", as
// `read_file_bytes`'s but never EFBIG.
struct FileTail {
  std::string bytes;
  bool whole = true;  // false when the file holds more than `bytes`
};
[[nodiscard]] Result<FileTail> read_file_tail(const std::string& path, std::size_t max_bytes);

}  // namespace kestrovin
