#pragma once

// What each fuzz target checks of one input, in functions that the fuzz targets and the
// replay test of the ordinary build share: an input a fuzzer once failed on is kept under
// regressions/<target>/ and checked by every test run, whichever compiler built it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/result.h"

namespace kestrovin::fuzz {

// Each check runs one parser that reaches outside input over `bytes` and gives why a
// property that must hold did not; crashing, or a sanitizer report, is a failure too.

// The host's input: frames read in pieces of every size, the JSON reader, request
// decoding, the writer and the response encoder.
[[nodiscard]] Result<void> check_host_input(std::string_view bytes);
// The bridge's answer: raw HTTP response bytes read as an exchange reads them and
// classified as the relay classifies them; the outcome must make a valid response frame,
// the same whatever pieces the bytes come in.
[[nodiscard]] Result<void> check_http_answer(std::string_view bytes);
// The URL parser: a URL parsed (alone, and against a base as a redirect's Location is),
// serialised and parsed again is the same URL.
[[nodiscard]] Result<void> check_url(std::string_view bytes);
// The manifest reader: a record it accepts, written as text and read again, is the same.
[[nodiscard]] Result<void> check_native_manifest(std::string_view bytes);
// The relay of a bridge answer: the scanner's compact text and the reader's value give the
// same response frame, at a limit the first byte picks and at the real one.
[[nodiscard]] Result<void> check_relay_answer(std::string_view bytes);

using Check = Result<void> (*)(std::string_view bytes);

// Every fuzz target, by the name of its source (fuzz/<name>_fuzz.cpp) and of its folders
// of kept inputs (seeds/<name>/, regressions/<name>/).
struct Target {
  std::string_view name;
  Check check;
};
inline constexpr Target kTargets[] = {
    {"host_input", check_host_input},
    {"http_answer", check_http_answer},
    {"url", check_url},
    {"native_manifest", check_native_manifest},
    {"relay_answer", check_relay_answer},
};

// The body of a libFuzzer entry point: runs `check` and stops the fuzzer on a failure.
inline int run_check(Check check, const std::uint8_t* data, std::size_t size) {
  const Result<void> checked = check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!checked) {
    std::fprintf(stderr, "fuzz check failed: %s\n", checked.error().c_str());
    __builtin_trap();
  }
  return 0;
}

}  // namespace kestrovin::fuzz
