#include "testing/conformance_data.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace kestrovin::testing {

std::optional<std::filesystem::path> conformance_data(std::string_view relative) {
  std::filesystem::path path = std::filesystem::path(KV_TESTDATA_DIR) / relative;
  std::error_code error;
  if (std::filesystem::exists(path, error)) return path;
  const std::string why = "conformance suite missing: " + path.lexically_normal().string() +
                          " (configure with -DKV_TESTDATA_DIR=<the folder holding "
                          "JSONTestSuite and wpt-url> to run these cases)";
  if (KV_REQUIRE_TESTDATA) {
    ADD_FAILURE() << why << "; this build requires the suites (KV_REQUIRE_TESTDATA=ON)";
  } else {
    [&] { GTEST_SKIP() << why; }();
  }
  return std::nullopt;
}

}  // namespace kestrovin::testing
