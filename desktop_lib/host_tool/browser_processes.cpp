#include "host_tool/browser_processes.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <span>
#include <system_error>

#include "base/file_status.h"
#include "base/files.h"
#include "base/text.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;

// The browsers' command-line parser takes a switch after "--" or "-".
constexpr std::string_view kUserDataDirSwitches[] = {"--user-data-dir=", "-user-data-dir="};

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The arguments of a command line whose arguments each end in a NUL; empty ones dropped,
// as a title is padded with NULs.
std::vector<std::string_view> arguments(std::string_view cmdline) {
  std::vector<std::string_view> args;
  for (const std::string_view arg : split(cmdline, '\0')) {
    if (!arg.empty()) args.push_back(arg);
  }
  return args;
}

// A title cut where each switch begins: the program, then one piece per switch (the last
// holding any arguments that follow it).
std::vector<std::string_view> title_pieces(std::string_view title) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = title.find(" -"); at != std::string_view::npos;
       at = title.find(" -", at + 1)) {
    pieces.push_back(title.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(title.substr(start));
  return pieces;
}

// The value of the last --user-data-dir among the arguments after the program.
std::optional<std::string_view> user_data_dir_value(std::span<const std::string_view> args) {
  std::optional<std::string_view> value;
  for (const std::string_view arg : args.subspan(1)) {
    if (arg == "--") break;  // what follows is no switch
    for (const std::string_view name : kUserDataDirSwitches) {
      if (arg.starts_with(name)) value = arg.substr(name.size());
    }
  }
  return value;
}

// The processes in `proc`, in the order of their ids.
std::vector<std::string> process_ids(const std::string& proc) {
  std::vector<std::pair<unsigned long, std::string>> ids;
  std::error_code error;
  for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    unsigned long id = 0;
    const auto [last, parse_error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (parse_error == std::errc() && last == name.data() + name.size()) ids.emplace_back(id, name);
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> names;
  for (auto& [id, name] : ids) names.push_back(std::move(name));
  return names;
}

// The first Chromium-family row that starts `program` or is it.
const Browser* browser_running(std::string_view program) {
  for (const Browser& browser : browser_table()) {
    if (browser.family != BrowserFamily::kChromium) continue;
    if (browser.binary == program || std::find(browser.programs.begin(), browser.programs.end(),
                                               program) != browser.programs.end()) {
      return &browser;
    }
  }
  return nullptr;
}

// The candidate that is a directory, else the first; relative ones under the process's
// working directory. nullopt when none can be made absolute.
std::optional<std::string> chosen_dir(const std::vector<std::string>& candidates,
                                      const std::string& process_dir) {
  std::optional<std::string> first;
  for (const std::string& candidate : candidates) {
    fs::path path(candidate);
    if (path.is_relative()) {
      std::error_code error;
      const fs::path cwd = fs::read_symlink(join_path(process_dir, "cwd"), error);
      if (error) continue;
      path = cwd / path;
    }
    std::string absolute = path.lexically_normal().string();
    if (absolute.size() > 1 && absolute.ends_with('/')) absolute.pop_back();
    if (is_directory(absolute)) return absolute;
    if (!first) first = std::move(absolute);
  }
  return first;
}

}  // namespace

std::optional<LaunchedProfile> launched_profile(std::string_view cmdline) {
  const std::vector<std::string_view> args = arguments(cmdline);
  if (args.empty()) return std::nullopt;
  const bool title = args.size() == 1 && args[0].find(' ') != std::string_view::npos;
  const std::vector<std::string_view> pieces = title ? title_pieces(args[0]) : args;
  LaunchedProfile launched{.program = base_name(pieces[0]), .user_data_dirs = {}};
  const std::optional<std::string_view> value = user_data_dir_value(pieces);
  if (!value || value->empty()) return launched;
  launched.user_data_dirs.emplace_back(*value);
  if (!title) return launched;
  for (std::size_t cut = value->rfind(' '); cut != std::string_view::npos && cut > 0;
       cut = value->rfind(' ', cut - 1)) {
    launched.user_data_dirs.emplace_back(value->substr(0, cut));
  }
  return launched;
}

std::vector<RunningProfile> running_profiles(std::string_view system_root) {
  const std::string proc = std::string(system_root) + "/proc";
  std::vector<RunningProfile> profiles;
  for (const std::string& pid : process_ids(proc)) {
    const std::string process_dir = join_path(proc, pid);
    // Another user's browser reads another user's manifests.
    if (!owned_by_this_user(process_dir)) continue;
    const Result<std::string> cmdline = read_file_bytes(join_path(process_dir, "cmdline"));
    if (!cmdline) continue;
    const std::optional<LaunchedProfile> launched = launched_profile(*cmdline);
    if (!launched || launched->user_data_dirs.empty()) continue;
    const Browser* browser = browser_running(launched->program);
    if (browser == nullptr) continue;
    std::optional<std::string> dir = chosen_dir(launched->user_data_dirs, process_dir);
    if (!dir || std::any_of(profiles.begin(), profiles.end(),
                            [&](const RunningProfile& p) { return p.user_data_dir == *dir; })) {
      continue;
    }
    profiles.push_back({.browser = browser, .pid = pid, .user_data_dir = std::move(*dir)});
  }
  return profiles;
}

}  // namespace kestrovin
