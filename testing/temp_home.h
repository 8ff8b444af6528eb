#pragma once

#include <optional>
#include <string>

namespace kestrovin::testing {

// A fresh temporary directory, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `path()` joined with `relative`.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories.
void write_file(const std::string& path, const std::string& content);
// The whole content of `path`; a test failure (and "") when it cannot be read.
std::string read_file(const std::string& path);
// The content of `path` once it exists; nullopt when it has not appeared after a generous
// wait (for files written by a program the test started).
std::optional<std::string> wait_for_file(const std::string& path);

}  // namespace kestrovin::testing
