#!/usr/bin/env bash
# Builds the Debian package from a Release build tree, checks what it holds and needs,
# installs it, lets the installed kestrovin-host-tool register the installed host for a
# temporary user and checks the doctor's verdict before and after, then removes the
# package again. Needs root (or sudo) for installing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KV_PACKAGE_BUILD_DIR:-build-package}
package=kestrovin-native-host
extension_id=abcdefghijklmnopabcdefghijklmnop
sudo=""; [[ $(id -u) -ne 0 ]] && sudo="sudo"

fail() { echo "package_test: $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kestrovin-native-host kestrovin-host-tool
rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/${package}_*.deb)
deb=$(realpath "${debs[0]}")
[[ -f "$deb" ]] || fail "cpack made no .deb"
echo "package_test: built $deb"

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

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "package_test: $package was installed before; it is replaced and removed" >&2
fi
home=$(mktemp -d)
cleanup() {
  $sudo dpkg -r "$package" >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" \
  >/dev/null

# The installed host needs no shared library but libc (and the loader): kv_host_link.
needed=$(readelf -d /usr/bin/kestrovin-native-host | grep -o '(NEEDED).*' \
  | grep -v -e 'libc\.so\.' -e 'ld-linux' || true)
[[ -z "$needed" ]] || fail "the installed host needs more than libc: $needed"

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
