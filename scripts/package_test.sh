#!/usr/bin/env bash
# Builds the Debian packages from a Release build tree with Debian's build flags: the host's,
# and the desktop application's library with its -dev package. Checks what each holds and
# needs, has lintian check them, checks the library's symbols file against the library,
# renders the manual pages, installs them, tries the installed bash completion, lets the
# installed kestrovin-host-tool register the installed host for a temporary user and checks
# the doctor's verdict before and after, builds and runs a C program and the example desktop
# bridge against the installed library (pkg-config and find_package), then removes the
# packages again. Needs root (or sudo) for installing.
set -euo pipefail
cd "$(dirname "$0")/.."
KV_SETUP_PACKAGE=1 bash scripts/setup.sh

build=${KV_PACKAGE_BUILD_DIR:-build-package}
package=kestrovin-native-host
library=libkestrovin-desktop0
dev=libkestrovin-desktop-dev
extension_id=abcdefghijklmnopabcdefghijklmnop
sudo=""; [[ $(id -u) -ne 0 ]] && sudo="sudo"

fail() { echo "package_test: $*" >&2; exit 1; }

# Built as Debian builds its packages: dpkg-buildflags' compiler and linker flags, with
# every hardening feature (fortified functions, stack protector, relocations read-only
# and bound at start-up).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Installed under /usr, the library in the multiarch directory (GNUInstallDirs).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" --target kestrovin-native-host kestrovin-host-tool kestrovin-desktop \
  package_files
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
built() {
  local debs=("$build"/"$1"_*.deb)
  [[ -f "${debs[0]}" ]] || fail "cpack made no .deb of $1"
  realpath "${debs[0]}"
}
deb=$(built $package)
library_deb=$(built $library)
dev_deb=$(built $dev)
echo "package_test: built $deb, $library_deb and $dev_deb"

# What the package holds and what it needs.
contents=$(dpkg-deb --contents "$deb")
for program in kestrovin-native-host kestrovin-host-tool; do
  grep -Eq "^-rwxr-xr-x root/root .* \./usr/bin/$program$" <<<"$contents" \
    || fail "the package does not install /usr/bin/$program"
done
depends=$(dpkg-deb --field "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
for field in Maintainer Description Section; do
  [[ -n "$(dpkg-deb --field "$deb" "$field")" ]] || fail "the package has no $field"
done
grep -Eq "^-rw-r--r-- root/root .* \./usr/share/bash-completion/completions/kestrovin-host-tool$" \
  <<<"$contents" || fail "the package does not install the bash completion of kestrovin-host-tool"

# The library: the runtime package holds the library, its SONAME link, the symbols file and
# the ldconfig trigger (no maintainer script); the -dev package the rest, bound to it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
library_contents=$(dpkg-deb --contents "$library_deb" | awk '$1 !~ /^d/ {print $6}' | sort | xargs)
[[ "$library_contents" == "./$libdir/libkestrovin-desktop.so.0 ./$libdir/libkestrovin-desktop.so.0.1.0 ./usr/share/doc/$library/changelog.gz ./usr/share/doc/$library/copyright" ]] \
  || fail "$library holds: $library_contents"
control=$(dpkg-deb --info "$library_deb")
for file in shlibs symbols triggers; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +$file" <<<"$control" || fail "$library has no $file"
done
if grep -Eq 'postinst|postrm' <<<"$control"; then fail "$library has maintainer scripts"; fi
[[ "$(dpkg-deb --field "$dev_deb" Depends)" == "$library (= $(dpkg-deb --field "$library_deb" Version))" ]] \
  || fail "$dev does not depend on exactly this $library"
dev_contents=$(dpkg-deb --contents "$dev_deb")
for file in usr/include/kestrovin/desktop.h "$libdir/libkestrovin-desktop.so" \
  "$libdir/pkgconfig/kestrovin-desktop.pc" "$libdir/cmake/KestrovinDesktop/KestrovinDesktopConfig.cmake"; do
  grep -q " \./$file\( \|$\)" <<<"$dev_contents" || fail "$dev lacks /$file"
done

unpacked=$(mktemp -d)
home=$(mktemp -d)
cleanup() {
  $sudo dpkg -r "$dev" "$library" "$package" >/dev/null 2>&1 || true
  rm -rf "$home" "$unpacked"
}
trap cleanup EXIT
dpkg-deb --extract "$deb" "$unpacked"
dpkg-deb --extract "$library_deb" "$unpacked"

# The symbols file names every symbol the library exports, and nothing else: the ABI kept.
symbols_check=$(dpkg-gensymbols -p"$library" -v"$(dpkg-deb --field "$library_deb" Version)" \
  -e"$unpacked/$libdir/libkestrovin-desktop.so.0" -Ipackaging/$library.symbols -O/dev/null -c4 2>&1) \
  || fail "the symbols file and the library differ:"$'\n'"$symbols_check"

# Debian's flags must not cost the host its lean start: it still loads only libc.
needed=$(readelf --dynamic "$unpacked/usr/bin/kestrovin-native-host" \
  | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | xargs)
[[ "$needed" == "ld-linux-x86-64.so.2 libc.so.6" ]] \
  || fail "the packaged host needs more than libc: $needed"

# lintian as Debian runs it: no error and no warning.
report=$(lintian --fail-on none "$deb" "$library_deb" "$dev_deb" 2>&1 \
  | { grep -v '^running with root privileges' || true; }) \
  || fail "lintian did not run:"$'\n'"$report"
faults=$(grep -E '^[EW]: ' <<<"$report" || true)
[[ -z "$faults" ]] || fail "lintian reports errors or warnings:"$'\n'"$faults"
echo "package_test: $(lintian --version) reports no error and no warning on the three packages"

# The manual pages render at 80 columns without a warning from man or groff, and fit.
for program in kestrovin-native-host kestrovin-host-tool; do
  page="$unpacked/usr/share/man/man1/$program.1.gz"
  [[ -f "$page" ]] || fail "the package has no manual page for $program"
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) \
    || fail "man -l $program.1.gz failed:"$'\n'"$warnings"
  warnings+=$(zcat "$page" | groff -ww -z -man 2>&1)
  [[ -z "$warnings" ]] || fail "the manual page of $program has faults:"$'\n'"$warnings"
  width=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | LC_ALL=C.UTF-8 wc -L)
  ((width <= 80)) || fail "the manual page of $program is $width columns wide"
