#include "host_tool/doctor_context.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/file_status.h"
#include "base/files.h"
#include "base/path_file.h"
#include "base/text.h"
#include "registration/extension_ids.h"

namespace kestrovin {
namespace {

// Where the package installs the host; the fix texts suggest it when nothing better is known.
constexpr std::string_view kInstalledHostPath = "/usr/bin/kestrovin-native-host";

}  // namespace

std::string DoctorContext::system_path(std::string_view absolute) const {
  return system_root + std::string(absolute);
}

std::optional<std::string> DoctorContext::home_path(std::string_view relative) const {
  const std::optional<std::string> home = env.get("HOME");
  if (!home) return std::nullopt;
  return join_path(*home, relative);
}

std::optional<std::string> DoctorContext::extension_origin() const {
  if (!extension_id) return std::nullopt;
  return kestrovin::extension_origin(*extension_id);
}

std::string DoctorContext::register_command() const {
  return register_command("", extension_id.value_or("EXTENSION_ID"));
}

std::string DoctorContext::register_command(std::string_view options, std::string_view id) const {
  const std::string host =
      host_path && !program_path_fault(*host_path) ? *host_path : std::string(kInstalledHostPath);
  // An id that begins with "-" (a Firefox add-on id may) would be taken for an option.
  return "kestrovin-host-tool register --host-path " + shell_word(host) + " " +
         (options.empty() ? "" : std::string(options) + " ") + (id.starts_with('-') ? "-- " : "") +
         shell_word(id);
}

std::string shell_word(std::string_view word) {
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  if (std::all_of(word.begin(), word.end(), printable)) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // In $'...' bash reads \xNN as that very byte: any byte survives, and the command stays
  // printable ASCII, for a terminal and for a JSON document alike.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted = "$'";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      quoted += {'\\', c};
    } else if (printable(c)) {
      quoted += c;
    } else {
      quoted += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return quoted + "'";
}

DoctorContext make_doctor_context(const RegistrationContext& tool,
                                  std::optional<std::string> extension_id) {
  DoctorContext context{.env = tool.env,
                        .system_root = tool.system_root,
                        .paths = tool.paths,
                        .host_path = std::nullopt,
                        .extension_id = std::move(extension_id),
                        .copy_text = std::nullopt};
  context.host_path = read_path_file(context.paths.host_exe_path_file());
  if (Result<std::string> text = read_text_file(context.paths.host_manifest_copy())) {
    context.copy_text = std::move(*text);
  }
  return context;
}

}  // namespace kestrovin
