#!/usr/bin/env bash
# Runs the libFuzzer target over the host's input path (frames, JSON, request decoding) for
# a bounded time, seeded with the public JSON test suite from the build's KV_TESTDATA_DIR.
# A crash fails the run. Without the suite it fuzzes from an empty corpus, or fails when
# KV_REQUIRE_TESTDATA=ON (as CI sets it).
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/setup.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_STATIC_RUNTIME=OFF >/dev/null
seeds=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' build-fuzz/CMakeCache.txt)/JSONTestSuite/test_parsing
if [[ ! -d "$seeds" ]]; then
  if [[ "${KV_REQUIRE_TESTDATA:-OFF}" == ON ]]; then
    echo "fuzz: the seed folder $seeds is missing (KV_TESTDATA_DIR)" >&2
    exit 1
  fi
  echo "fuzz: the seed folder $seeds is missing; fuzzing from an empty corpus" \
    "(configure build-fuzz with -DKV_TESTDATA_DIR=<folder holding JSONTestSuite>)" >&2
  seeds=""
fi
cmake --build build-fuzz --target host_input_fuzz
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/fuzz/host_input_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$corpus" ${seeds:+"$seeds"}
