#include "registration/flatpak_wrapper.h"

#include "base/files.h"

namespace kestrovin {
namespace {

constexpr std::string_view kHead =
    "#!/bin/sh\n"
    "# Written by kestrovin-host-tool. The browser in this Flatpak starts it in place of the\n"
    "# Kestrovin native host, which the session's Flatpak service then starts outside the\n"
    "# sandbox; the browser needs permission to talk to org.freedesktop.Flatpak for that.\n"
    "exec flatpak-spawn --host --watch-bus --directory=/ ";
constexpr std::string_view kTail = " \"$@\"\n";

// `word` as one word of a POSIX shell: in single quotes, each quote written '\''.
std::string single_quoted(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word)
    quoted += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  return quoted + "'";
}

}  // namespace

std::string flatpak_wrapper_text(std::string_view host_path) {
  return std::string(kHead) + single_quoted(host_path) + std::string(kTail);
}

std::optional<std::string> flatpak_wrapper_host(std::string_view text) {
  if (!text.starts_with(kHead) || !text.ends_with(kTail)) return std::nullopt;
  const std::string_view word =
      text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  if (word.size() < 2 || !word.starts_with('\'') || !word.ends_with('\'')) return std::nullopt;
  // Undo the quoting, then accept only what this very text would be written as.
  std::string host;
  const std::string_view inner = word.substr(1, word.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner.substr(i).starts_with("'\\''")) {
      host += '\'';
      i += 3;
    } else {
      host += inner[i];
    }
  }
  if (flatpak_wrapper_text(host) != text) return std::nullopt;
  return host;
}

Result<void> install_flatpak_wrapper(const std::string& file, std::string_view host_path) {
  KV_TRY(create_directories(file.substr(0, file.rfind('/'))));
  return replace_file_atomically(file, flatpak_wrapper_text(host_path), 0755);
}

std::optional<std::string> flatpak_wrapper_host_at(const std::string& file) {
  const Result<std::string> text = read_file_bytes(file);
  if (!text) return std::nullopt;
  return flatpak_wrapper_host(*text);
}

}  // namespace kestrovin
