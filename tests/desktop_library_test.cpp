// libkestrovin-desktop through its C interface, linked as a desktop application links it,
// against the real host binary and real sockets in a temporary home: the door's every
// refusal, one token for hosts and applications started at the same moment, the path files
// and the registration the host reads, and the README's example bridge serving the host.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestrovin/desktop.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/loopback_socket.h"
#include "base/path_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "testing/host_process.h"
#include "testing/other_user_socket.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::HostProcess;
using testing::OtherUserSocket;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kExtensionId = "abcdefghijklmnopabcdefghijklmnop";

const char* c_str_or_null(const std::optional<std::string>& value) {
  return value ? value->c_str() : nullptr;
}

mode_t mode_bits(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The token in a host's answer to bridgeToken.
std::string token_in(const std::string& answer) {
  const std::string prefix = R"("data":{"token":")";
  const std::size_t at = answer.find(prefix);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no token in " << answer;
    return "";
  }
  return answer.substr(at + prefix.size(), 44);
}

// Everything `fd` gives until it ends.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

// A listening socket at `address`, at a port the kernel picks.
UniqueFd listen_at(const char* address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &at.sin_addr);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  return fd;
}

// A connection of this process to `listener`, and the end that `listener` accepted.
struct Connection {
  UniqueFd client;
  UniqueFd accepted;
};
Connection connect_to(int listener) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  return {std::move(client), UniqueFd(::accept(listener, nullptr, nullptr))};
}

// The library reads this process's environment at every call: each test points it at a
// temporary home of its own, where the hosts it starts look too.
class DesktopLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (tmp_ / "cfg").c_str(), 1);
    ::setenv("HOME", (tmp_ / "home").c_str(), 1);
    ::setenv("KESTROVIN_DOCTOR_ROOT", (tmp_ / "system").c_str(), 1);
    ::unsetenv("KESTROVIN_E2E");
  }

  std::vector<std::string> host_env() const {
    return {"HOME=" + (tmp_ / "home"), "XDG_CONFIG_HOME=" + (tmp_ / "cfg")};
  }

  std::string token() {
    char* made = kestrovin_load_or_create_token(&error_);
    EXPECT_NE(made, nullptr) << error_.message;
    const std::string token = made ? made : "";
    kestrovin_free(made);
    return token;
  }

  std::string message() const { return error_.message; }

  TempDir tmp_;
  std::string config_dir_ = tmp_ / "cfg/kestrovin";
  std::string token_file_ = config_dir_ + "/bridge-token";
  kestrovin_error error_{};
};

TEST_F(DesktopLibrary, DoorAdmitsTheUsersOwnRequestsAndNamesEveryRefusal) {
  const std::string bearer = "Bearer " + token();
  const UniqueFd listener(kestrovin_listen(0, &error_));
  ASSERT_TRUE(listener) << message();
  const std::string port = std::to_string(bound_port(listener.get()));
  const std::string own = "127.0.0.1:" + port;
  const std::string rebound = "rebound.example:" + port;
  struct Case {
    std::string name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> authorization;
    kestrovin_token_rule rule;
    kestrovin_refusal want;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"a relayed request", own, {}, bearer, KESTROVIN_TOKEN_NEEDED, KESTROVIN_ADMITTED, 200, ""},
      {"a status probe",
       "localhost:" + port,
       {},
       {},
       KESTROVIN_TOKEN_NOT_NEEDED,
       KESTROVIN_ADMITTED,
       200,
       ""},
      {"a rebound DNS name",
       rebound,
       {},
       bearer,
       KESTROVIN_TOKEN_NEEDED,
       KESTROVIN_REFUSED_HOST,
       421,
       "the Host header names \"" + rebound + "\", not " + own + " or localhost:" + port},
      {"no Host",
       {},
       {},
       {},
       KESTROVIN_TOKEN_NOT_NEEDED,
       KESTROVIN_REFUSED_HOST,
       421,
       "the request has no Host header"},
      {"a web page's request", own, "https://page.example", bearer, KESTROVIN_TOKEN_NEEDED,
       KESTROVIN_REFUSED_ORIGIN, 403,
       "the request carries an Origin header: \"https://page.example\""},
      {"an opaque origin",
       own,
       "null",
       {},
       KESTROVIN_TOKEN_NOT_NEEDED,
       KESTROVIN_REFUSED_ORIGIN,
       403,
       "the request carries an Origin header: \"null\""},
      {"no token",
       own,
       {},
       {},
       KESTROVIN_TOKEN_NEEDED,
       KESTROVIN_REFUSED_TOKEN,
       401,
       "the request has no Authorization header"},
      {"a wrong token",
       own,
       {},
       "Bearer " + std::string(43, 'A') + "=",
       KESTROVIN_TOKEN_NEEDED,
       KESTROVIN_REFUSED_TOKEN,
       401,
       "the bearer token is not the stored one"},
      {"the Host checked before the Origin",
       rebound,
       "https://page.example",
       {},
       KESTROVIN_TOKEN_NOT_NEEDED,
       KESTROVIN_REFUSED_HOST,
       421,
       "the Host header names \"" + rebound + "\", not " + own + " or localhost:" + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Connection connection = connect_to(listener.get());
    const kestrovin_refusal refusal = kestrovin_door_check(
        connection.accepted.get(), c_str_or_null(c.host), c_str_or_null(c.origin),
        c_str_or_null(c.authorization), c.rule, &error_);
    EXPECT_EQ(refusal, c.want);
    EXPECT_EQ(kestrovin_refusal_http_status(refusal), c.status);
    EXPECT_EQ(error_.code, c.want == KESTROVIN_ADMITTED ? KESTROVIN_OK : KESTROVIN_E_REFUSED);
    EXPECT_EQ(message(), c.message);
  }
}

