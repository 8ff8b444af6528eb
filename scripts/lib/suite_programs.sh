# The programs a test suite drives, from its arguments or the environment, each checked and
# made absolute (the manifests and the path files name programs by absolute paths). Sourced
# by scripts/e2e.sh and scripts/flatpak_test.sh:
#
#   suite_programs PREFIX USAGE "$@"     sets host, tool and example, or exits 2
#
# The arguments are HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE (or KV_HOST_BINARY,
# KV_TOOL_BINARY, KV_EXAMPLE_BRIDGE); an empty TOOL_BINARY is the kestrovin-host-tool beside
# the host (an installed prefix) or in the build tree's kestrovin_host_tool folder.

# `path` made absolute, or a message naming `what` and exit 2 when it is no executable file.
suite_program() {
  local prefix=$1 what=$2 path=$3 hint=$4
  if [[ ! -x "$path" || -d "$path" ]]; then
    echo "$prefix: no $what at $path ($hint)" >&2
    exit 2
  fi
  echo "$(cd "$(dirname "$path")" && pwd)/$(basename "$path")"
}

suite_programs() {
  local prefix=$1 usage=$2
  shift 2
  host=${1:-${KV_HOST_BINARY:-}}
  tool=${2:-${KV_TOOL_BINARY:-}}
  example=${3:-${KV_EXAMPLE_BRIDGE:-}}
  if [[ -z "$host" || -z "$example" ]]; then
    echo "usage: $usage HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE" \
      "  (or set KV_HOST_BINARY, KV_TOOL_BINARY, KV_EXAMPLE_BRIDGE)" >&2
    exit 2
  fi
  host=$(suite_program "$prefix" "host executable" "$host" \
    "build the kestrovin-native-host target first") || exit 2
  if [[ -z "$tool" ]]; then
    tool=$(dirname "$host")/kestrovin-host-tool
    [[ -x "$tool" ]] || tool=$(dirname "$(dirname "$host")")/kestrovin_host_tool/kestrovin-host-tool
  fi
  tool=$(suite_program "$prefix" kestrovin-host-tool "$tool" \
    "build the kestrovin-host-tool target, or name it") || exit 2
  example=$(suite_program "$prefix" "example bridge" "$example" \
    "build it against the installed library with scripts/example_bridge.sh") || exit 2
}

# Exits 2, naming the first of the programs that is missing.
suite_needs() {
  local prefix=$1 program
  shift
  for program in "$@"; do
    if ! command -v "$program" >/dev/null; then
      echo "$prefix: $program is missing; run scripts/setup.sh" >&2
      exit 2
    fi
  done
}
