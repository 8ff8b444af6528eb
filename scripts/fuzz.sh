#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time: host_input_fuzz over the host's input path
# (frames, JSON, request decoding) and relay_answer_fuzz over the relay of bridge answers
# (the reader's way against the scanner's). Both are seeded with the public JSON test suite
# from the build's KV_TESTDATA_DIR, and a target's own seeds from fuzz/seeds/<target>/.
# A crash fails the run. Without the suite it fuzzes from the own seeds only, or fails
# when KV_REQUIRE_TESTDATA=ON (as CI sets it).
# Usage: scripts/fuzz.sh [seconds per target]   (default 60)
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
corpus=""
trap 'rm -rf "$corpus"' EXIT
for target in host_input_fuzz relay_answer_fuzz; do
  cmake --build build-fuzz --target "$target"
  rm -rf "$corpus"
  corpus=$(mktemp -d)
  own=""
  [[ -d "fuzz/seeds/$target" ]] && own="fuzz/seeds/$target"
  build-fuzz/fuzz/"$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$corpus" ${seeds:+"$seeds"} ${own:+"$own"}
done