TEST_F(DesktopLibrary, DoorRefusesAnotherUsersClient) {
  const std::string bearer = "Bearer " + token();
  const UniqueFd listener(kestrovin_listen(0, &error_));
  ASSERT_TRUE(listener) << message();
  const std::uint16_t port = bound_port(listener.get());
  std::optional<OtherUserSocket> other = OtherUserSocket::connect_to(port);
  if (!other) GTEST_SKIP() << "only root can connect as another user";
  const UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
  const std::string why = "127.0.0.1:" + std::to_string(other->port()) +
                          " belongs to another user (uid " + std::to_string(OtherUserSocket::kUid) +
                          ")";
  EXPECT_EQ(kestrovin_check_connection(accepted.get(), &error_), KESTROVIN_REFUSED_PEER);
  EXPECT_EQ(message(), why);
  // Every header right, the token too: the connection alone keeps it out.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const kestrovin_refusal refusal = kestrovin_door_check(
      accepted.get(), host.c_str(), nullptr, bearer.c_str(), KESTROVIN_TOKEN_NEEDED, &error_);
  EXPECT_EQ(refusal, KESTROVIN_REFUSED_PEER);
  EXPECT_EQ(kestrovin_refusal_http_status(refusal), 403);
  EXPECT_EQ(message(), why);
}

TEST_F(DesktopLibrary, DoorRefusesWhatDidNotArriveOn127001) {
  // A service that listens on another loopback address (or every address) by mistake.
  const UniqueFd listener = listen_at("127.0.0.2");
  const Connection connection = connect_to(listener.get());
  EXPECT_EQ(kestrovin_check_connection(connection.accepted.get(), &error_),
            KESTROVIN_REFUSED_ADDRESS);
  EXPECT_EQ(message(), "the connection arrived on 127.0.0.2:" +
                           std::to_string(bound_port(listener.get())) + ", not on 127.0.0.1");
  // No connection at all.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd read_end(ends[0]), write_end(ends[1]);
  const kestrovin_refusal refusal = kestrovin_check_connection(read_end.get(), &error_);
  EXPECT_EQ(refusal, KESTROVIN_REFUSED_FAILURE);
  EXPECT_EQ(kestrovin_refusal_http_status(refusal), 500);
  EXPECT_EQ(message(),
            "the connection cannot be examined: Socket operation on non-socket (os error 88)");
}

TEST_F(DesktopLibrary, ListeningFailsLoudlyWhenThePortIsTaken) {
  const UniqueFd first(kestrovin_listen(0, &error_));
  ASSERT_TRUE(first) << message();
  const std::uint16_t port = bound_port(first.get());
  EXPECT_EQ(kestrovin_listen(port, &error_), -1);
  EXPECT_EQ(error_.code, KESTROVIN_E_PORT_TAKEN);
  EXPECT_EQ(message(), "cannot listen on 127.0.0.1:" + std::to_string(port) +
                           ": Address already in use (os error 98)");
}

