#!/usr/bin/env bash
# Builds the example desktop bridge (examples/desktop_bridge) against an installed
# libkestrovin-desktop, never the build tree, both ways its README gives: with CMake's
# find_package into OUT_DIR/cmake and with pkg-config (its Makefile) into OUT_DIR/pkg-config;
# checks that each links libkestrovin-desktop.so.0 and answers GET /status once started.
#
#   scripts/example_bridge.sh OUT_DIR [PREFIX]
#
# PREFIX: where `cmake --install` put the library (its lib directory then goes into the
# programs' run path); without it, the system's (the installed Debian packages).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$1 prefix=${2:-}
fail() { echo "example_bridge: $*" >&2; exit 1; }
[[ -n "$out" ]] || fail "usage: scripts/example_bridge.sh OUT_DIR [PREFIX]"
mkdir -p "$out/cmake" "$out/pkg-config"
out=$(cd "$out" && pwd)

cmake_args=() ldflags=""
if [[ -n "$prefix" ]]; then
  prefix=$(cd "$prefix" && pwd)
  pc=$(find "$prefix" -name kestrovin-desktop.pc -print -quit)
  [[ -n "$pc" ]] || fail "no kestrovin-desktop.pc under $prefix"
  export PKG_CONFIG_PATH=$(dirname "$pc")
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
  ldflags="-Wl,-rpath,$(pkg-config --variable=libdir kestrovin-desktop)"
fi

cmake -S "$repo/examples/desktop_bridge" -B "$out/cmake" "${cmake_args[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-Werror >/dev/null
cmake --build "$out/cmake" >/dev/null
make --no-print-directory -s -C "$out/pkg-config" -f "$repo/examples/desktop_bridge/Makefile" \
  CFLAGS="-O2 -g -Werror" LDFLAGS="$ldflags"

# Each build, started in a home of its own on a free port, answers GET /status.
home=$(mktemp -d)
bridge_pid=""
cleanup() {
  if [[ -n "$bridge_pid" ]]; then kill "$bridge_pid" 2>/dev/null; wait "$bridge_pid" 2>/dev/null; fi
  rm -rf "$home"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
for way in cmake pkg-config; do
  program=$out/$way/kestrovin-example-bridge
  readelf --dynamic "$program" | grep -q 'NEEDED.*\[libkestrovin-desktop\.so\.0\]' \
    || fail "the $way build does not link libkestrovin-desktop.so.0"
  port=$(free_port)
  env -i HOME="$home" PATH=/usr/bin:/bin KESTROVIN_E2E=1 KESTROVIN_E2E_BRIDGE_PORT="$port" \
    "$program" >"$home/$way.log" 2>&1 &
  bridge_pid=$!
  answer=""
  for _ in $(seq 50); do
    answer=$(curl --silent "http://127.0.0.1:$port/status") && break
    sleep 0.1
  done
  [[ "$answer" == '{"authorized":false,"running":true,"wokenByExtension":false}' ]] \
    || fail "the $way build answered GET /status with '$answer':"$'\n'"$(cat "$home/$way.log")"
  kill "$bridge_pid" && wait "$bridge_pid" 2>/dev/null || true
  bridge_pid=""
done
echo "example_bridge: built with find_package and with pkg-config into $out; both answer"
