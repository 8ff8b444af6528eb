// The record of the manifest directories given with `register --dir`, through the real tool
// and host: where it may lead when root reads a user's record, a record that cannot be read,
// its bound, where system-wide registration keeps its own, and what a --dir may replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/host_process.h"
#include "testing/temp_home.h"
#include "tool_user.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ToolRun;
using testing::User;
using testing::write_file;

constexpr uid_t kNobody = 65534;
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";
constexpr std::string_view kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";
constexpr std::string_view kThirdId = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kAddOn = "kestrovin-test@kestrovin.example";
constexpr std::string_view kTool = "kestrovin-host-tool: ";

std::string manifest_in(const std::string& dir) { return dir + "/com.kestrovin.bridge.json"; }

std::string register_request(std::string_view id) {
  return R"({"id":1,"action":"registerExtension","extension_id":")" + std::string(id) + "\"}";
}

void chown_tree(const std::string& root) {
  ASSERT_EQ(::lchown(root.c_str(), kNobody, kNobody), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
}

// Every entry under `root` with its kind, owner and, for a file, a hash of its content.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    std::string& described = entries[fs::relative(entry.path(), root).string()];
    described = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode)) {
      described += " " + std::to_string(std::hash<std::string>()(read_file(entry.path().string())));
    }
  }
  return entries;
}

struct RecordUser : User {
  std::string record = config("kestrovin/manifest-dirs");
  std::string copy = config("kestrovin/native-host-manifest.json");

  ToolRun register_id(std::vector<std::string> options, std::string_view id) const {
    std::vector<std::string> args = {"register", "--host-path", KV_HOST_BINARY};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back(id);
    return run(args);
  }
  ToolRun register_dir(const std::string& dir, std::string_view id) const {
    return register_id({"--dir", dir}, id);
  }
};

// A record the tool cannot read is named, kept as it stands, and never taken for an empty
// one: registering another directory writes nothing, unregistering says what it passed over.
TEST(RecordedDirs, ARecordThatCannotBeReadIsNamedAndKept) {
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"FIFO", "No such device or address (os error 6)"},
      {"directory", "Is a directory (os error 21)"},
      {"not UTF-8", "stream did not contain valid UTF-8"},
      // As an earlier tool wrote it: 300 directories of 3,500 bytes.
      {"over 1 MiB", "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordUser user;
    const std::string first = user.tmp / "profiles/first";
    const std::string second = user.tmp / "profiles/second";
    ASSERT_EQ(user.register_dir(first, kId).status, 0);
    fs::remove(user.record);
    if (c.name == "FIFO") {
      ASSERT_EQ(::mkfifo(user.record.c_str(), 0600), 0);
    }
    if (c.name == "directory") fs::create_directory(user.record);
    if (c.name == "not UTF-8") write_file(user.record, first + "\n/opt/\xFF\n");
    if (c.name == "over 1 MiB") {
      std::string text = first + "\n";
      for (int i = 0; i < 300; ++i) {
        text += "/" + std::string(3500, static_cast<char>('a' + i % 26)) + "\n";
      }
      write_file(user.record, text);
    }
    const auto before = tree(user.config("kestrovin"));
    const std::string unread = "could not read " + user.record + ": " + c.reason;

    const ToolRun added = user.register_dir(second, kId);
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.err, std::string(kTool) + unread + "\n");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(tree(user.config("kestrovin")), before);

    // Where the record only widens what is brought up to date, it is a warning; the host,
    // which has nobody to tell, answers as ever.
    const std::string passed_over = unread + "; the directories it lists were passed over";
    const ToolRun again = user.register_id({}, kOtherId);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, std::string(kTool) + "warning: " + passed_over + "\n");
    const testing::HostRun host =
        testing::run_host(testing::frame(register_request(kThirdId)), user.env);
    EXPECT_EQ(testing::unframe(host.out),
              std::vector<std::string>{R"({"id":1,"ok":true,"data":{"registered":true}})"});
    // Where the id may stay allowed, unregistering has failed.
    const ToolRun one = user.run({"unregister", std::string(kId)});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, std::string(kTool) + passed_over + "\n");

    const ToolRun all = user.run({"unregister", "--all"});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, std::string(kTool) + passed_over + "\n");
    EXPECT_NE(all.out.find("removed " + user.copy + "\n"), std::string::npos) << all.out;
    EXPECT_EQ(tree(user.config("kestrovin")).count("manifest-dirs"), 1u);
    EXPECT_TRUE(fs::exists(manifest_in(first)));
  }
}

