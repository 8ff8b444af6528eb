#!/usr/bin/env bash
# Installs what building and testing the host needs, from Debian's packages and npm.
# Safe to run again: it installs only what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev   # dpkg-dev: the .deb's dependencies
  libgtest-dev libgmock-dev libboost-dev   # tests; Boost.Beast's HTTP parser (header-only)
  clang-16 libclang-rt-16-dev              # libFuzzer (clang 16 builds the C++23 sources)
  clang-format                             # the format check
  chromium firefox-esr nodejs npm          # the browser tests, the demo, the extension library
  flatpak flatpak-xdg-utils dbus-daemon    # the Flatpak suite: a sandbox, flatpak-spawn, a session bus
  python3                                  # generators and the benchmark report
  curl                                     # the example bridge's door, asked as curl asks
)
[[ "${KV_SETUP_BENCH:-0}" == 1 ]] && packages+=(
  libbenchmark-dev nlohmann-json3-dev rapidjson-dev libsimdjson-dev python3-matplotlib
)
# The package test: lintian, and what renders the manual pages and loads the completion.
[[ "${KV_SETUP_PACKAGE:-0}" == 1 ]] && packages+=(
  lintian man-db groff-base bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A machine that already has Node.js from elsewhere needs no Debian nodejs/npm.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"

if ((${#missing[@]})); then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
