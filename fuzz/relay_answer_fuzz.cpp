// libFuzzer entry point; the checks are in relay_answer_check.cpp.
#include <cstddef>
#include <cstdint>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrovin::fuzz::run_check(kestrovin::fuzz::check_relay_answer, data, size);
}
