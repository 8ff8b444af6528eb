#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/config_paths.h"
#include "base/env.h"
#include "registration/registration_context.h"

namespace kestrovin {

// What every group of doctor checks needs to know, computed once per run. The first three
// are the tool's context's, which outlives the run.
struct DoctorContext {
  const Env& env;
  const std::string& system_root;           // "" for the real system; never ends in "/"
  const ConfigPaths& paths;                 // where the configuration files live
  std::optional<std::string> host_path;     // the value of "native-host-exe.path"
  std::optional<std::string> extension_id;  // the id asked about, trimmed and valid
  std::optional<std::string> copy_text;     // the copy's text when it could be read

  // `absolute` ("/etc/...") under the system root.
  std::string system_path(std::string_view absolute) const;
  // `relative` under HOME, or nullopt when HOME is not set.
  std::optional<std::string> home_path(std::string_view relative) const;
  // The origin of `extension_id`, e.g. "chrome-extension://abc.../".
  std::optional<std::string> extension_origin() const;
  // The command that writes every manifest afresh, with what is known filled in.
  std::string register_command() const;
  // The same command with `options` ("--browser vivaldi", "--dir DIR", each value a
  // `shell_word`) before the id, and `id` in place of the extension asked about (an add-on
  // id for Firefox), after "--" when it begins with "-".
  std::string register_command(std::string_view options, std::string_view id) const;
};

// `word` as one word of a bash command, in printable ASCII whatever its bytes: as it is
// when it holds only characters that no shell treats specially; in single quotes when it
// is printable ASCII; else as $'...', where a backslash and a quote are escaped and every
// byte outside printable ASCII is written \xNN.
std::string shell_word(std::string_view word);

// The context of a run in the tool's `context`, reading the host path file and the copy
// (nothing is written).
DoctorContext make_doctor_context(const RegistrationContext& context,
                                  std::optional<std::string> extension_id);

}  // namespace kestrovin
