#!/usr/bin/env bash
# Builds, offline, a Flatpak installation in ROOT with the stand-in browser installed under
# the app ids of Flathub's Chromium and Firefox: a runtime made of this machine's own binaries
# (a shell, ldconfig, flatpak-spawn, the libraries they load, the C.UTF-8 locale), two apps
# running the stand-in (stand_in_browser.c), a local repository, and a per-user install.
#
#   e2e/flatpak/build_rig.sh ROOT
#
# Everything stays under ROOT: HOME is ROOT/home, the user installation its
# ~/.local/share/flatpak (where Flatpak keeps it by default), the system installation
# ROOT/system, XDG_RUNTIME_DIR ROOT/run. The apps are installed without permission to talk
# to org.freedesktop.Flatpak, as Flathub ships them.
set -euo pipefail

root=${1:?usage: build_rig.sh ROOT}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$root"
root=$(cd "$root" && pwd)

export HOME="$root/home"
export FLATPAK_USER_DIR="$HOME/.local/share/flatpak"
export FLATPAK_SYSTEM_DIR="$root/system"
export XDG_RUNTIME_DIR="$root/run"
export LANG=C.UTF-8
mkdir -p "$HOME" "$FLATPAK_SYSTEM_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

readonly runtime_id=org.kestrovin.RigPlatform
readonly spawn=/usr/libexec/flatpak-xdg-utils/flatpak-spawn
arch=$(flatpak --default-arch)
build="$root/build"
repo="$root/repo"
rm -rf "$build" "$repo"
mkdir -p "$build"

cc -O2 -Wall -Wextra -Werror -o "$build/kv-browser" "$here/stand_in_browser.c"

# The runtime: what becomes /usr inside the sandbox.
runtime="$build/runtime"
mkdir -p "$runtime/usr/bin" "$runtime/usr/lib" "$runtime/usr/lib/locale" "$runtime/files"
ln -s lib "$runtime/usr/lib64"
cat >"$runtime/metadata" <<EOF
[Runtime]
name=$runtime_id
runtime=$runtime_id/$arch/master
sdk=$runtime_id/$arch/master
EOF
programs=(/bin/sh /sbin/ldconfig "$spawn")
cp -L /bin/sh /sbin/ldconfig "$runtime/usr/bin/"
cp "$spawn" "$runtime/usr/bin/flatpak-spawn"
# The libraries every program above and the stand-in load, where ld.so looks by default.
ldd "${programs[@]}" "$build/kv-browser" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\/.*[^:]$/ { print $1 }' | sort -u |
  while read -r lib; do cp -L "$lib" "$runtime/usr/lib/"; done
# Without it, flatpak-spawn's messages lose their quotation marks.
cp -r /usr/lib/locale/C.utf8 "$runtime/usr/lib/locale/"

flatpak build-export --no-update-summary --disable-sandbox --runtime "$repo" "$runtime" master >/dev/null

# One app per browser id: the stand-in as its command, and the browser's own persistence.
make_app() {
  local id=$1
  shift
  local app="$build/$id"
  mkdir -p "$app/files/bin"
  cp "$build/kv-browser" "$app/files/bin/"
  cat >"$app/metadata" <<EOF
[Application]
name=$id
runtime=$runtime_id/$arch/master
sdk=$runtime_id/$arch/master
EOF
  flatpak build-finish --command=kv-browser "$@" "$app" >/dev/null
  flatpak build-export --no-update-summary --disable-sandbox "$repo" "$app" master >/dev/null
}
make_app org.chromium.Chromium
# Flathub's Firefox keeps its profile in ~/.var/app/org.mozilla.firefox/.mozilla.
make_app org.mozilla.firefox --persist=.mozilla
flatpak build-update-repo "$repo" >/dev/null

# Installing as a user other than root asks the system bus about parental controls: a
# throw-away bus answers that there are none.
install_all() {
  [[ $(id -u) -ne 0 ]] && export DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS
  flatpak --user remote-add --if-not-exists --no-gpg-verify kestrovin-rig "file://$repo"
  flatpak --user install -y --noninteractive kestrovin-rig "$runtime_id" org.chromium.Chromium org.mozilla.firefox
}
export -f install_all
export runtime_id repo
# The system installation stays empty; created the way a user's is, so that a user other
# than root can open it too.
FLATPAK_USER_DIR=$FLATPAK_SYSTEM_DIR flatpak --user remotes >/dev/null
dbus-run-session -- bash -c install_all >"$root/install.log" 2>&1 || {
  cat "$root/install.log" >&2
  exit 1
}
