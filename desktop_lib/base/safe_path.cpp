#include "base/safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace kestrovin {
namespace {

// As the kernel: a walk that goes through more links than this fails with ELOOP.
constexpr int kMaxLinks = 40;
constexpr std::size_t kMinLinkBuffer = 4095;
// Each component is opened as what it is: a link stays a link until the rule allows it.
constexpr int kEntryFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

using Components = std::vector<std::string_view>;

std::unexpected<int> failure(int error_number) { return std::unexpected(error_number); }

Components components_of(std::string_view path) {
  Components parts = split(path, '/');
  std::erase(parts, std::string_view());  // from "//", a leading or a final "/"
  return parts;
}

struct Walk {
  int links_left = kMaxLinks;
  MissingDirectories missing = MissingDirectories::kFail;
  std::optional<mode_t> new_mode;  // of the directories made; else 0777 less the umask
};

// Makes the directory `name` in `dir` and opens it, unless another process made it first.
// With an exact mode, the umask may only have taken bits away meanwhile: the directory is
// never more open than asked for. Failure: the errno.
std::expected<UniqueFd, int> make_directory(int dir, const std::string& name,
                                            std::optional<mode_t> mode) {
  if (::mkdirat(dir, name.c_str(), mode.value_or(0777)) != 0) {
    if (errno != EEXIST) return failure(errno);
  } else if (mode) {
    UniqueFd made(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return failure(errno);
    if (::fchmod(made.get(), *mode) != 0) return failure(errno);
    return made;
  }
  // What then stands there is checked as any entry is.
  UniqueFd entry(::openat(dir, name.c_str(), kEntryFlags));
  if (!entry) return failure(errno);
  return entry;
}

// Where walking `path` begins: the root for an absolute path, else the directory `from`.
std::expected<UniqueFd, int> start_of(std::string_view path, int from) {
  UniqueFd fd(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                    : ::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return failure(errno);
  return fd;
}

// The text of the link opened as `link`, whose status is `st`. Read through the descriptor,
// so it is the text of the very link whose owner the rule looks at.
std::expected<std::string, int> link_text(int link, const struct stat& st) {
  // One byte more than the text should need, so that a longer one shows.
  std::string text(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), kMinLinkBuffer) + 1,
                   '\0');
  const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
  if (length < 0) return failure(errno);
  if (static_cast<std::size_t>(length) == text.size()) return failure(ENAMETOOLONG);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::expected<UniqueFd, int> walk_directories(UniqueFd dir, std::span<const std::string_view> parts,
                                              Walk& walk);

// The directory that the link `link` (status `st`) in `dir` names. A relative text is taken
// from the link's own directory; its links are checked as the walk goes.
std::expected<UniqueFd, int> follow_to_directory(int dir, int link, const struct stat& st,
                                                 Walk& walk) {
  if (walk.links_left-- == 0) return failure(ELOOP);
  std::expected<std::string, int> text = link_text(link, st);
  if (!text) return failure(text.error());
  std::expected<UniqueFd, int> start = start_of(*text, dir);
  if (!start) return start;
  // Nothing is made through a link: what it names must already be there.
  Walk inner{walk.links_left, MissingDirectories::kFail, std::nullopt};
  std::expected<UniqueFd, int> target =
      walk_directories(std::move(*start), components_of(*text), inner);
  walk.links_left = inner.links_left;
  // A link of another user whose target cannot be reached is refused like one whose
  // target belongs to someone else: nothing shows that it is harmless.
  const bool own = may_follow_link(st.st_uid, nullptr);
  if (!target) return failure(own ? target.error() : EACCES);
  struct stat target_status;
  if (::fstat(target->get(), &target_status) != 0) return failure(errno);
  if (!may_follow_link(st.st_uid, &target_status)) return failure(EACCES);
  return target;
}

std::expected<UniqueFd, int> walk_directories(UniqueFd dir, std::span<const std::string_view> parts,
                                              Walk& walk) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name(parts[i]);
    UniqueFd entry(::openat(dir.get(), name.c_str(), kEntryFlags));
    if (!entry && errno == ENOENT && walk.missing == MissingDirectories::kCreate) {
      std::expected<UniqueFd, int> made = make_directory(dir.get(), name, walk.new_mode);
      if (!made) return failure(made.error());
      entry = std::move(*made);
    }
    if (!entry) return failure(errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) return failure(errno);
    if (S_ISDIR(st.st_mode)) {
      dir = std::move(entry);
    } else if (S_ISLNK(st.st_mode)) {
      std::expected<UniqueFd, int> target = follow_to_directory(dir.get(), entry.get(), st, walk);
      if (!target) return target;
      dir = std::move(*target);
    } else {
      // As mkdir -p says it: a file where the last directory belongs "exists", one on the
      // way is "not a directory".
      const bool last = i + 1 == parts.size();
      return failure(walk.missing == MissingDirectories::kCreate && last ? EEXIST : ENOTDIR);
    }
  }
  return dir;
}