// The tool keeps at most 256 directories, none longer than a browser can open, so that a
// record it wrote can always be read whole: the host then refreshes every one of them.
TEST(RecordedDirs, TheRecordStaysWithinItsBoundAndIsReadWhole) {
  RecordUser user;
  ASSERT_EQ(user.register_id({}, kId).status, 0);
  const std::string stale = read_file(user.copy);
  std::string text;
  std::vector<std::string> dirs;
  for (int i = 0; i < 256; ++i) {
    // 4,069 bytes: its manifest's path is the longest a browser can open, 4,095 bytes.
    std::string dir = user.tmp / ("d" + std::to_string(1000 + i));
    while (dir.size() + 255 < 4069) dir += "/" + std::string(254, static_cast<char>('a' + i % 26));
    dir += "/" + std::string(4069 - dir.size() - 1, 'z');
    ASSERT_EQ(dir.size(), 4069u);
    ASSERT_TRUE(fs::create_directories(dir));
    write_file(manifest_in(dir), stale);
    dirs.push_back(dir);
    text += dir + "\n";
  }
  write_file(user.record, text);

  const testing::HostRun host =
      testing::run_host(testing::frame(register_request(kOtherId)), user.env);
  EXPECT_EQ(testing::unframe(host.out),
            std::vector<std::string>{R"({"id":1,"ok":true,"data":{"registered":true}})"});
  const std::string copy = read_file(user.copy);
  ASSERT_NE(copy, stale);
  for (const std::string& dir : dirs) ASSERT_EQ(read_file(manifest_in(dir)), copy) << dir;

  const std::string more = user.tmp / "one-more";
  const ToolRun refused = user.register_dir(more, kId);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string(kTool) + "could not add " + more + " to " + user.record +
                             ": it keeps at most 256 directories (remove the lines of those no "
                             "longer in use)\n");
  EXPECT_FALSE(fs::exists(more));
  EXPECT_EQ(read_file(user.record), text);
  // One already recorded is no addition.
  EXPECT_EQ(user.register_dir(dirs[7], kId).status, 0);

  const std::string too_long = user.tmp / std::string(4070 - user.tmp.path().size() - 1, 'l');
  const ToolRun long_dir = user.register_dir(too_long, kId);
  EXPECT_EQ(long_dir.status, 1);
  EXPECT_EQ(long_dir.err, std::string(kTool) +
                              "--dir is longer than 4069 bytes, too long for a browser to open "
                              "its manifest: " +
                              too_long + "\n");

  const ToolRun all = user.run({"unregister", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  for (const std::string& dir : dirs) ASSERT_FALSE(fs::exists(manifest_in(dir))) << dir;
}

// Root run with a user's environment (sudo -E) follows the user's record only to that
// user's directories: a Kestrovin manifest of root's elsewhere is neither rewritten by the
// tool or the host nor removed.
TEST(RecordedDirs, RootFollowsAUsersRecordOnlyToThatUsersDirectories) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read another user's record";
  RecordUser user;
  ASSERT_EQ(user.register_id({}, kId).status, 0);
  const std::string roots_dir = user.tmp / "etc/native-messaging-hosts";
  const std::string roots = manifest_in(roots_dir);
  const std::string own_dir = user.home + "/profiles/work/NativeMessagingHosts";
  write_file(roots, read_file(user.copy));
  write_file(manifest_in(own_dir), read_file(user.copy));
  write_file(user.record, roots_dir + "\n" + own_dir + "\n");
  chown_tree(user.home);
  const std::string roots_before = read_file(roots);

  ASSERT_EQ(user.register_id({}, kOtherId).status, 0);
  EXPECT_EQ(read_file(manifest_in(own_dir)), read_file(user.copy));
  EXPECT_EQ(read_file(roots), roots_before);
  const testing::HostRun host =
      testing::run_host(testing::frame(register_request(kThirdId)), user.env);
  EXPECT_EQ(testing::unframe(host.out),
            std::vector<std::string>{R"({"id":1,"ok":true,"data":{"registered":true}})"});
  EXPECT_NE(read_file(user.copy).find(kThirdId), std::string::npos);
  EXPECT_EQ(read_file(manifest_in(own_dir)), read_file(user.copy));
  EXPECT_EQ(read_file(roots), roots_before);

  // Nor does root take the record over: it would then be root's, and lead anywhere.
  const std::string roots_profile = user.tmp / "roots-profile";
  const ToolRun taken = user.register_dir(roots_profile, kId);
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, std::string(kTool) + "could not write " + user.record +
                           ": it belongs to user 65534, and rewritten by root it would lead "
                           "anywhere: run the command as that user\n");
  EXPECT_FALSE(fs::exists(roots_profile));
  EXPECT_EQ(read_file(user.record), roots_dir + "\n" + own_dir + "\n");

  const ToolRun all = user.run({"unregister", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_FALSE(fs::exists(manifest_in(own_dir)));
  EXPECT_EQ(read_file(roots), roots_before);
}

// `register --system --dir` (Firefox built by RPM distributions) keeps its record in the
// system's state directory, touches nothing in the home, and `unregister --system` covers it.
TEST(RecordedDirs, SystemRegistrationKeepsItsOwnRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "--system needs root";
  RecordUser user;
  fs::create_directories(user.config("kestrovin"));
  const auto home_before = tree(user.home);
  const std::string rpm_dir = user.tmp / "root/usr/lib64/mozilla/native-messaging-hosts";
  const std::string other = "other@kestrovin.example";
  for (const std::string_view id : {kAddOn, std::string_view(other)}) {
    const ToolRun run = user.register_id({"--system", "--dir", rpm_dir}, id);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(read_file(user.tmp / "root/var/lib/kestrovin/manifest-dirs"), rpm_dir + "\n");
  EXPECT_EQ(tree(user.home), home_before);

  const ToolRun one = user.run({"unregister", "--system", std::string(kAddOn)});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("  " + manifest_in(rpm_dir) + "\n"), std::string::npos) << one.out;
  EXPECT_EQ(read_file(manifest_in(rpm_dir)).find(kAddOn), std::string::npos);
  EXPECT_NE(read_file(manifest_in(rpm_dir)).find(other), std::string::npos);

  const ToolRun all = user.run({"unregister", "--system", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("removed " + manifest_in(rpm_dir) + "\n"), std::string::npos) << all.out;
  EXPECT_FALSE(fs::exists(manifest_in(rpm_dir)));
  EXPECT_FALSE(fs::exists(user.tmp / "root/var/lib/kestrovin/manifest-dirs"));
  EXPECT_EQ(tree(user.home), home_before);
}

// A --dir holding the other family's manifest is refused before anything is written.
TEST(RecordedDirs, AManifestOfTheOtherFamilyIsNeverReplaced) {
  struct Case {
    std::string_view first;   // registered in the directory
    std::string_view second;  // then refused there
    std::string error;        // after the file's name
  };
  const Case cases[] = {
      {kAddOn, kId,
       " is a Firefox manifest (it lists add-on ids): a Chromium extension id cannot be "
       "registered there"},
      {kId, kAddOn,
       " is a Chromium-family manifest (it lists extension origins): a Firefox add-on id cannot "
       "be registered there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    RecordUser user;
    const std::string dir = user.tmp / "profiles/shared";
    ASSERT_EQ(user.register_dir(dir, c.first).status, 0);
    const auto before = tree(user.home);
    const std::string manifest = read_file(manifest_in(dir));

    const ToolRun run = user.register_dir(dir, c.second);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(kTool) + manifest_in(dir) + c.error + "\n");
    EXPECT_EQ(read_file(manifest_in(dir)), manifest);
    EXPECT_EQ(tree(user.home), before);
  }
}

// A record root left in the user's directory (as `register --system --dir` once did): the
// user's `register --dir` names it and writes no manifest, and the doctor gives the fix.
TEST(RecordedDirs, ARecordTheUserCannotWriteIsNamedBeforeAnythingIsWritten) {
  RecordUser user;
  const std::string tool = user.tmp / "tool-as-nobody";
  if (!testing::write_unprivileged_host(tool, KV_TOOL_BINARY)) {
    GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
  }
  ASSERT_EQ(::chmod(user.tmp.path().c_str(), 0755), 0);
  fs::create_directories(user.home);
  chown_tree(user.home);
  const std::string dir = user.home + "/profiles/work";
  const auto as_user = [&](const std::vector<std::string>& args) {
    return testing::run_tool(args, user.env, "/", tool);
  };
  ASSERT_EQ(as_user({"register", "--host-path", KV_HOST_BINARY, std::string(kId)}).status, 0);
  write_file(user.record, "/usr/lib64/mozilla/native-messaging-hosts\n");
  ASSERT_EQ(::chmod(user.record.c_str(), 0644), 0);

  const ToolRun run =
      as_user({"register", "--host-path", KV_HOST_BINARY, "--dir", dir, std::string(kId)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string(kTool) + "could not write " + user.record +
                         ": Permission denied (os error 13)\n");
  EXPECT_FALSE(fs::exists(dir));

  const ToolRun doctor = as_user({"doctor"});
  EXPECT_NE(doctor.out.find("problem  directories given with --dir: " + user.record +
                            " belongs to another user (uid 0): registering with --dir fails. "
                            "Fix: chown \"$USER\" " +
                            user.record + "\n"),
            std::string::npos)
      << doctor.out;
}

}  // namespace
}  // namespace kestrovin
