#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrovin {

// The exit status as a shell reports it: the exit code, or 128 + the signal number for a
// child ended by a signal; -1 for any other wait status.
int exit_status_of(int wait_status);

// Where one standard stream of a child goes.
class ChildStream {
 public:
  enum class Kind { kInherited, kPipe, kFile, kDescriptor, kClosed };
  // The stream this process has.
  static ChildStream inherited() { return ChildStream(Kind::kInherited, {}, 0); }
  // A pipe whose other end this process holds (close-on-exec).
  static ChildStream pipe() { return ChildStream(Kind::kPipe, {}, 0); }
  // `path` opened by the child with `flags`; a file it creates gets mode 0600.
  static ChildStream file(std::string path, int flags) {
    return ChildStream(Kind::kFile, std::move(path), flags);
  }
  // A copy of this process's descriptor `fd`, which stays open here; the child shares its
  // open file (offset and status flags such as O_NONBLOCK included).
  static ChildStream descriptor(int fd) { return ChildStream(Kind::kDescriptor, {}, 0, fd); }
  // No stream at all: the child starts with that descriptor closed.
  static ChildStream closed() { return ChildStream(Kind::kClosed, {}, 0); }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  int flags() const { return flags_; }
  int fd() const { return fd_; }

 private:
  ChildStream(Kind kind, std::string path, int flags, int fd = -1)
      : kind_(kind), path_(std::move(path)), flags_(flags), fd_(fd) {}
  Kind kind_;
  std::string path_;
  int flags_;
  int fd_;
};

struct ChildOptions {
  // A path, never looked up along PATH; a relative one is taken relative to this process's
  // working directory, even when `directory` is given. It is also the child's argv[0].
  std::string program;
  std::vector<std::string> args = {};  // the arguments after argv[0]
  // Exactly these "NAME=value" entries; nullopt: this process's environment.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // The child's working directory; nullopt: this process's.
  std::optional<std::string> directory = std::nullopt;
  ChildStream in = ChildStream::pipe();
  ChildStream out = ChildStream::pipe();
  ChildStream err = ChildStream::inherited();
};

// A program started with posix_spawn as `ChildOptions` say, SIGPIPE at its default action
// in the child whatever this process does with it. This process holds its end of every
// stream on a pipe until that end is closed. A child not yet collected when the object dies
// is killed (SIGKILL) and collected.
class ChildProcess {
 public:
  // No child: every stream closed, `wait` gives -1.
  ChildProcess() = default;
  // Failure: "{} (os error {})" when a pipe cannot be made or the program cannot be started.
  [[nodiscard]] static Result<ChildProcess> start(const ChildOptions& options);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's process id; -1 once it has been collected, or when there is none.
  pid_t pid() const { return pid_; }
  // This process's end of the pipe on the child's standard input, output or error; -1
  // when that stream is not on a pipe or the end has been closed.
  int in() const { return in_; }
  int out() const { return out_; }
  int err() const { return err_; }
  void close_in();
  void close_out();
  void close_err();

  // Waits for the child to end, collects it and gives `exit_status_of` its status; -1
  // when there is no child. Pipe ends stay open: close the input first of a child that
  // reads it to its end.
  int wait();
  // As `wait`, but nullopt while the child is still running at `deadline`.
  std::optional<int> wait_until(std::chrono::steady_clock::time_point deadline);
  // Sends SIGKILL to the child unless it has been collected.
  void kill();

 private:
  // Closes every pipe end, then kills and collects a child not yet collected.
  void end();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace kestrovin
