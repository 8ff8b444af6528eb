#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "json/json_reader.h"
#include "testing/conformance_data.h"

namespace kestrovin {
namespace {

// The public JSONTestSuite: every y_ text is accepted, every n_ text rejected, and every
// i_ text (either outcome allowed) is read without a crash.
TEST(JsonConformance, FollowsJsonTestSuite) {
  const std::optional<std::filesystem::path> folder =
      testing::conformance_data("JSONTestSuite/test_parsing");
  if (!folder) return;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Result<JsonValue> value = parse_json(text);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(value.has_value()) << value.error();
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(value.has_value());
    }
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace kestrovin
