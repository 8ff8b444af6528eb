#pragma once

// What one posix_spawn call is given, owned so that every path out of the caller frees it.
// Shared by the programs this code starts: detached ones and children over pipes.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <initializer_list>

namespace kestrovin {

// The child's file actions, carried out in the order they were added.
class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  void open(int fd, const char* path, int flags, mode_t mode) {
    posix_spawn_file_actions_addopen(&actions_, fd, path, flags, mode);
  }
  void dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void close(int fd) { posix_spawn_file_actions_addclose(&actions_, fd); }
  void chdir(const char* directory) { posix_spawn_file_actions_addchdir_np(&actions_, directory); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Whether the child keeps this process's blocked signals or starts with none blocked.
enum class SignalMask { kInherited, kEmpty };

// The child's signal set-up: `defaults` back at their default actions (signals this
// process ignores stay ignored across exec otherwise).
class SpawnSignals {
 public:
  SpawnSignals(std::initializer_list<int> defaults, SignalMask mask) {
    posix_spawnattr_init(&attributes_);
    sigset_t set;
    sigemptyset(&set);
    for (int signal : defaults) sigaddset(&set, signal);
    posix_spawnattr_setsigdefault(&attributes_, &set);
    int flags = POSIX_SPAWN_SETSIGDEF;
    if (mask == SignalMask::kEmpty) {
      sigset_t none;
      sigemptyset(&none);
      posix_spawnattr_setsigmask(&attributes_, &none);
      flags |= POSIX_SPAWN_SETSIGMASK;
    }
    posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
  }
  ~SpawnSignals() { posix_spawnattr_destroy(&attributes_); }
  SpawnSignals(const SpawnSignals&) = delete;
  SpawnSignals& operator=(const SpawnSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace kestrovin
