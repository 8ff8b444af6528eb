#!/usr/bin/env bash
# Runs the browser test suite: the built native host under a real headless Chromium.
#
#   scripts/e2e.sh [HOST_BINARY]      (or KV_HOST_BINARY=... scripts/e2e.sh)
#
# HOST_BINARY is the built kestrovin-native-host. Needs Chromium, Node.js and npm
# (scripts/setup.sh installs them); installs the suite's npm packages when missing. The test
# extension makes its requests with the client library, packed from clients/extension and put
# into e2e/extension/native-client/ first.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${1:-${KV_HOST_BINARY:-}}

if [[ -z "$host" ]]; then
  echo "usage: scripts/e2e.sh HOST_BINARY   (or set KV_HOST_BINARY)" >&2
  exit 2
fi
if [[ ! -x "$host" || -d "$host" ]]; then
  echo "e2e: no host executable at $host (build the kestrovin-native-host target first)" >&2
  exit 2
fi
# The manifest the host writes must name it by an absolute path.
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")

chromium=${KV_CHROMIUM:-/usr/bin/chromium}
for tool in node npm "$chromium"; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done

cd "$repo/e2e"
if [[ ! -f node_modules/playwright-core/package.json ]]; then
  echo "e2e: installing the npm packages (npm ci)"
  npm ci --no-audit --no-fund
fi

echo "e2e: packing the client library into the test extension"
node "$repo/clients/extension/scripts/vendor.mjs" "$repo/e2e/extension" >/dev/null

echo "e2e: testing $host under $("$chromium" --version 2>/dev/null)"
KV_HOST_BINARY="$host" KV_CHROMIUM="$chromium" exec node --test --test-reporter=spec
