// Every input kept beside the fuzz targets, through its target's checks: the seeds
// committed for a target, and each input a target once failed on (regressions/<target>/).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/checks.h"

namespace kestrovin::fuzz {
namespace {

namespace fs = std::filesystem;

const Target* target_named(std::string_view name) {
  for (const Target& t : kTargets) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(FuzzReplay, KeptInputsPassTheirTargetsChecks) {
  for (const char* kind : {"seeds", "regressions"}) {
    const fs::path root = fs::path(KV_FUZZ_DIR) / kind;
    if (!fs::exists(root)) continue;
    for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
      const Target* target = target_named(folder.path().filename().string());
      ASSERT_NE(target, nullptr) << folder.path() << " names no fuzz target (fuzz/checks.h)";
      for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
        SCOPED_TRACE(file.path().string());
        const Result<void> checked = target->check(contents(file.path()));
        EXPECT_TRUE(checked.has_value()) << checked.error();
      }
    }
  }
}

}  // namespace
}  // namespace kestrovin::fuzz
