// The registerExtension action through the real host binary, in a temporary configuration
// base: the host manifest copy, the four browser manifest files, and hosts registering at
// the same moment.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::HostProcess;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kHostPath = "/opt/kestrovin/kestrovin-native-host";
constexpr std::string_view kRegistered = R"({"id":1,"ok":true,"data":{"registered":true}})";
constexpr std::string_view kIdA = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kIdB = "ponmlkjihgfedcbaponmlkjihgfedcba";

std::string origin_of(std::string_view id) { return "chrome-extension://" + std::string(id) + "/"; }

std::string failure(std::string_view error) {
  return R"({"id":1,"ok":false,"error":")" + std::string(error) + "\"}";
}

std::string register_request(std::string_view id) {
  return R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(id) + "\"}";
}

// The text the host writes for a manifest with the fresh name, description and type.
std::string manifest_text(
    std::string_view path, const std::vector<std::string>& origins,
    std::string_view description = "Kestrovin bridge for browser extensions") {
  std::string text = "{\n  \"name\": \"com.kestrovin.bridge\",\n  \"description\": \"" +
                     std::string(description) + "\",\n  \"path\": \"" + std::string(path) +
                     "\",\n  \"type\": \"stdio\",\n  \"allowed_origins\": [";
  for (std::size_t i = 0; i < origins.size(); ++i) {
    text += (i == 0 ? "\n    \"" : ",\n    \"") + origins[i] + "\"";
  }
  return text + (origins.empty() ? "]\n}" : "\n  ]\n}");
}

// Every regular file and link under `root` with its content. Registration locks the
// configuration directory itself: a registration that fails leaves no file at all.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    files[relative] = entry.is_directory() ? "(directory)" : read_file(entry.path().string());
  }
  return files;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(config_dir_ + "/native-host-exe.path", std::string(kHostPath) + "\n");
  }

  std::string run(const std::string& request) {
    testing::HostRun run = testing::run_host(testing::frame(request), env_);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> responses = testing::unframe(run.out);
    return responses.size() == 1 ? responses[0] : "(" + std::to_string(responses.size()) + ")";
  }

  std::vector<std::string> browser_files() const {
    const std::string base = tmp_ / "cfg";
    return {base + "/google-chrome/NativeMessagingHosts/com.kestrovin.bridge.json",
            base + "/chromium/NativeMessagingHosts/com.kestrovin.bridge.json",
            base + "/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.kestrovin.bridge.json",
            base + "/microsoft-edge/NativeMessagingHosts/com.kestrovin.bridge.json"};
  }

  // The copy holds `text` and every browser file is byte for byte the same.
  void expect_installed(const std::string& text) {
    EXPECT_EQ(read_file(copy_), text);
    for (const std::string& file : browser_files()) {
      SCOPED_TRACE(file);
      EXPECT_EQ(read_file(file), text);
    }
  }

  TempDir tmp_;
  std::vector<std::string> env_ = {"HOME=" + (tmp_ / "home"), "XDG_CONFIG_HOME=" + (tmp_ / "cfg")};
  std::string config_dir_ = tmp_ / "cfg/kestrovin";
  std::string copy_ = config_dir_ + "/native-host-manifest.json";
};

TEST_F(Registration, FirstRegistrationCreatesTheCopyAndFourIdenticalBrowserFiles) {
  // White space around the id is no part of the origin.
  EXPECT_EQ(run(register_request(" \\t" + std::string(kIdA) + "\\n")), kRegistered);
  expect_installed(manifest_text(kHostPath, {origin_of(kIdA)}));
}

TEST_F(Registration, OriginsAccumulateAndARepeatRewritesAllFiveFiles) {
  EXPECT_EQ(run(register_request(kIdA)), kRegistered);
  EXPECT_EQ(run(register_request(kIdB)), kRegistered);
  expect_installed(manifest_text(kHostPath, {origin_of(kIdA), origin_of(kIdB)}));

  write_file(config_dir_ + "/native-host-exe.path", "/usr/lib/kestrovin/host");
  write_file(browser_files()[3], "stale");
  EXPECT_EQ(run(register_request(kIdA)), kRegistered);
  expect_installed(manifest_text("/usr/lib/kestrovin/host", {origin_of(kIdA), origin_of(kIdB)}));
}

TEST_F(Registration, MergesIntoAHandEditedCopy) {
  const std::string upper = "chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP/";
  const std::string no_slash = "chrome-extension://" + std::string(kIdA);
  write_file(copy_, R"({"allowed_origins": [")" + upper + R"(", ")" + no_slash + R"("],
      "type": "stdio", "extra": {"kept": false}, "path": "/old/host",
      "description": "Edited by hand", "name": "com.kestrovin.bridge"})");
  EXPECT_EQ(run(register_request(kIdA)), kRegistered);
  expect_installed(manifest_text(kHostPath, {upper, no_slash, origin_of(kIdA)}, "Edited by hand"));
}

TEST_F(Registration, InvalidRequestsChangeNoFile) {
  const auto before = snapshot(tmp_.path());
  const std::string requests[] = {
      register_request("abcdefghijklmnopabcdefghijklmnoP"),   // upper case
      register_request("abcdefghijklmnopabcdefghijklmnoq"),   // beyond "p"
      register_request("abcdefghijklmnopabcdefghijklmno1"),   // digit
      register_request("abcdefghijklmnopabcdefghijklmno"),    // 31 letters
      register_request("abcdefghijklmnopabcdefghijklmnopa"),  // 33 letters
      register_request("abcdefghijklmnop abcdefghijklmnop"),  // interior space
      register_request("abcdefghijklmnopabcdefghijklmno\\u00e9"),
      register_request(""),
      R"({"id":1,"action":"registerExtension"})",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    EXPECT_EQ(run(request), failure("Invalid Chromium extension id"));
  }
  EXPECT_EQ(snapshot(tmp_.path()), before);
}

