#!/usr/bin/env bash
# Runs the libFuzzer target over the host's input path (frames, JSON, request decoding) for
# a bounded time, seeded with the public JSON test suite. A crash fails the run.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/setup.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_STATIC_RUNTIME=OFF >/dev/null
cmake --build build-fuzz --target host_input_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/fuzz/host_input_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$corpus" ../shared/testdata/JSONTestSuite/test_parsing
