#!/usr/bin/env bash
# Runs every libFuzzer target (fuzz/<name>_fuzz.cpp) for an equal share of a bounded time.
# Each target starts from the inputs kept for it (fuzz/seeds/<name>/ and
# fuzz/regressions/<name>/) and from the conformance suite the table below names, found
# through the build's KV_TESTDATA_DIR. A crash or a failed check in any target fails the
# run (its input is left in build-fuzz/<name>-*); each target's run count is printed. A
# missing suite is skipped, or fails the run when KV_REQUIRE_TESTDATA=ON (as CI sets it).
# Usage: scripts/fuzz.sh [seconds]   (default 60, for all the targets together)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Seeds from the conformance suites, by target: a folder of inputs, or a JSON file of test
# cases whose "input" strings are taken out, each as one input.
declare -A suite_seeds=(
  [host_input]=JSONTestSuite/test_parsing
  [native_manifest]=JSONTestSuite/test_parsing
  [relay_answer]=JSONTestSuite/test_parsing
  [url]=wpt-url/urltestdata.json
)

scripts/setup.sh
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_STATIC_RUNTIME=OFF >/dev/null
testdata=$(sed -n 's/^KV_TESTDATA_DIR:PATH=//p' build-fuzz/CMakeCache.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The folder of suite inputs for target $1 (nothing when it has no suite or the suite is
# missing and not required).
suite_folder() {
  local target=$1 suite=${suite_seeds[$1]:-}
  [[ -n $suite ]] || return 0
  local path=$testdata/$suite
  if [[ ! -e $path ]]; then
    if [[ "${KV_REQUIRE_TESTDATA:-OFF}" == ON ]]; then
      echo "fuzz: $target: the seed suite $path is missing (KV_TESTDATA_DIR)" >&2
      return 1
    fi
    echo "fuzz: $target: the seed suite $path is missing; fuzzing without it" \
      "(configure build-fuzz with -DKV_TESTDATA_DIR=<folder holding the suites>)" >&2
    return 0
  fi
  if [[ -d $path ]]; then
    echo "$path"
    return 0
  fi
  mkdir -p "$work/suite-$target"
  python3 - "$path" "$work/suite-$target" <<'EOF'
import json, os, sys
cases, folder = json.load(open(sys.argv[1], encoding="utf-8")), sys.argv[2]
inputs = [c["input"] for c in cases if isinstance(c, dict) and isinstance(c.get("input"), str)]
for number, text in enumerate(inputs):
    with open(os.path.join(folder, str(number)), "wb") as seed:
        seed.write(text.encode("utf-8", "surrogatepass"))
EOF
  echo "$work/suite-$target"
}

mapfile -t targets < <(find fuzz -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' | sed 's/_fuzz\.cpp$//' | sort)
declare -A seeds
for target in "${targets[@]}"; do
  suite=$(suite_folder "$target")
  seeds[$target]=""
  for folder in "fuzz/seeds/$target" "fuzz/regressions/$target" "$suite"; do
    [[ -n $folder && -d $folder ]] && seeds[$target]+="$folder"$'\n'
  done
done
cmake --build build-fuzz --target "${targets[@]/%/_fuzz}"

share=$((seconds / ${#targets[@]}))
((share > 0)) || share=1
failed=()
for target in "${targets[@]}"; do
  mapfile -t folders < <(printf '%s' "${seeds[$target]}")
  mkdir -p "$work/corpus-$target"
  log=$work/$target.log
  # New inputs go to the first folder, a temporary one: the kept folders stay as they are.
  if "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$share" -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/$target-" \
    "$work/corpus-$target" "${folders[@]}" >"$log" 2>&1; then
    outcome=passed
  else
    outcome=FAILED
    failed+=("$target")
    tail -n 60 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target: ${runs:-?} runs in $share s, ${#folders[@]} seed folders: $outcome"
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}; the failing inputs are in build-fuzz/" >&2
  exit 1
fi