TEST_F(Registration, AMissingHostPathChangesNoFile) {
  const std::string contents[] = {"", " \n\t", "/opt/\xFF"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    write_file(config_dir_ + "/native-host-exe.path", content);
    const auto before = snapshot(tmp_.path());
    EXPECT_EQ(run(register_request(kIdA)), failure("Native host path is not registered yet"));
    EXPECT_EQ(snapshot(tmp_.path()), before);
  }
  std::filesystem::remove_all(tmp_ / "cfg");
  EXPECT_EQ(run(register_request(kIdA)), failure("Native host path is not registered yet"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg"));
}

TEST_F(Registration, ABrokenCopyReportsTheReadersMessageAndChangesNothing) {
  struct Case {
    std::string copy;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name": "com.kestrovin.bridge", "desc)",
       "EOF while parsing a string at line 1 column 38"},
      {R"({"name":"n","description":"d","path":"p","type":"stdio"})",
       "missing field `allowed_origins` at line 1 column 56"},
      {"\xFF", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    write_file(copy_, c.copy);
    auto before = snapshot(tmp_.path());
    // The directory's lock file, made by the first registration and kept.
    before.emplace("cfg/kestrovin/kestrovin.lock", "");
    EXPECT_EQ(run(register_request(kIdA)), failure(c.error));
    EXPECT_EQ(snapshot(tmp_.path()), before);
  }
}

TEST_F(Registration, StopsAtTheBrowserLocationThatCannotBeWritten) {
  write_file(tmp_ / "cfg/chromium/NativeMessagingHosts", "a plain file");
  EXPECT_EQ(run(register_request(kIdA)), failure("File exists (os error 17)"));
  const std::string text = manifest_text(kHostPath, {origin_of(kIdA)});
  EXPECT_EQ(read_file(copy_), text);
  EXPECT_EQ(read_file(browser_files()[0]), text);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg/BraveSoftware"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg/microsoft-edge"));
}

TEST_F(Registration, WithoutHomeOrXdgTheCopyGoesToTheWorkingDirectoryAndNoBrowserFile) {
  write_file(tmp_ / "work/.kestrovin/native-host-exe.path", std::string(kHostPath));
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp_ / "work");  // the host inherits it
  testing::HostRun result = testing::run_host(testing::frame(register_request(kIdA)), {});
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(testing::unframe(result.out),
            std::vector<std::string>{failure("Could not resolve config dir")});
  EXPECT_EQ(
      snapshot(tmp_ / "work"),
      (std::map<std::string, std::string>{
          {".kestrovin", "(directory)"},
          {".kestrovin/kestrovin.lock", ""},
          {".kestrovin/native-host-exe.path", std::string(kHostPath)},
          {".kestrovin/native-host-manifest.json", manifest_text(kHostPath, {origin_of(kIdA)})},
      }));
}

TEST_F(Registration, ASymlinkedBrowserFileStaysALink) {
  write_file(tmp_ / "dotfiles/chrome.json", "old");
  std::filesystem::create_directories(tmp_ / "cfg/google-chrome/NativeMessagingHosts");
  std::filesystem::create_symlink(tmp_ / "dotfiles/chrome.json", browser_files()[0]);
  EXPECT_EQ(run(register_request(kIdA)), kRegistered);
  EXPECT_TRUE(std::filesystem::is_symlink(browser_files()[0]));
  expect_installed(manifest_text(kHostPath, {origin_of(kIdA)}));
}

// An id made of the letters "a" to "p" that spell `n` in base 16.
std::string id_number(unsigned n) {
  std::string id(32, 'a');
  for (std::size_t i = 0; n != 0; ++i, n /= 16) id[31 - i] = static_cast<char>('a' + n % 16);
  return id;
}

TEST_F(Registration, HostsRegisteringAtOnceAllEndUpInEveryFile) {
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (int i = 0; i < 16; ++i) {
    hosts.push_back(std::make_unique<HostProcess>(env_, testing::default_host_binary()));
  }
  for (unsigned i = 0; i < hosts.size(); ++i) hosts[i]->send(register_request(id_number(i)));
  for (auto& host : hosts) EXPECT_EQ(host->receive(), kRegistered);
  for (auto& host : hosts) {
    host->close_stdin();
    EXPECT_EQ(host->wait(), 0);
  }
  // The order is the order in which the hosts got their turn.
  const std::string text = read_file(copy_);
  std::vector<std::string> origins;
  for (std::size_t at = text.find("chrome-extension://"); at != std::string::npos;
       at = text.find("chrome-extension://", at + 1)) {
    origins.push_back(text.substr(at, 52));
  }
  expect_installed(manifest_text(kHostPath, origins));
  std::sort(origins.begin(), origins.end());
  std::vector<std::string> want;
  for (unsigned i = 0; i < hosts.size(); ++i) want.push_back(origin_of(id_number(i)));
  EXPECT_EQ(origins, want);
}

// A real write failure that holds even for root: the file size limit, which the host
// inherits from this process (with SIGXFSZ ignored, a write past it fails with EFBIG).
TEST_F(Registration, AFailedWriteLeavesThePreviousCopyWhole) {
  EXPECT_EQ(run(register_request(kIdA)), kRegistered);
  const auto before = snapshot(tmp_.path());
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  HostProcess host(env_, testing::default_host_binary());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  host.send(register_request(kIdB));
  EXPECT_EQ(host.receive(), failure("File too large (os error 27)"));
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(snapshot(tmp_.path()), before);
}

}  // namespace
}  // namespace kestrovin
