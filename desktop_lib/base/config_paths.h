#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/result.h"

namespace kestrovin {

// Where the host's files live: the configuration directory and every file in it, and the
// directory of the bridge token. The environment is read once, when the object is made;
// no getter touches the file system: the directories are made only by the calls below.
//
// The two directories follow two rules on purpose. The token's directory is the bridge
// module's, and the desktop application links that module too: the host and the
// application must meet at the same `bridge-token`, so the rule stays the one they share
// (the variables read as text, a value that is not UTF-8 counting as unset; "./kestrovin"
// when neither is usable; made whenever the token is asked for). The host's own files take
// the variables as raw bytes, so a configuration path that is not UTF-8 keeps working;
// without a base they go to ".kestrovin", made only when registration writes there.
class ConfigPaths {
 public:
  // The request log's files, by name in the configuration directory: the log, the one
  // before it, and the switch that turns logging on.
  static constexpr std::string_view kHostLogFile = "host.log";
  static constexpr std::string_view kHostLogOldFile = "host.log.1";
  static constexpr std::string_view kHostLogSwitchFile = "host.log.on";

  explicit ConfigPaths(const Env& env);

  // The configuration base directory: `XDG_CONFIG_HOME` as it is when set (even empty or
  // not UTF-8), else `HOME` joined with ".config" when set, else nullopt. The browsers'
  // manifest locations lie under it.
  const std::optional<std::string>& base() const { return base_; }
  // HOME as it is when set: Firefox keeps its manifests under it, not under the base.
  const std::optional<std::string>& home() const { return home_; }
  // The base joined with "kestrovin", or the relative ".kestrovin" when there is no base.
  // Registrations of concurrent hosts are serialised by a lock on this directory itself.
  const std::string& dir() const { return dir_; }
  // The host manifest copy, "native-host-manifest.json".
  std::string host_manifest_copy() const;
  // The path file naming the host executable, "native-host-exe.path".
  std::string host_exe_path_file() const;
  // The path file naming the desktop executable, "desktop-exe.path".
  std::string desktop_exe_path_file() const;
  // The manifest directories the tool was given by hand (`register --dir`), one per line,
  // "manifest-dirs", so that unregistering and later registrations find them again.
  std::string manifest_dirs_file() const;
  // The request log, "host.log", and the one it replaced when it reached its bound,
  // "host.log.1". Hosts append to the log only while the switch, "host.log.on", exists.
  std::string host_log() const;
  std::string host_log_old() const;
  std::string host_log_switch() const;

  // The bridge token's directory: the text rule's base joined with "kestrovin".
  const std::string& token_dir() const { return token_dir_; }
  // The bridge token file, "bridge-token", in `dir` (the token's directory once created).
  static std::string token_file_in(std::string_view dir);

  // The variable the base comes from when its value is not UTF-8: the token then lives
  // in another directory than the host's files. nullopt without a base, or when it is UTF-8.
  const std::optional<std::string>& non_text_base_variable() const {
    return non_text_base_variable_;
  }

  // Create the directory with its missing parents; an existing one is fine.
  // Failure: "{} (os error {})".
  [[nodiscard]] Result<void> create_dir() const;
  [[nodiscard]] Result<void> create_token_dir() const;

 private:
  std::optional<std::string> base_;
  std::optional<std::string> home_;
  std::string dir_;
  std::string token_dir_;
  std::optional<std::string> non_text_base_variable_;
};

}  // namespace kestrovin