std::expected<PathAt, int> walk_to_entry(int from, std::string_view path, LastLink last,
                                         Walk& walk) {
  if (path.empty()) return failure(ENOENT);
  std::expected<UniqueFd, int> start = start_of(path, from);
  if (!start) return failure(start.error());
  const Components parts = components_of(path);
  if (parts.empty()) return PathAt(std::move(*start), ".");  // the root itself
  std::expected<UniqueFd, int> dir =
      walk_directories(std::move(*start), std::span(parts).first(parts.size() - 1), walk);
  if (!dir) return failure(dir.error());
  PathAt entry(std::move(*dir), std::string(parts.back()));
  if (last == LastLink::kKeep) return entry;

  const UniqueFd link(::openat(entry.dir(), entry.name().c_str(), kEntryFlags));
  if (!link) {
    if (errno == ENOENT) return entry;  // nothing there yet: the place to make it
    return failure(errno);
  }
  struct stat st;
  if (::fstat(link.get(), &st) != 0) return failure(errno);
  if (!S_ISLNK(st.st_mode)) return entry;
  if (walk.links_left-- == 0) return failure(ELOOP);
  std::expected<std::string, int> text = link_text(link.get(), st);
  if (!text) return failure(text.error());
  std::expected<PathAt, int> target = walk_to_entry(entry.dir(), *text, LastLink::kFollow, walk);
  // The user's or root's own link is followed wherever it leads, even to nothing yet (a
  // dotfiles link to a file still to be written). Another user's link must name a file of
  // that same user; a dangling one names nobody's.
  if (may_follow_link(st.st_uid, nullptr)) return target;
  if (!target) return failure(EACCES);
  const std::expected<struct stat, int> target_status = target->status();
  if (!target_status || !may_follow_link(st.st_uid, &*target_status)) return failure(EACCES);
  return target;
}

// The kernel walks a path that has no link on it in one call (openat2 refuses every link
// with RESOLVE_NO_SYMLINKS), which spares the component-by-component walk in the usual
// case. Any failure (a link on the way, a missing directory, a kernel or a seccomp filter
// without openat2) leaves the path to that walk, which also gives the errors.
UniqueFd open_without_links(const std::string& path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return UniqueFd(
      static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

// `path` split into the directory holding its last component and that component: "a/b"
// gives "a" and "b", "b" gives "." and "b", "/b" gives "/" and "b".
std::pair<std::string, std::string> parent_and_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {std::string(slash == 0 ? "/" : path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

}  // namespace

std::expected<struct stat, int> PathAt::status() const {
  struct stat st;
  if (::fstatat(dir(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  return st;
}

bool may_follow_link(uid_t link_owner, const struct stat* target) {
  // A link of the effective user's own, or of root (who could do anything anyway), is no
  // other user's doing. Another user's link is harmless when that user also owns what it
  // names: the host then reaches nothing its owner could not. Any other link is how a user
  // could make the host read or overwrite a file that is not theirs. The kernel's
  // protected-symlinks rule guards against that in sticky directories (/tmp) only; the walk
  // refuses such a link everywhere, and the same way (EACCES).
  if (link_owner == ::geteuid() || link_owner == 0) return true;
  return target != nullptr && target->st_uid == link_owner;
}

std::expected<PathAt, int> locate(const std::string& path, LastLink last) {
  if (auto [parent, name] = parent_and_name(path); !name.empty()) {
    if (UniqueFd dir = open_without_links(parent, O_PATH | O_DIRECTORY)) {
      PathAt entry(std::move(dir), std::move(name));
      // A link at the end, to be followed, is the walk's to check.
      const std::expected<struct stat, int> st = entry.status();
      const bool nothing_there = !st && st.error() == ENOENT;
      if (last == LastLink::kKeep || nothing_there || (st && !S_ISLNK(st->st_mode))) return entry;
    }
  }
  Walk walk;
  return walk_to_entry(AT_FDCWD, path, last, walk);
}

std::expected<UniqueFd, int> open_directory(const std::string& path, MissingDirectories missing,
                                            std::optional<mode_t> new_mode) {
  if (path.empty()) return failure(ENOENT);
  if (UniqueFd dir = open_without_links(path, O_PATH | O_DIRECTORY)) return dir;
  std::expected<UniqueFd, int> start = start_of(path, AT_FDCWD);
  if (!start) return start;
  Walk walk{kMaxLinks, missing, new_mode};
  return walk_directories(std::move(*start), components_of(path), walk);
}

}  // namespace kestrovin
