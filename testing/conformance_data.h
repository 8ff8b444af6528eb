#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrovin::testing {

// `relative` (a folder or file of a public conformance suite) under the build's
// KV_TESTDATA_DIR, or nullopt once its absence is reported: a skip naming what is missing
// and how to point the build at it, or a failure in builds that require the suites
// (KV_REQUIRE_TESTDATA). On nullopt the test returns at once.
std::optional<std::filesystem::path> conformance_data(std::string_view relative);

}  // namespace kestrovin::testing
