#!/usr/bin/env bash
# Shows the Kestrovin native host doing its job: installs what is missing (scripts/setup.sh),
# builds the host in Release and installs it into a temporary prefix, starts a demo Desktop
# bridge, registers the demo extension as the desktop application would, drives every action
# from the extension in a headless Chromium and prints what the extension saw; then registers
# the host for Firefox with kestrovin-host-tool and has a test add-on in a headless Firefox use
# it too. Then it removes everything it made (the build folder stays, so the next run is quick).
#
#   scripts/demo.sh            (KV_DEMO_BUILD_DIR chooses the build folder; default build-demo)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KV_DEMO_BUILD_DIR:-$repo/build-demo}
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-demo-prefix.XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { echo "demo: $*"; }
# Runs a noisy command quietly; shows its output only when it fails.
quietly() {
  if ! "$@" >"$work/step.log" 2>&1; then
    cat "$work/step.log" >&2
    echo "demo: failed: $*" >&2
    exit 1
  fi
}

step "checking the packages the project needs (scripts/setup.sh)"
bash "$repo/scripts/setup.sh"

step "building kestrovin-native-host and kestrovin-host-tool (Release) in $build"
quietly cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF
quietly cmake --build "$build"

step "installing it into the demo prefix $work/prefix"
quietly cmake --install "$build" --prefix "$work/prefix"
host="$work/prefix/bin/kestrovin-native-host"

if [[ ! -f "$repo/e2e/node_modules/playwright-core/package.json" \
  || ! -f "$repo/e2e/node_modules/web-ext/package.json" ]]; then
  step "installing the npm packages (npm ci in e2e/)"
  (cd "$repo/e2e" && quietly npm ci --no-audit --no-fund)
fi

step "packing the client library into the demo extension and add-on (clients/extension)"
quietly node "$repo/clients/extension/scripts/vendor.mjs" "$repo/e2e/extension"

node "$repo/demo/demo.js" --host "$host"
