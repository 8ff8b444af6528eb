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
# shellcheck source=lib/suite_programs.sh
source "$repo/scripts/lib/suite_programs.sh"
suite_programs flatpak scripts/flatpak_test.sh "$@"

suite_needs flatpak flatpak bwrap dbus-daemon dbus-run-session cc node /usr/libexec/flatpak-xdg-utils/flatpak-spawn

# The namespaces Flatpak asks bubblewrap for, tried once with nothing inside.
if ! why=$(bwrap --unshare-all --die-with-parent --ro-bind / / --proc /proc --dev /dev true 2>&1); then
  echo "flatpak: skipped, bubblewrap cannot make a sandbox on this machine: ${why:-no reason given}"
  exit 0
fi

echo "flatpak: testing $host from a Flatpak sandbox ($(flatpak --version))"
cd "$repo/e2e"
KV_HOST_BINARY="$host" KV_TOOL_BINARY="$tool" KV_EXAMPLE_BRIDGE="$example" exec node --test --test-reporter=spec flatpak/flatpak_browsers.test.js
