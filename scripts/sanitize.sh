#!/usr/bin/env bash
# Builds the host and its tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# the unit and process-level tests under them (KV_REQUIRE_TESTDATA as in scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON \
  -DKV_STATIC_RUNTIME=OFF -DKV_WERROR=ON -DKV_REQUIRE_TESTDATA="${KV_REQUIRE_TESTDATA:-OFF}" \
  >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2
