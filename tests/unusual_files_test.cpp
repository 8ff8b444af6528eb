// The host's files replaced by what a user, a tool or another user may leave in their
// place: a FIFO, /dev/zero linked, a 2 GiB sparse file, a directory. Through the real host:
// each request is answered at once as if the file could not be read, the next request is
// answered too, and nothing that is not the host's own file changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/host_process.h"
#include "testing/refusing_port.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::HostProcess;
using testing::TempDir;

constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kTokenPrefix = R"({"id":1,"ok":true,"data":{"token":")";

enum class Kind { kFifo, kDevZeroLinked, kHugeSparseFile, kDirectory };

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return "FIFO";
    case Kind::kDevZeroLinked:
      return "/dev/zero linked";
    case Kind::kHugeSparseFile:
      return "2 GiB sparse file";
    case Kind::kDirectory:
      return "directory";
  }
  return "";
}

void make(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return;
    case Kind::kDevZeroLinked:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case Kind::kHugeSparseFile:
      testing::write_file(path, "");
      ASSERT_EQ(::truncate(path.c_str(), off_t{2} << 30), 0);
      return;
    case Kind::kDirectory:
      std::filesystem::create_directory(path);
      ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
      return;
  }
}

// The type, mode, device and size of `path` itself (a link not followed).
std::string identity_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_rdev) + " " +
         std::to_string(st.st_size);
}

struct Outcome {
  std::string response;  // to the request
  std::string before;    // `identity_of` the unusual file as it was made
  std::string after;     // and once the host has ended
  std::string path;      // where it stands
};

class UnusualFiles : public ::testing::Test {
 protected:
  // Runs `request` through a host in a fresh home whose file `name` is of `kind`, then a
  // ping, which must be answered, and the host must end cleanly.
  Outcome answer_with(const std::string& name, Kind kind, const std::string& request) {
    const std::string config = home_ / ".config/kestrovin";
    std::filesystem::remove_all(home_ / ".config");
    std::filesystem::create_directories(config);
    if (name != "native-host-exe.path") {
      testing::write_file(config + "/native-host-exe.path", "/opt/kestrovin/host\n");
    }
    Outcome outcome;
    outcome.path = config + "/" + name;
    make(kind, outcome.path);
    outcome.before = identity_of(outcome.path);
    std::vector<std::string> env = testing::home_env(home_.path());
    env.push_back("KESTROVIN_E2E=1");
    env.push_back("KESTROVIN_E2E_BRIDGE_PORT=" + refusing_.port_text());
    HostProcess host(env, testing::default_host_binary());
    host.send(request);
    outcome.response = host.receive();
    host.send(R"({"id":2,"action":"ping"})");
    EXPECT_EQ(host.receive(), R"({"id":2,"ok":true,"data":{"bridgePort":)" + refusing_.port_text() +
                                  R"(,"host":"com.kestrovin.bridge"}})");
    host.close_stdin();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.err(), "");
    outcome.after = identity_of(outcome.path);
    return outcome;
  }

  TempDir home_;
  testing::RefusingPort refusing_;
};

const Kind kKinds[] = {Kind::kFifo, Kind::kDevZeroLinked, Kind::kHugeSparseFile, Kind::kDirectory};

TEST_F(UnusualFiles, AnUnreadableTokenFileIsReplacedButNeverADirectory) {
  const std::string zero_before = identity_of("/dev/zero");
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(kind_name(kind));
    const Outcome outcome = answer_with("bridge-token", kind, R"({"id":1,"action":"bridgeToken"})");
    ASSERT_TRUE(outcome.response.starts_with(kTokenPrefix)) << outcome.response;
    const std::string token = outcome.response.substr(kTokenPrefix.size(), 44);
    EXPECT_EQ(outcome.response, std::string(kTokenPrefix) + token + "\"}}");
    if (kind == Kind::kDirectory) {
      // Nothing can take its place; it keeps the mode its owner gave it.
      EXPECT_EQ(outcome.after, outcome.before);
    } else {
      EXPECT_FALSE(std::filesystem::is_symlink(outcome.path));
      EXPECT_EQ(testing::read_file(outcome.path), token);
    }
  }
  EXPECT_EQ(identity_of("/dev/zero"), zero_before);
}

TEST_F(UnusualFiles, AnUnreadablePathFileIsNotSet) {
  struct Case {
    std::string name;
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      {"native-host-exe.path",
       R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kId) + R"("})",
       R"({"id":1,"ok":false,"error":"Native host path is not registered yet"})"},
      {"desktop-exe.path", R"({"id":1,"action":"wakeDesktop"})",
       R"({"id":1,"ok":false,"error":"Kestrovin desktop path is not registered"})"},
  };
  for (const Case& c : cases) {
    for (const Kind kind : kKinds) {
      SCOPED_TRACE(c.name + ": " + kind_name(kind));
      const Outcome outcome = answer_with(c.name, kind, c.request);
      EXPECT_EQ(outcome.response, c.want);
      EXPECT_EQ(outcome.after, outcome.before);
    }
  }
}

TEST_F(UnusualFiles, AnUnreadableManifestCopyIsReportedAndNothingIsWritten) {
  const std::string request =
      R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kId) + R"("})";
  const std::pair<Kind, std::string> cases[] = {
      {Kind::kFifo, "No such device or address (os error 6)"},
      {Kind::kDevZeroLinked, "No such device or address (os error 6)"},
      {Kind::kHugeSparseFile, "File too large (os error 27)"},
      {Kind::kDirectory, "Is a directory (os error 21)"},
  };
  for (const auto& [kind, error] : cases) {
    SCOPED_TRACE(kind_name(kind));
    const Outcome outcome = answer_with("native-host-manifest.json", kind, request);
    EXPECT_EQ(outcome.response, R"({"id":1,"ok":false,"error":")" + error + "\"}");
    EXPECT_EQ(outcome.after, outcome.before);
    EXPECT_FALSE(std::filesystem::exists(home_ / ".config/google-chrome"));
  }
}

}  // namespace
}  // namespace kestrovin
