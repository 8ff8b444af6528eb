#include "registration/flatpak_permission.h"

#include <fcntl.h>

#include <map>

#include "base/child_process.h"
#include "base/file_status.h"
#include "base/files.h"
#include "base/text.h"
#include "registration/browser_presence.h"
#include "registration/flatpak_apps.h"
#include "registration/key_file.h"

namespace kestrovin {
namespace {

// What a layer said about a name, and where.
struct Said {
  std::string value;
  std::size_t layer = 0;
};

// True when the policy key `key` covers `name`: the name itself, or "prefix.*" over it.
bool covers(std::string_view key, std::string_view name) {
  if (key == name) return true;
  return key.ends_with(".*") && name.starts_with(key.substr(0, key.size() - 1));
}

// The merged state of every layer: later layers replace what earlier ones said.
struct Merged {
  std::map<std::string, Said, std::less<>> policies;  // [Session Bus Policy] name -> level
  std::optional<Said> session_bus;                    // "session-bus" or "!session-bus"
};

Result<Merged> merged(std::span<const PermissionFile> layers) {
  Merged state;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Result<std::vector<KeyFileEntry>> entries = read_key_file(layers[i].text);
    if (!entries) return fail(layers[i].path + ": " + entries.error());
    for (KeyFileEntry& entry : *entries) {
      if (entry.group == "Session Bus Policy") {
        state.policies[entry.key] = Said{std::move(entry.value), i};
      } else if (entry.group == "Context" && entry.key == "sockets") {
        for (const std::string_view socket : split(entry.value, ';')) {
          if (socket == "session-bus" || socket == "!session-bus") {
            state.session_bus = Said{std::string(socket), i};
          }
        }
      }
    }
  }
  return state;
}

}  // namespace

Result<BusAccess> bus_access_in(std::span<const PermissionFile> layers, std::string_view name) {
  Result<Merged> state = merged(layers);
  if (!state) return fail(std::move(state.error()));
  if (state->session_bus && state->session_bus->value == "session-bus") {
    return BusAccess{
        .may_talk = true, .decided_by = layers[state->session_bus->layer].path, .whole_bus = true};
  }
  // Without a grant, the latest layer that took access away (or gave too little) decided.
  std::optional<std::size_t> refused;
  if (state->session_bus) refused = state->session_bus->layer;
  for (const auto& [key, said] : state->policies) {
    if (!covers(key, name)) continue;
    if (said.value == "talk" || said.value == "own") {
      return BusAccess{.may_talk = true, .decided_by = layers[said.layer].path, .whole_bus = false};
    }
    refused = std::max(refused.value_or(0), said.layer);
  }
  BusAccess access;
  if (refused) access.decided_by = layers[*refused].path;
  return access;
}

Result<std::vector<PermissionFile>> flatpak_permission_files(const Browser& browser, const Env& env,
                                                             std::string_view system_root) {
  std::vector<std::string> candidates;
  if (std::optional<std::string> app = installed_flatpak_app(browser, env, system_root)) {
    candidates.push_back(join_path(*app, "current/active/metadata"));
  }
  std::vector<std::string> installations = {system_flatpak_dir(system_root)};
  if (std::optional<std::string> user = user_flatpak_dir(env)) installations.push_back(*user);
  for (const std::string& installation : installations) {
    const std::string overrides = join_path(installation, "overrides");
    candidates.push_back(join_path(overrides, "global"));
    candidates.push_back(join_path(overrides, browser.flatpak_id));
  }
  std::vector<PermissionFile> files;
  for (std::string& path : candidates) {
    if (!anything_stands_at(path)) continue;
    Result<std::string> text = read_text_file(path);
    if (!text) return fail("could not read " + path + ": " + text.error());
    files.push_back({std::move(path), std::move(*text)});
  }
  return files;
}

Result<BusAccess> flatpak_bus_access(const Browser& browser, const Env& env,
                                     std::string_view system_root, std::string_view name) {
  Result<std::vector<PermissionFile>> files = flatpak_permission_files(browser, env, system_root);
  if (!files) return fail(std::move(files.error()));
  return bus_access_in(*files, name);
}

std::vector<std::string> flatpak_grant_arguments(const Browser& browser, std::string_view name) {
  return {"flatpak", "override", "--user", "--talk-name=" + std::string(name),
          std::string(browser.flatpak_id)};
}

std::string flatpak_grant_command(const Browser& browser, std::string_view name) {
  std::string command;
  for (const std::string& word : flatpak_grant_arguments(browser, name)) {
    command += (command.empty() ? "" : " ") + word;
  }
  return command;
}

Result<void> grant_flatpak_talk(const Browser& browser, std::string_view name, const Env& env) {
  const std::optional<std::string> flatpak = find_program("flatpak", env);
  if (!flatpak) return fail("flatpak is not on PATH");
  std::vector<std::string> args = flatpak_grant_arguments(browser, name);
  args.erase(args.begin());
  Result<ChildProcess> child = ChildProcess::start({.program = *flatpak,
                                                    .args = std::move(args),
                                                    .in = ChildStream::file("/dev/null", O_RDONLY),
                                                    .out = ChildStream::inherited(),
                                                    .err = ChildStream::inherited()});
  if (!child) return fail(std::move(child.error()));
  if (const int status = child->wait(); status != 0) {
    return fail("flatpak exited with status " + std::to_string(status));
  }
  return {};
}

}  // namespace kestrovin
