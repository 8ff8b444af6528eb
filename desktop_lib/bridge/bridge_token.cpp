// The bearer token of the Desktop bridge and its file `bridge-token`.
//
// Chrome starts a separate host for every one-off message, so several hosts often ask for
// the token at the same moment. The file is therefore never written in place: a new token
// goes into a private temporary file that is linked into place only if no token file
// exists yet (the first writer wins, the others read its token), and an unusable file is
// replaced by a rename while its replacer holds the lock on the directory. Where the file
// system has no hard links, the first writer creates the file exclusively and fills it
// under that same lock. Every caller that could store or read a token returns the token
// the file holds.

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/config_paths.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/safe_path.h"
#include "base/text.h"
#include "bridge/bridge_config.h"

namespace kestrovin {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr mode_t kTokenMode = 0600;
// Each round ends only because another host stored a token; they cannot go on for long.
constexpr int kMaxRounds = 8;

// 32 bytes from the kernel's CSPRNG. No weaker source stands in for it. Failure: the errno.
std::expected<std::array<unsigned char, kTokenBytes>, int> random_token_bytes() {
  std::array<unsigned char, kTokenBytes> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

// RFC 4648 Base64, standard alphabet, with "=" padding.
std::string base64_encode(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    const unsigned group = (unsigned{data[i]} << 16) |
                           (left > 1 ? unsigned{data[i + 1]} << 8 : 0u) |
                           (left > 2 ? unsigned{data[i + 2]} : 0u);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return out;
}

Result<std::string> new_token() {
  const std::expected<std::array<unsigned char, kTokenBytes>, int> bytes = random_token_bytes();
  if (!bytes)
    return fail("cannot read random bytes for the token: " + os_error_text(bytes.error()));
  return base64_encode(bytes->data(), bytes->size());
}

enum class StoredKind { kMissing, kUnusable, kToken };

struct Stored {
  StoredKind kind;
  std::string token;  // set for kToken
};

// What the token file holds: missing (nothing at its name), unusable (unreadable, not a
// regular file, a link the walk refuses, not UTF-8 or blank), or the trimmed token. The
// file is made private before it is read.
Stored read_stored_token(const std::string& path) {
  std::expected<PathAt, int> entry = locate(path, LastLink::kKeep);
  if (!entry) return {StoredKind::kMissing, {}};
  const std::expected<struct stat, int> st = entry->status();
  if (!st) return {st.error() == ENOENT ? StoredKind::kMissing : StoredKind::kUnusable, {}};
  const std::expected<PathAt, int> where =
      S_ISLNK(st->st_mode) ? locate(path, LastLink::kFollow) : std::move(entry);
  if (!where) return {StoredKind::kUnusable, {}};
  restrict_token_file_permissions(path);
  Result<std::string> text = read_text_file(*where);
  if (!text) return {StoredKind::kUnusable, {}};
  const std::string_view token = trim_white_space(*text);
  if (token.empty()) return {StoredKind::kUnusable, {}};
  return {StoredKind::kToken, std::string(token)};
}

// Where a token is written. A linked token file is written through, so the link stays a
// link; but a link the walk refuses, or one to anything but a regular file (a device, a
// FIFO, a directory), is itself replaced by a token file: never written through.
std::optional<PathAt> token_location(const std::string& path) {
  if (std::expected<PathAt, int> target = locate(path, LastLink::kFollow)) {
    const std::expected<struct stat, int> st = target->status();
    if (st ? S_ISREG(st->st_mode) : st.error() == ENOENT) return std::move(*target);
  }
  std::expected<PathAt, int> entry = locate(path, LastLink::kKeep);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

enum class Placement {
  kStored,      // the file now holds the new token
  kNotStored,   // the file system refused; the token is returned all the same
  kOtherToken,  // another host stored its token first; read it
};

// First writer wins: the file is made only where none stands yet.
Placement create_token_file(const std::string& path, const std::string& token) {
  const std::optional<PathAt> where = token_location(path);
  if (!where) return Placement::kNotStored;
  const Result<bool> created = create_file_exclusively(*where, token, kTokenMode);
  if (!created) return Placement::kNotStored;
  return *created ? Placement::kStored : Placement::kOtherToken;
}

// Replaces an unusable file while holding its directory's lock, so that hosts that found
// the same file broken, or one still being written, wait and then read the one token.
Placement replace_unusable_token_file(const std::string& path, const std::string& token) {
  const std::optional<PathAt> where = token_location(path);
  if (!where) return Placement::kNotStored;
  const Result<std::optional<FileLock>> lock = FileLock::in_directory_of(*where);
  // Another host holding the lock this long may be writing a token still: this one is
  // handed out unsaved rather than put over it.
  if (!lock) return Placement::kNotStored;
  if (*lock && read_stored_token(path).kind == StoredKind::kToken) return Placement::kOtherToken;
  // A directory that takes no new files still lets its writable token file be rewritten.
  if (!replace_file_at(*where, token, kTokenMode)) return Placement::kNotStored;
  return Placement::kStored;
}

}  // namespace

Result<std::string> try_load_or_create_token(const ConfigPaths& paths) {
  const std::string path = ConfigPaths::token_file_in(config_dir(paths));
  std::optional<std::string> fresh;
  for (int round = 0; round < kMaxRounds; ++round) {
    const Stored stored = read_stored_token(path);
    if (stored.kind == StoredKind::kToken) return stored.token;
    if (!fresh) {
      Result<std::string> made = new_token();
      if (!made) return made;
      fresh = std::move(*made);
    }
    const Placement placement = stored.kind == StoredKind::kMissing
                                    ? create_token_file(path, *fresh)
                                    : replace_unusable_token_file(path, *fresh);
    if (placement != Placement::kOtherToken) return *fresh;
  }
  return *fresh;
}

std::string load_or_create_token(const ConfigPaths& paths) {
  Result<std::string> token = try_load_or_create_token(paths);
  if (!token) {
    std::fprintf(stderr, "kestrovin-native-host: %s\n", token.error().c_str());
    std::fflush(stderr);
    ::_exit(1);
  }
  return std::move(*token);
}

std::optional<std::string> stored_token(const ConfigPaths& paths) {
  const Result<std::string> text = read_text_file(ConfigPaths::token_file_in(paths.token_dir()));
  if (!text) return std::nullopt;
  const std::string_view token = trim_white_space(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

void restrict_token_file_permissions(const std::string& path) {
  // Only a regular file: a directory or a device at the token's name keeps its mode.
  (void)set_file_mode(path, kTokenMode);
}

}  // namespace kestrovin
