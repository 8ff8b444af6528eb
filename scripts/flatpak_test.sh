#!/usr/bin/env bash
# Runs the Flatpak suite: the built native host reached from a stand-in browser in a real
# Flatpak sandbox, installed under Flathub's Chromium and Firefox app ids, registered there by
# the built kestrovin-host-tool: through the wrapper it writes, which has the session's
# Flatpak service start the host outside the sandbox. The runtime and the apps are built
# offline from this machine's own binaries into a temporary directory. The desktop
# application is the example bridge, built against the installed library.
#
#   scripts/flatpak_test.sh HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE
#     (or KV_HOST_BINARY=... KV_TOOL_BINARY=... KV_EXAMPLE_BRIDGE=...)
#
# TOOL_BINARY is by default the kestrovin-host-tool beside the host (an installed prefix) or
# in the build tree's kestrovin_host_tool folder (give "" for that default and an
# EXAMPLE_BRIDGE); EXAMPLE_BRIDGE is built by scripts/example_bridge.sh.
# Needs flatpak, flatpak-xdg-utils, dbus-daemon, a C compiler and Node.js (scripts/setup.sh
# installs them). On a machine where bubblewrap cannot make a sandbox (no user namespaces for
# this user, or a container that forbids them) it says so and skips the suite.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${1:-${KV_HOST_BINARY:-}}
tool=${2:-${KV_TOOL_BINARY:-}}
example=${3:-${KV_EXAMPLE_BRIDGE:-}}

if [[ -z "$host" || -z "$example" ]]; then
  echo "usage: scripts/flatpak_test.sh HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE" \
    "  (or set KV_HOST_BINARY, KV_TOOL_BINARY, KV_EXAMPLE_BRIDGE)" >&2
  exit 2
fi
if [[ ! -x "$host" || -d "$host" ]]; then
  echo "flatpak: no host executable at $host (build the kestrovin-native-host target first)" >&2
  exit 2
fi
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")
if [[ -z "$tool" ]]; then
  tool=$(dirname "$host")/kestrovin-host-tool
  [[ -x "$tool" ]] || tool=$(dirname "$(dirname "$host")")/kestrovin_host_tool/kestrovin-host-tool
fi
if [[ ! -x "$tool" || -d "$tool" ]]; then
  echo "flatpak: no kestrovin-host-tool at $tool (build the kestrovin-host-tool target, or name it)" >&2
  exit 2
fi
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
if [[ ! -x "$example" || -d "$example" ]]; then
  echo "flatpak: no example bridge at $example (build it against the installed library with" \
    "scripts/example_bridge.sh)" >&2
  exit 2
fi
example=$(cd "$(dirname "$example")" && pwd)/$(basename "$example")

for program in flatpak bwrap dbus-daemon dbus-run-session cc node /usr/libexec/flatpak-xdg-utils/flatpak-spawn; do
  if ! command -v "$program" >/dev/null; then
    echo "flatpak: $program is missing; run scripts/setup.sh" >&2
    exit 2
  fi
done

# The namespaces Flatpak asks bubblewrap for, tried once with nothing inside.
if ! why=$(bwrap --unshare-all --die-with-parent --ro-bind / / --proc /proc --dev /dev true 2>&1); then
  echo "flatpak: skipped, bubblewrap cannot make a sandbox on this machine: ${why:-no reason given}"
  exit 0
fi

echo "flatpak: testing $host from a Flatpak sandbox ($(flatpak --version))"
cd "$repo/e2e"
KV_HOST_BINARY="$host" KV_TOOL_BINARY="$tool" KV_EXAMPLE_BRIDGE="$example" exec node --test --test-reporter=spec flatpak/flatpak_browsers.test.js
