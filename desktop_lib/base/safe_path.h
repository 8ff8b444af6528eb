#pragma once

// The one way the host reaches its files. A path is walked one component at a time, each
// opened without following a link, and a symbolic link is followed only when no other user
// can have planted it to send the host elsewhere: the host run as root (sudo -E) over a
// configuration tree another user controls must neither read nor write a file outside it,
// while a user's own links (dotfiles) keep working. Whatever the walk found stays open, so
// nothing on the way can be swapped for a link once it was checked.

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace kestrovin {

// Whether a symbolic link standing at the last component of a path is followed (as the
// rule allows) or is itself the entry meant.
enum class LastLink { kFollow, kKeep };

// Whether a walk to a directory makes the directories that are missing.
enum class MissingDirectories { kFail, kCreate };

// The entry `name` of a directory held open: where a file is, or would be made (the entry
// need not exist). Every operation on it goes through the descriptor (openat, renameat...).
class PathAt {
 public:
  PathAt(UniqueFd dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

  int dir() const { return dir_.get(); }
  const std::string& name() const { return name_; }
  // The entry's own status (a link is not followed). Failure: the errno, ENOENT when
  // nothing is there.
  [[nodiscard]] std::expected<struct stat, int> status() const;

 private:
  UniqueFd dir_;
  std::string name_;
};

// Whether the walk follows a symbolic link owned by `link_owner` to what `target` describes
// (nullptr: nothing is there). True when the link belongs to the effective user or to root,
// or to the owner of its target: only then can following it give nobody a file they could
// not reach themselves.
bool may_follow_link(uid_t link_owner, const struct stat* target);

// Finds where `path` (absolute, or relative to the working directory) leads: the directory
// holding its last component, held open, and that component's name. Every link on the way,
// and a link at the end unless `last` keeps it, is followed only as `may_follow_link`
// allows; a link whose target cannot be reached is refused unless it is the user's or root's
// own. Failure: the errno: EACCES for a refused link, ELOOP after 40 links, ENOENT, ENOTDIR,
// or the error of an open.
[[nodiscard]] std::expected<PathAt, int> locate(const std::string& path, LastLink last);

// The directory `path`, walked as `locate` walks, opened with O_PATH. With `kCreate`, each
// missing directory is made (never through a link) with mode 0777 less the umask, or with
// exactly `new_mode` when given, and a non-directory at the end fails with EEXIST. Failure:
// the errno, as `locate`'s.
[[nodiscard]] std::expected<UniqueFd, int> open_directory(
    const std::string& path, MissingDirectories missing,
    std::optional<mode_t> new_mode = std::nullopt);

}  // namespace kestrovin
