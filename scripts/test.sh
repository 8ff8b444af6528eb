#!/usr/bin/env bash
# Sets up the machine, builds the host and runs every test: the unit and process-level
# tests (ctest), the extension's client library (its build, type check, unit tests and tests
# against the real host), the example desktop bridge built against the installed library,
# the browser tests under a real Chromium and a real Firefox with that bridge as the desktop
# application, then the host reached from a browser in a real Flatpak sandbox (skipped, and
# said so, where bubblewrap cannot make one).
# Tests whose public conformance suite is missing (KV_TESTDATA_DIR) are skipped and listed at
# the end of ctest's run; KV_REQUIRE_TESTDATA=ON (as CI sets it) makes them fail instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WERROR=ON \
  -DKV_REQUIRE_TESTDATA="${KV_REQUIRE_TESTDATA:-OFF}" >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2
grep -h '^conformance suite missing' build/Testing/Temporary/LastTest.log | sort -u \
  | sed 's/^/test: skipped, /' || true
scripts/client_test.sh "$PWD/build/kestrovin_native_host/kestrovin-native-host"
# The example desktop bridge, as a desktop team builds it: against the library installed by
# `cmake --install` (the components the Debian packages hold), not the build tree.
example=$(mktemp -d)
trap 'rm -rf "$example"' EXIT
for component in library dev; do
  cmake --install build --prefix "$example/usr" --component "$component" >/dev/null
done
scripts/example_bridge.sh "$example/build" "$example/usr"
bridge=$example/build/cmake/kestrovin-example-bridge
scripts/e2e.sh "$PWD/build/kestrovin_native_host/kestrovin-native-host" \
  "$PWD/build/kestrovin_host_tool/kestrovin-host-tool" "$bridge"
scripts/flatpak_test.sh "$PWD/build/kestrovin_native_host/kestrovin-native-host" \
  "$PWD/build/kestrovin_host_tool/kestrovin-host-tool" "$bridge"
