#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registration/browser_table.h"

namespace kestrovin {

// What a process's command line says about the profile it runs.
struct LaunchedProfile {
  std::string program;  // the base name of the program it runs ("chrome")
  // The value of its last --user-data-dir=DIR, as the candidates that the command line
  // allows, the most likely first; empty without the switch (or with an empty value).
  std::vector<std::string> user_data_dirs;
};

// Reads the bytes of /proc/<pid>/cmdline: the arguments each ended by a NUL, or the one
// title that Chromium-family browsers write over them (the program and its arguments
// joined by spaces), where a value holding a space cannot be told from a following
// argument: each shorter cut at a space becomes a further candidate. Like the browsers,
// takes a switch's value only after "=" ("--user-data-dir DIR" opens DIR as a page).
// nullopt for an empty command line (a kernel thread). Pure.
std::optional<LaunchedProfile> launched_profile(std::string_view cmdline);

// A Chromium-family browser of the table running on a profile of its own.
struct RunningProfile {
  const Browser* browser;     // the first row whose program or binary it runs
  std::string pid;            // one of its processes
  std::string user_data_dir;  // absolute
};

// Each distinct --user-data-dir of this user's running Chromium-family browsers, found in
// `system_root`'s /proc ("" for the real system), in process order. A relative directory
// is taken from the process's working directory; a candidate that is a directory wins over
// one that is not. Reads only; a process that ends meanwhile is passed over.
std::vector<RunningProfile> running_profiles(std::string_view system_root);

}  // namespace kestrovin
