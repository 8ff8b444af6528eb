#!/usr/bin/env bash
# libkestrovin-desktop as its users get it: installed by `cmake --install` into a temporary
# prefix, component by component as the Debian packages split it; a C program built against
# the installed header with pkg-config and run; the README's example built with
# find_package(KestrovinDesktop CONFIG).
#   installed_library_test.sh BUILD_DIR C_TEST_SOURCE README_EXAMPLE_SOURCE C_COMPILER [FLAGS]
# FLAGS (e.g. the sanitizers the library was built with) go to every compile and link.
set -euo pipefail
build=$1 c_test=$2 example=$3 cc=$4 user_flags=${5:-}
fail() { echo "installed_library_test: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr

# What each component brings (the runtime package, then the -dev package).
installed() { (cd "$prefix" && find . ! -type d | sort | xargs); }
cmake --install "$build" --prefix "$prefix" --component library >/dev/null
runtime=$(installed)
doc=./share/doc/libkestrovin-desktop0
[[ "$runtime" =~ ^\./lib[^\ ]*/libkestrovin-desktop\.so\.0\ \./lib[^\ ]*/libkestrovin-desktop\.so\.0\.[0-9.]+\ $doc/changelog\.gz\ $doc/copyright$ ]] \
  || fail "the library component installs: $runtime"
cmake --install "$build" --prefix "$prefix" --component dev >/dev/null
for file in include/kestrovin/desktop.h libkestrovin-desktop.so pkgconfig/kestrovin-desktop.pc \
  cmake/KestrovinDesktop/KestrovinDesktopConfig.cmake \
  cmake/KestrovinDesktop/KestrovinDesktopConfigVersion.cmake; do
  grep -q "/$file\( \|$\)" <<<"$(installed)" || fail "the dev component lacks $file"
done
library=$(find "$prefix" -name 'libkestrovin-desktop.so.0')
libdir=$(dirname "$library")

# Only the C interface is exported, under the ABI's version node.
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | xargs)
others=$(tr ' ' '\n' <<<"$exported" | grep -v '^kestrovin_[a-z_]*@@KESTROVIN_DESKTOP_0$' \
  | grep -v '^KESTROVIN_DESKTOP_0$' || true)
[[ -z "$others" ]] || fail "the library exports more than its C interface: $others"

# C, against the installed header, found by pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs kestrovin-desktop)"
read -r -a extra <<<"$user_flags"
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "${extra[@]}" "$c_test" "${flags[@]}" \
  -o "$work/c_api_test"
LD_LIBRARY_PATH=$libdir "$work/c_api_test"

# CMake, as the README shows it.
mkdir "$work/consumer"
cp "$example" "$work/consumer/bridge.c"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(KestrovinDesktop 0.1 CONFIG REQUIRED)
add_executable(bridge bridge.c)
target_link_libraries(bridge PRIVATE KestrovinDesktop::kestrovin-desktop)
CMAKE
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $user_flags" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
readelf --dynamic "$work/consumer/build/bridge" | grep -q 'NEEDED.*\[libkestrovin-desktop\.so\.0\]' \
  || fail "the README's example does not link libkestrovin-desktop.so.0"
echo "installed_library_test: installed, built with pkg-config and with find_package"
