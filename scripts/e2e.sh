#!/usr/bin/env bash
# Runs the browser test suites: the built native host under a real headless Chromium (also on
# a profile of its own, started with --user-data-dir) and under a real headless Firefox, with
# the example desktop bridge as the desktop application; and that bridge's door met by the
# host, curl and raw requests.
#
#   scripts/e2e.sh HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE
#     (or KV_HOST_BINARY=... KV_TOOL_BINARY=... KV_EXAMPLE_BRIDGE=...)
#
# HOST_BINARY is the built kestrovin-native-host; TOOL_BINARY the built kestrovin-host-tool,
# by default the one beside the host (an installed prefix) or in the build tree's
# kestrovin_host_tool folder (give "" for that default and an EXAMPLE_BRIDGE); EXAMPLE_BRIDGE
# the example bridge built against the installed library by scripts/example_bridge.sh. Needs
# Chromium, Firefox ESR, Node.js, npm and curl (scripts/setup.sh installs them); installs the
# suites' npm packages when missing. The Chromium test extension and the Firefox test add-on
# make their requests with the client library, packed from clients/extension and put into
# e2e/extension/native-client/ first.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=lib/suite_programs.sh
source "$repo/scripts/lib/suite_programs.sh"
suite_programs e2e scripts/e2e.sh "$@"

chromium=${KV_CHROMIUM:-/usr/bin/chromium}
firefox=${KV_FIREFOX:-/usr/bin/firefox-esr}
suite_needs e2e node npm curl "$chromium" "$firefox"

cd "$repo/e2e"
if [[ ! -f node_modules/playwright-core/package.json || ! -f node_modules/web-ext/package.json ]]; then
  echo "e2e: installing the npm packages (npm ci)"
  npm ci --no-audit --no-fund
fi

echo "e2e: packing the client library for the test extension and add-on"
node "$repo/clients/extension/scripts/vendor.mjs" "$repo/e2e/extension" >/dev/null

echo "e2e: testing $host and $tool, with $example as the desktop application"
echo "e2e: under $("$chromium" --version 2>/dev/null) and $("$firefox" --version 2>/dev/null)"
# One browser at a time: two cores are shared, and a browser's start is slow enough alone.
# The suites here, not the Flatpak one under flatpak/: scripts/flatpak_test.sh runs that.
KV_HOST_BINARY="$host" KV_TOOL_BINARY="$tool" KV_EXAMPLE_BRIDGE="$example" KV_CHROMIUM="$chromium" \
  KV_FIREFOX="$firefox" exec node --test --test-concurrency=1 --test-reporter=spec ./*.test.js
