#include "base/safe_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/os_error.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr uid_t kOther = 65534;

TEST(MayFollowLink, TrustsTheUserRootAndLinksToTheirOwnersFiles) {
  const uid_t self = ::geteuid();
  const uid_t other = self == kOther ? kOther - 1 : kOther;
  struct stat owned_by_self {};
  owned_by_self.st_uid = self;
  struct stat owned_by_other {};
  owned_by_other.st_uid = other;
  EXPECT_TRUE(may_follow_link(self, nullptr));
  EXPECT_TRUE(may_follow_link(0, &owned_by_other));
  EXPECT_TRUE(may_follow_link(other, &owned_by_other));
  EXPECT_FALSE(may_follow_link(other, &owned_by_self));
  EXPECT_FALSE(may_follow_link(other, nullptr));
}

// Where `locate` leads, said so that a table can compare it: the inode of what is there,
// "nothing: {name}" for a place where nothing is yet, or the error text.
std::string leads_to(const std::string& path, LastLink last) {
  const std::expected<PathAt, int> where = locate(path, last);
  if (!where) return os_error_text(where.error());
  const std::expected<struct stat, int> st = where->status();
  if (!st) return "nothing: " + where->name();
  return "inode " + std::to_string(st->st_ino);
}

std::string inode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "no inode for " + path;
  return "inode " + std::to_string(st.st_ino);
}

enum class Owner { kTestUser, kOtherUser };

// A symbolic link to plant: where, to what, and whose.
struct Link {
  std::string at;
  std::string target;
  Owner owner;
};

void plant(const Link& link) {
  std::filesystem::create_symlink(link.target, link.at);
  if (link.owner == Owner::kOtherUser) {
    ASSERT_EQ(::lchown(link.at.c_str(), kOther, kOther), 0);
  }
}

// Links planted by another user (65534) in a tree it controls, as root follows them: root
// must reach none of its own files through them, while that user's links to its own files
// and everyone's own links still work. Links owned by the user running the test stand for
// a user's dotfiles.
class LinkRule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
    write_file(mine_ + "/file", "root's");
    std::filesystem::create_directories(theirs_ + "/dir");
    write_file(theirs_ + "/file", "theirs");
    for (const std::string& path : {theirs_, theirs_ + "/dir", theirs_ + "/file"}) {
      ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0);
    }
  }

  TempDir tmp_;
  const std::string mine_ = tmp_ / "mine";
  const std::string theirs_ = tmp_ / "theirs";
};

TEST_F(LinkRule, FollowsALinkOnlyWhereNoOtherUserGainsByIt) {
  const std::string denied = os_error_text(EACCES);
  constexpr Owner kMine = Owner::kTestUser;
  constexpr Owner kTheirs = Owner::kOtherUser;
  const std::string l = theirs_ + "/l";  // where the link under test stands
  struct Case {
    std::string name;
    std::vector<Link> links;
    std::string path;
    LastLink last;
    std::string want;
  };
  const Case cases[] = {
      {"own link to own file",
       {{l, mine_ + "/file", kMine}},
       l,
       LastLink::kFollow,
       inode_of(mine_ + "/file")},
      {"own link to nothing yet",
       {{l, mine_ + "/new", kMine}},
       l,
       LastLink::kFollow,
       "nothing: new"},
      {"their link to their file",
       {{l, theirs_ + "/file", kTheirs}},
       l,
       LastLink::kFollow,
       inode_of(theirs_ + "/file")},
      {"their link to root's file", {{l, mine_ + "/file", kTheirs}}, l, LastLink::kFollow, denied},
      {"their link to nothing", {{l, theirs_ + "/new", kTheirs}}, l, LastLink::kFollow, denied},
      {"their link kept as it is", {{l, mine_ + "/file", kTheirs}}, l, LastLink::kKeep, "link"},
      {"their link to root's link to root's file",
       {{mine_ + "/l", mine_ + "/file", kMine}, {l, mine_ + "/l", kTheirs}},
       l,
       LastLink::kFollow,
       denied},
      {"their directory link to their directory",
       {{l, theirs_ + "/dir", kTheirs}},
       l + "/x",
       LastLink::kFollow,
       "nothing: x"},
      {"their directory link to root's directory",
       {{l, mine_, kTheirs}},
       l + "/file",
       LastLink::kFollow,
       denied},
      {"their directory link, the last link kept",
       {{l, mine_, kTheirs}},
       l + "/file",
       LastLink::kKeep,
       denied},
      {"own relative directory link",
       {{l, "../mine", kMine}},
       l + "/file",
       LastLink::kFollow,
       inode_of(mine_ + "/file")},
      {"own link to itself", {{l, "l", kMine}}, l, LastLink::kFollow, os_error_text(ELOOP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Link& link : c.links) plant(link);
    const std::string want = c.want == "link" ? inode_of(l) : c.want;
    EXPECT_EQ(leads_to(c.path, c.last), want);
    for (const Link& link : c.links) std::filesystem::remove(link.at);
  }
}

TEST_F(LinkRule, MakesNoDirectoryThroughARefusedLink) {
  plant({theirs_ + "/d", mine_, Owner::kOtherUser});
  EXPECT_EQ(open_directory(theirs_ + "/d/new", MissingDirectories::kCreate).error(), EACCES);
  EXPECT_FALSE(std::filesystem::exists(mine_ + "/new"));
  EXPECT_TRUE(open_directory(theirs_ + "/dir/new", MissingDirectories::kCreate));
  EXPECT_TRUE(std::filesystem::is_directory(theirs_ + "/dir/new"));
}

}  // namespace
}  // namespace kestrovin