TEST_F(DesktopLibrary, TheHostAndTheApplicationShareOneToken) {
  // The host first: the token it hands the extension passes the application's check.
  HostProcess host(host_env(), testing::default_host_binary());
  host.send(R"({"id":1,"action":"bridgeToken"})");
  const std::string from_host = token_in(host.receive());
  EXPECT_EQ(kestrovin_check_authorization(("Bearer " + from_host).c_str(), &error_),
            KESTROVIN_ADMITTED)
      << message();
  EXPECT_EQ(token(), from_host);
  // The application first: the host hands out the application's token.
  std::filesystem::remove(token_file_);
  const std::string from_library = token();
  EXPECT_NE(from_library, from_host);
  host.send(R"({"id":2,"action":"bridgeToken"})");
  EXPECT_EQ(token_in(host.receive()), from_library);
  // A token replaced meanwhile counts at once; the old one no longer does.
  write_file(token_file_, "replaced\n");
  EXPECT_EQ(kestrovin_check_authorization(("Bearer " + from_library).c_str(), &error_),
            KESTROVIN_REFUSED_TOKEN);
  EXPECT_EQ(kestrovin_check_authorization("Bearer replaced", &error_), KESTROVIN_ADMITTED);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

// Stand-in applications (desktop_token_probe) and hosts started together, as Chrome starts a
// host per one-off message while the application starts: every one gets the token the file
// ends up holding, whoever wrote it.
TEST_F(DesktopLibrary, HostsAndApplicationsAskingAtOnceAllGetOneToken) {
  enum class Start { kNoDirectory, kEmptyDirectory, kBlankFile };
  struct Case {
    std::string name;
    Start start;
    bool no_hard_links;  // link() refused as on vfat (see token_test)
  };
  const Case cases[] = {
      {"no configuration directory", Start::kNoDirectory, false},
      {"an empty directory", Start::kEmptyDirectory, false},
      {"a blank file", Start::kBlankFile, false},
      {"no configuration directory, no hard links", Start::kNoDirectory, true},
      {"a blank file, no hard links", Start::kBlankFile, true},
  };
  constexpr int kEach = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_ / "cfg");
    if (c.start != Start::kNoDirectory) std::filesystem::create_directories(config_dir_);
    if (c.start == Start::kBlankFile) write_file(token_file_, " \n");
    std::vector<std::string> env = host_env();
    if (c.no_hard_links) {
      env.push_back("LD_PRELOAD=" KV_REFUSE_HARD_LINKS);
      env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    std::vector<std::unique_ptr<HostProcess>> hosts;
    std::vector<ChildProcess> applications;
    for (int i = 0; i < kEach; ++i) {
      hosts.push_back(std::make_unique<HostProcess>(env, testing::default_host_binary()));
      Result<ChildProcess> started = ChildProcess::start(
          {.program = KV_TOKEN_PROBE, .env = env, .err = ChildStream::inherited()});
      ASSERT_TRUE(started) << started.error();
      applications.push_back(std::move(*started));
    }
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(::write(applications[i].in(), "!", 1), 1);
      hosts[i]->send(R"({"id":1,"action":"bridgeToken"})");
    }
    std::vector<std::string> tokens;
    for (int i = 0; i < kEach; ++i) {
      tokens.push_back(token_in(hosts[i]->receive()));
      tokens.push_back(read_to_end(applications[i].out()));
      EXPECT_EQ(applications[i].wait(), 0);
    }
    const std::string stored = read_file(token_file_);
    ASSERT_EQ(stored.size(), 44u);
    for (const std::string& t : tokens) EXPECT_EQ(t, stored);
  }
}

