#!/usr/bin/env bash
# Runs the Flatpak suite: the built native host reached from a stand-in browser in a real
# Flatpak sandbox, installed under Flathub's Chromium and Firefox app ids, through a wrapper
# that has the session's Flatpak service start the host outside the sandbox. The runtime and
# the apps are built offline from this machine's own binaries into a temporary directory.
#
#   scripts/flatpak_test.sh HOST_BINARY      (or KV_HOST_BINARY=...)
#
# Needs flatpak, flatpak-xdg-utils, dbus-daemon, a C compiler and Node.js (scripts/setup.sh
# installs them). On a machine where bubblewrap cannot make a sandbox (no user namespaces for
# this user, or a container that forbids them) it says so and skips the suite.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${1:-${KV_HOST_BINARY:-}}

if [[ -z "$host" ]]; then
  echo "usage: scripts/flatpak_test.sh HOST_BINARY   (or set KV_HOST_BINARY)" >&2
  exit 2
fi
if [[ ! -x "$host" || -d "$host" ]]; then
  echo "flatpak: no host executable at $host (build the kestrovin-native-host target first)" >&2
  exit 2
fi
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")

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
KV_HOST_BINARY="$host" exec node --test --test-reporter=spec flatpak/flatpak_browsers.test.js
