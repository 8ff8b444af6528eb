#!/usr/bin/env bash
# Sets up the machine, builds the host and runs every test: the unit and process-level
# tests (ctest), then the browser tests under a real Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2
scripts/e2e.sh "$PWD/build/kestrovin_native_host/kestrovin-native-host"