TEST_F(DesktopLibrary, PathFilesAreCheckedThenWrittenWholeForTheHost) {
  struct Refused {
    std::string value;
    std::string message;
  };
  const Refused refused[] = {
      {"kestrovin-native-host", "\"kestrovin-native-host\" is not an absolute path"},
      {"/opt/a\n/opt/b", "\"/opt/a\\x0A/opt/b\" holds a line break"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(kestrovin_write_path_file(KESTROVIN_NATIVE_HOST_EXE_PATH, r.value.c_str(), &error_),
              KESTROVIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(error_.code, KESTROVIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(message(), r.message);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "cfg"));

  const ::mode_t old_umask = ::umask(0);
  const int written = kestrovin_write_path_file(KESTROVIN_NATIVE_HOST_EXE_PATH,
                                                "/opt/kestrovin/kestrovin-native-host", &error_);
  ::umask(old_umask);
  ASSERT_EQ(written, KESTROVIN_OK) << message();
  const std::string file = config_dir_ + "/native-host-exe.path";
  EXPECT_EQ(read_file(file), "/opt/kestrovin/kestrovin-native-host\n");
  EXPECT_EQ(mode_bits(file), 0644u);
  // The host registers the extension with the path it reads there.
  HostProcess host(host_env(), testing::default_host_binary());
  host.send(R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(kExtensionId) +
            "\"}");
  EXPECT_EQ(host.receive(), R"({"id":1,"ok":true,"data":{"registered":true}})");
  EXPECT_NE(read_file(config_dir_ + "/native-host-manifest.json")
                .find(R"("path": "/opt/kestrovin/kestrovin-native-host")"),
            std::string::npos);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(DesktopLibrary, ALongErrorTextIsCutAtACharacterBoundary) {
  std::string value = "x";
  for (int i = 0; i < 300; ++i) value += "\xE2\x82\xAC";  // U+20AC, three bytes
  EXPECT_EQ(kestrovin_write_path_file(KESTROVIN_DESKTOP_EXE_PATH, value.c_str(), &error_),
            KESTROVIN_E_INVALID_ARGUMENT);
  // 511 bytes would end inside a character: the text stops before it.
  std::string want = "\"x";
  for (int i = 0; i < 169; ++i) want += "\xE2\x82\xAC";
  EXPECT_EQ(message(), want);
}

TEST_F(DesktopLibrary, RegistersAndUnregistersAsTheToolDoes) {
  const std::string host_path = "/opt/kestrovin/kestrovin-native-host";
  const std::string base = tmp_ / "cfg";
  const std::string manifests[] = {
      base + "/google-chrome/NativeMessagingHosts/com.kestrovin.bridge.json",
      base + "/chromium/NativeMessagingHosts/com.kestrovin.bridge.json",
      base + "/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.kestrovin.bridge.json",
      base + "/microsoft-edge/NativeMessagingHosts/com.kestrovin.bridge.json",
      config_dir_ + "/native-host-manifest.json"};
  ASSERT_EQ(kestrovin_register_host(host_path.c_str(), kExtensionId.data(), 0, &error_),
            KESTROVIN_OK)
      << message();
  EXPECT_EQ(read_path_file(config_dir_ + "/native-host-exe.path"), host_path);
  for (const std::string& file : manifests) {
    SCOPED_TRACE(file);
    const std::string text = read_file(file);
    EXPECT_NE(text.find("\"path\": \"" + host_path + "\""), std::string::npos);
    EXPECT_NE(text.find("chrome-extension://" + std::string(kExtensionId) + "/"),
              std::string::npos);
  }
  ASSERT_EQ(kestrovin_unregister_host(nullptr, 0, &error_), KESTROVIN_OK) << message();
  for (const std::string& file : manifests) EXPECT_FALSE(std::filesystem::exists(file)) << file;

  struct Refused {
    std::string host_path;
    std::string id;
    unsigned flags;
    std::string message;
  };
  const Refused refused[] = {
      {"bin/host", std::string(kExtensionId), 0, "the host path is not absolute: bin/host"},
      {host_path, "not-an-id", 0,
       "\"not-an-id\" is neither a Chromium extension id (32 letters a-p) nor a Firefox add-on "
       "id (name@domain or {UUID})"},
      {host_path, std::string(kExtensionId), 2, "unknown flags: 2"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(kestrovin_register_host(r.host_path.c_str(), r.id.c_str(), r.flags, &error_),
              KESTROVIN_E_INVALID_ARGUMENT);
    EXPECT_EQ(message(), r.message);
  }
}

// The example of the README's "For the desktop application", built as it stands there, as the
// bridge of the real host.
TEST_F(DesktopLibrary, TheReadmeBridgeServesTheRealHost) {
  std::uint16_t port = 0;
  {
    // A port nobody holds: bound, read, let go.
    Result<UniqueFd> probe = bind_on_loopback();
    ASSERT_TRUE(probe) << probe.error();
    port = bound_port(probe->get());
  }
  std::vector<std::string> env = host_env();
  env.push_back("KESTROVIN_E2E=1");
  env.push_back("KESTROVIN_E2E_BRIDGE_PORT=" + std::to_string(port));
  Result<ChildProcess> bridge = ChildProcess::start(
      {.program = KV_README_BRIDGE,
       .env = env,
       .err = ChildStream::file(tmp_ / "bridge.err", O_WRONLY | O_CREAT | O_TRUNC)});
  ASSERT_TRUE(bridge) << bridge.error();
  std::string line;
  for (char c; !line.ends_with('\n') && ::read(bridge->out(), &c, 1) == 1;) line += c;
  ASSERT_EQ(line, "listening on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(read_path_file(config_dir_ + "/desktop-exe.path"), "/usr/bin/kestrovin-desktop");

  HostProcess host(env, testing::default_host_binary());
  host.send(R"({"id":1,"action":"bridge","method":"GET","path":"/status"})");
  EXPECT_EQ(host.receive(), R"({"id":1,"ok":true,"data":{"running":true}})");
  host.send(R"({"id":2,"action":"bridgeToken"})");
  const std::string token = token_in(host.receive());
  host.send(R"({"id":3,"action":"bridge","method":"GET","path":"/greeting","token":")" + token +
            "\"}");
  EXPECT_EQ(host.receive(), R"({"id":3,"ok":true,"data":{"greeting":"hello"}})");
  host.send(R"({"id":4,"action":"bridge","method":"GET","path":"/greeting"})");
  EXPECT_EQ(host.receive(),
            R"({"id":4,"ok":false,"error":"bridge request failed: http://127.0.0.1:)" +
                std::to_string(port) + R"(/greeting: status code 401"})");
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  bridge->kill();
  bridge->wait();
  EXPECT_EQ(read_file(tmp_ / "bridge.err"), "refused: the request has no Authorization header\n");
}

}  // namespace
}  // namespace kestrovin