done
echo "package_test: both manual pages render without warnings"

for name in "$package" "$library" "$dev"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    echo "package_test: $name was installed before; it is replaced and removed" >&2
  fi
done
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" \
  "$library_deb" "$dev_deb" >/dev/null

# The installed completion, loaded the way bash-completion loads it: by the command's name
# from its own directory.
completions() {
  env -i HOME="$home" PATH=/usr/bin:/bin bash -c '
    source /usr/share/bash-completion/bash_completion
    _completion_loader kestrovin-host-tool
    spec=$(complete -p kestrovin-host-tool) || exit 1
    read -r -a spec <<<"$spec"
    COMP_WORDS=(kestrovin-host-tool "$@" ""); COMP_CWORD=$(($# + 1))
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    "${spec[2]}" kestrovin-host-tool "" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"' completions "$@"
}
offered=$(completions) || fail "bash does not load the completion of kestrovin-host-tool"
[[ "$offered" == "doctor call register unregister browsers log help --help --version" ]] \
  || fail "the completion offers these commands: $offered"
offered=$(completions log)
[[ "$offered" == "on off show" ]] || fail "the completion offers for log: $offered"

# The installed programs, run as a user with nothing registered yet; the doctor looks at
# the real system locations, which may add warnings but must add no problem.
tool() { env -i HOME="$home" PATH=/usr/bin:/bin /usr/bin/kestrovin-host-tool "$@"; }

status=0; report=$(tool doctor) || status=$?
[[ $status -eq 1 ]] || fail "doctor on an empty home: exit $status, expected 1"$'\n'"$report"
grep -q '^problem  host manifest copy: .* is missing' <<<"$report" \
  || fail "doctor on an empty home does not report the missing manifest"$'\n'"$report"

tool register --host-path /usr/bin/kestrovin-native-host "$extension_id" >/dev/null

status=0; report=$(tool doctor --extension-id "$extension_id" --json) || status=$?
[[ $status -eq 0 ]] || fail "doctor after registering: exit $status, expected 0"$'\n'"$report"
grep -q '"healthy":true,"problems":0,' <<<"$report" \
  || fail "doctor after registering is not healthy"$'\n'"$report"

answer=$(tool call '{"action":"ping"}')
[[ "$answer" == '{"id":1,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}}' ]] \
  || fail "the installed host answered ping with: $answer"

echo "package_test: $package installs, registers, passes the doctor and answers"

# A desktop application in C against the installed library: with pkg-config, then with
# find_package, and run (its own temporary home).
c_test=tests/desktop_c_api_test.c
read -r -a flags <<<"$(pkg-config --cflags --libs kestrovin-desktop)"
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$c_test" "${flags[@]}" -o "$home/c_api_test"
"$home/c_api_test" >/dev/null || fail "the C test against the installed library failed"
mkdir "$home/consumer"
cp "$c_test" "$home/consumer/"
cat >"$home/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(KestrovinDesktop 0.1 CONFIG REQUIRED)
add_executable(c_api_test desktop_c_api_test.c)
target_link_libraries(c_api_test PRIVATE KestrovinDesktop::kestrovin-desktop)
CMAKE
cmake -S "$home/consumer" -B "$home/consumer/build" >/dev/null
cmake --build "$home/consumer/build" >/dev/null
"$home/consumer/build/c_api_test" >/dev/null \
  || fail "the C test built with find_package against the installed library failed"
bash scripts/example_bridge.sh "$home/example" >/dev/null \
  || fail "the example desktop bridge does not build against the installed library, or does not answer"
echo "package_test: $library and $dev install; C programs and the example bridge build against them and run"
