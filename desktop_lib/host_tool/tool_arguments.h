#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "registration/host_registration.h"
#include "registration/host_unregistration.h"

namespace kestrovin {

enum class ReportFormat { kText, kJson };

struct HelpCommand {
  friend bool operator==(const HelpCommand&, const HelpCommand&) = default;
};
struct VersionCommand {
  friend bool operator==(const VersionCommand&, const VersionCommand&) = default;
};
struct DoctorCommand {
  std::optional<std::string> extension_id;  // trimmed and valid
  ReportFormat format = ReportFormat::kText;
  friend bool operator==(const DoctorCommand&, const DoctorCommand&) = default;
};
struct CallCommand {
  std::optional<std::string> host;
  std::optional<std::string> extension_id;  // trimmed and valid
  std::vector<std::string> requests;        // at least one
  bool show_token = false;
  friend bool operator==(const CallCommand&, const CallCommand&) = default;
};
struct BrowsersCommand {
  ReportFormat format = ReportFormat::kText;
  friend bool operator==(const BrowsersCommand&, const BrowsersCommand&) = default;
};
enum class LogAction { kOn, kOff, kShow };
inline constexpr std::size_t kDefaultLogLines = 50;
struct LogCommand {
  LogAction action = LogAction::kShow;
  std::size_t lines = kDefaultLogLines;  // for show: how many of the last lines
  friend bool operator==(const LogCommand&, const LogCommand&) = default;
};

using ToolCommand = std::variant<HelpCommand, VersionCommand, DoctorCommand, CallCommand,
                                 RegisterCommand, UnregisterCommand, BrowsersCommand, LogCommand>;

// The command named by `args` (the arguments after the program name). Options take their
// value as the next argument or after "="; "--" ends the options. Failure: the usage
// complaint, e.g. "unknown command: x", "unknown option for doctor: --x", "--host-path
// needs a value", "register needs --host-path", "Invalid Chromium extension id",
// "log needs on, off or show".
[[nodiscard]] Result<ToolCommand> parse_tool_arguments(std::span<const std::string_view> args);

// The --help text.
std::string_view tool_usage();

}  // namespace kestrovin
