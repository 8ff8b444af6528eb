#!/usr/bin/env bash
# Builds and tests the extension's client library, @kestrovin/native-client (clients/extension):
# the ES module build, tsc --noEmit over its sources, tests and README examples, its unit
# tests (with the packed tarball), then its tests against the real host.
#
#   scripts/client_test.sh [HOST_BINARY]      (or KV_HOST_BINARY=... scripts/client_test.sh)
#
# HOST_BINARY is the built kestrovin-native-host. Needs Node.js and npm (scripts/setup.sh
# installs them); installs the package's build tools from its lock file (npm ci) when they are
# missing or older than the lock file.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${1:-${KV_HOST_BINARY:-}}

if [[ -z "$host" ]]; then
  echo "usage: scripts/client_test.sh HOST_BINARY   (or set KV_HOST_BINARY)" >&2
  exit 2
fi
if [[ ! -x "$host" || -d "$host" ]]; then
  echo "client: no host executable at $host (build the kestrovin-native-host target first)" >&2
  exit 2
fi
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")

cd "$repo/clients/extension"
if [[ ! -f node_modules/typescript/package.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "client: installing the npm packages (npm ci)"
  npm ci --no-audit --no-fund
fi

echo "client: building @kestrovin/native-client and type-checking it"
npm run --silent build
npm run --silent typecheck
echo "client: unit tests"
npm test --silent
echo "client: against the real host $host"
KV_HOST_BINARY="$host" npm run --silent test:host
