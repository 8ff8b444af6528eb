#include "host_tool/doctor_config.h"

#include <optional>
#include <string>

#include "base/config_paths.h"
#include "base/file_lock.h"
#include "base/file_status.h"
#include "base/files.h"
#include "base/path_file.h"
#include "base/text.h"
#include "native_messaging/host_log.h"

namespace kestrovin {
namespace {

constexpr std::string_view kConfigCheck = "config-dir";
constexpr std::string_view kConfigSubject = "configuration directory";

Finding config_problem(std::string detail, std::string fix) {
  return problem_finding(std::string(kConfigCheck), std::string(kConfigSubject), std::move(detail),
                         std::move(fix));
}

Finding directory_finding(const DoctorContext& context) {
  const std::string& dir = context.paths.dir();
  if (!context.paths.base()) {
    return config_problem(
        "neither XDG_CONFIG_HOME nor HOME is set, so no browser manifest location exists",
        "run with HOME set to your home directory");
  }
  if (const std::optional<std::string>& variable = context.paths.non_text_base_variable()) {
    return config_problem(*variable +
                              " is not valid UTF-8: the bridge token is kept in a "
                              "different directory than the manifests",
                          "set " + *variable + " to a UTF-8 path");
  }
  if (!dir.starts_with('/')) {
    return config_problem(dir +
                              " is relative: a browser starts the host in the host's own "
                              "directory, where it names another place",
                          "set XDG_CONFIG_HOME (or HOME) to an absolute path");
  }
  if (!path_exists(dir)) {
    return config_problem(dir + " does not exist: nothing is registered for this user",
                          "run: " + context.register_command());
  }
  if (!is_directory(dir)) {
    return config_problem(dir + " is not a directory",
                          "move it away, then run: " + context.register_command());
  }
  if (!user_can_write_directory(dir)) {
    return config_problem(dir + " is not writable by you: the host cannot record extensions",
                          "chown -R \"$USER\" " + shell_word(dir));
  }
  return ok_finding(std::string(kConfigCheck), std::string(kConfigSubject), dir);
}

// Why the path file at `file` gives no value: missing, unreadable, not UTF-8 or blank.
std::string unset_reason(const std::string& file) {
  if (!path_exists(file)) return file + " is missing";
  Result<std::string> text = read_text_file(file);
  if (!text) return file + " cannot be read (" + text.error() + ")";
  return file + " is blank";
}

Finding host_path_finding(const DoctorContext& context) {
  const std::string file = context.paths.host_exe_path_file();
  const std::string check = "host-exe-path";
  const std::string subject = "native-host-exe.path";
  const std::string fix = "run: " + context.register_command();
  if (!context.host_path) {
    return problem_finding(check, subject,
                           unset_reason(file) +
                               ": registering an extension fails with "
                               "\"Native host path is not registered yet\"",
                           fix);
  }
  if (const std::optional<std::string> fault = program_path_fault(*context.host_path)) {
    return problem_finding(
        check, subject, *context.host_path + " " + *fault + ": browsers cannot start it",
        "register the installed host's absolute path: " + context.register_command());
  }
  return ok_finding(check, subject, *context.host_path);
}

Finding desktop_path_finding(const DoctorContext& context) {
  const std::string file = context.paths.desktop_exe_path_file();
  const std::string check = "desktop-exe-path";
  const std::string subject = "desktop-exe.path";
  const std::optional<std::string> value = read_path_file(file);
  if (!value) {
    return warning_finding(check, subject,
                           unset_reason(file) +
                               ": the extension cannot start the desktop "
                               "application (\"Kestrovin desktop path is "
                               "not registered\")",
                           "start the Kestrovin desktop application once; it records its path");
  }
  if (const std::optional<std::string> fault = program_path_fault(*value)) {
    return problem_finding(check, subject,
                           *value + " " + *fault + ": waking the desktop application fails",
                           "reinstall the Kestrovin desktop application, or correct " + file);
  }
  return ok_finding(check, subject, *value);
}

Finding token_finding(const DoctorContext& context) {
  // Where the bridge module keeps it: beside the host's files whenever the environment is
  // UTF-8, elsewhere in the setups the directory check reports.
  const std::string file = ConfigPaths::token_file_in(context.paths.token_dir());
  const std::string check = "token-file";
  const std::string subject = "bridge token";
  const std::optional<unsigned> mode = permission_bits(file);
  if (!mode) {
    return ok_finding(check, subject,
                      file + " not created yet: the host creates it when first asked");
  }
  if (!is_regular_file(file)) {
    return problem_finding(check, subject, file + " is not a regular file",
                           "remove it; the host writes a new token");
  }
  if ((*mode & 077) != 0) {
    return problem_finding(check, subject,
                           file + " has mode " + octal_mode(*mode) + ": other users can read it",
                           "chmod 600 " + shell_word(file));
  }
  Result<std::string> text = read_file_bytes(file);
  if (!text) {
    return problem_finding(
        check, subject,
        file + " cannot be read (" + text.error() +
            "): the host hands out a new, unsaved token at every request",
        "chown \"$USER\" " + shell_word(file) + " && chmod 600 " + shell_word(file));
  }
  if (!is_valid_utf8(*text) || trim_white_space(*text).empty()) {
    return warning_finding(check, subject,
                           file + " holds no token: the host writes a new one when next asked", "");
  }
  return ok_finding(check, subject, file + " (mode " + octal_mode(*mode) + ")");
}

// Whatever stands at the lock file's name that is no lock file: registration replaces it,
// or fails for a directory.
std::optional<Finding> lock_file_finding(const DoctorContext& context) {
  const std::optional<MisplacedLockFile> misplaced = misplaced_lock_file(context.paths.dir());
  if (!misplaced) return std::nullopt;
  const std::string file = join_path(context.paths.dir(), kLockFileName);
  const std::string check = "lock-file";
  const std::string subject = "lock file";
  if (misplaced->locking == Locking::kRefused) {
    return problem_finding(
        check, subject,
        file + " is " + misplaced->what + ", not a lock file: registering an extension fails",
        "move it away (mv " + shell_word(file) + " " + shell_word(file + ".old") + ")");
  }
  return warning_finding(
      check, subject,
      file + " is " + misplaced->what + ", not a lock file: the next registration replaces it",
      "rm " + shell_word(file));
}

// What stands at a log file's name where a host cannot use it as a file; nullopt for a
// regular file or nothing.
std::optional<std::string> not_a_log_file(const std::string& file) {
  if (!path_exists(file) || is_regular_file(file)) return std::nullopt;
  return is_directory(file) ? "a directory" : "not a regular file";
}

// A log left on is a support setting that keeps growing the user's files; a log that cannot
// be written or rotated says so.
Finding host_log_finding(const DoctorContext& context) {
  const std::string check = "host-log";
  const std::string subject = "host log";
  if (!host_log_is_on(context.paths)) return ok_finding(check, subject, "off");
  const std::string log = context.paths.host_log();
  if (const std::optional<std::string> kind = not_a_log_file(log)) {
    return problem_finding(
        check, subject, "logging is on, but " + log + " is " + *kind + ": no host can log",
        "move it away (mv " + shell_word(log) + " " + shell_word(log + ".old") + ")");
  }
  const std::string old = context.paths.host_log_old();
  if (const std::optional<std::string> kind = not_a_log_file(old)) {
    return warning_finding(
        check, subject,
        "logging is on, but " + old + " is " + *kind +
            ": the log cannot be rotated, so it starts anew whenever it "
            "reaches 1 MiB",
        "move it away (mv " + shell_word(old) + " " + shell_word(old + ".old") + ")");
  }
  return warning_finding(check, subject,
                         "logging is on: every host that a browser starts appends its requests "
                         "to " +
                             log,
                         "when support no longer needs it, turn it off with: "
                         "kestrovin-host-tool log off");
}

}  // namespace

std::vector<Finding> configuration_findings(const DoctorContext& context) {
  std::vector<Finding> findings = {directory_finding(context), host_path_finding(context),
                                   desktop_path_finding(context), token_finding(context)};
  if (std::optional<Finding> finding = lock_file_finding(context)) {
    findings.push_back(std::move(*finding));
  }
  findings.push_back(host_log_finding(context));
  return findings;
}

}  // namespace kestrovin
