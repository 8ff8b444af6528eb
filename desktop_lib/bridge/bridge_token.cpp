// The bearer token of the Desktop bridge and its file `bridge-token`.
//
// Chrome starts a separate host for every one-off message, so several hosts often ask for
// the token at the same moment. The file is therefore never written in place: a new token
// goes into a private temporary file that is linked into place only if no token file
// exists yet (the first writer wins, the others read its token), and an unusable file is
// replaced by a rename while its holder keeps an exclusive lock on it. Every caller that
// could store or read a token returns the token the file holds.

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
#include "base/text.h"
#include "bridge/bridge_config.h"

namespace kestrovin {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr mode_t kTokenMode = 0600;
// Each round ends only because another host stored a token; they cannot go on for long.
constexpr int kMaxRounds = 8;

[[noreturn]] void die_without_random_source(int error_number) {
  std::fprintf(stderr, "kestrovin-native-host: cannot read random bytes for the token: %s\n",
               os_error_text(error_number).c_str());
  std::fflush(stderr);
  ::_exit(1);
}

// 32 bytes from the kernel's CSPRNG. No weaker source stands in for it: a failure ends the
// process.
std::array<unsigned char, kTokenBytes> random_token_bytes() {
  std::array<unsigned char, kTokenBytes> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      die_without_random_source(errno);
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

std::string new_token() {
  const std::array<unsigned char, kTokenBytes> bytes = random_token_bytes();
  return base64_encode(bytes.data(), bytes.size());
}

enum class StoredKind { kMissing, kUnusable, kToken };

struct Stored {
  StoredKind kind;
  std::string token;  // set for kToken
};

// What the token file holds: missing (no metadata), unusable (unreadable, not UTF-8 or
// blank), or the trimmed token. The file is made private before it is read.
Stored read_stored_token(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {StoredKind::kMissing, {}};
  restrict_token_file_permissions(path);
  Result<std::string> text = read_text_file(path);
  if (!text) return {StoredKind::kUnusable, {}};
  const std::string_view token = trim_white_space(*text);
  if (token.empty()) return {StoredKind::kUnusable, {}};
  return {StoredKind::kToken, std::string(token)};
}

enum class Placement {
  kStored,      // the file now holds the new token
  kNotStored,   // the file system refused; the token is returned all the same
  kOtherToken,  // another host stored its token first; read it
};

// First writer wins: a complete private file is linked into place without replacing.
Placement create_token_file(const std::string& path, const std::string& token) {
  Result<TemporaryFile> temporary = TemporaryFile::create(path, token, kTokenMode);
  if (!temporary) return Placement::kNotStored;
  Result<bool> linked = temporary->link_as_new(path);
  if (!linked) return Placement::kNotStored;
  if (!*linked) return Placement::kOtherToken;
  restrict_token_file_permissions(path);
  return Placement::kStored;
}

// Replaces an unusable file by a rename while holding the lock on it, so that hosts that
// found the same file broken wait and then read the one replacement.
Placement replace_unusable_token_file(const std::string& path, const std::string& token) {
  Result<FileLock> lock = FileLock::acquire(path, kTokenMode);
  if (lock) {
    if (!lock->still_names(path)) return Placement::kOtherToken;
    if (read_stored_token(path).kind == StoredKind::kToken) return Placement::kOtherToken;
  }
  Result<TemporaryFile> temporary = TemporaryFile::create(path, token, kTokenMode);
  const bool replaced = temporary && temporary->rename_over(path);
  // A directory that takes no new files still lets its writable token file be rewritten.
  if (!replaced && (directory_takes_new_files(path) || !overwrite_file_in_place(path, token))) {
    return Placement::kNotStored;
  }
  restrict_token_file_permissions(path);
  return Placement::kStored;
}

}  // namespace

std::string load_or_create_token(const Env& env) {
  const std::string named = ConfigPaths::token_file_in(config_dir(env));
  // A linked token file is written through, so the link stays a link.
  const std::string path = resolve_symbolic_links(named).value_or(named);
  std::optional<std::string> fresh;
  for (int round = 0; round < kMaxRounds; ++round) {
    const Stored stored = read_stored_token(path);
    if (stored.kind == StoredKind::kToken) return stored.token;
    if (!fresh) fresh = new_token();
    const Placement placement = stored.kind == StoredKind::kMissing
                                    ? create_token_file(path, *fresh)
                                    : replace_unusable_token_file(path, *fresh);
    if (placement != Placement::kOtherToken) return *fresh;
  }
  return fresh ? *fresh : new_token();
}

void restrict_token_file_permissions(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  (void)::chmod(path.c_str(), kTokenMode);
}

}  // namespace kestrovin
