#!/usr/bin/env bash
# Builds the host and the benchmarks in Release, runs them, prints a short report and
# regenerates bench/REPORT.md and bench/bench.png.
#
#   bench/run.sh            the full run (a few minutes)
#   bench/run.sh --quick    a smoke test of the harness; its report stays in the build folder
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
build="$root/build-bench-release"
results="$build/results"

quick=()
report_dir="$bench_dir"
json_flags=(--benchmark_repetitions=5 --benchmark_min_time=0.3)
if [[ "${1:-}" == "--quick" ]]; then
  quick=(--quick)
  report_dir="$results"
  json_flags=(--benchmark_repetitions=2 --benchmark_min_time=0.05)
fi

# Google Benchmark, nlohmann::json, RapidJSON, simdjson and matplotlib, when missing.
KV_SETUP_BENCH=1 bash "$root/scripts/setup.sh"

mkdir -p "$results"
if ! { cmake -S "$bench_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       ninja -C "$build" -j2 kestrovin-native-host minimal_host process_bench json_bench; } \
     >"$results/build.log" 2>&1; then
  cat "$results/build.log" >&2
  exit 1
fi

"$build/process_bench" "${quick[@]}" --out "$results/process.json"
echo "json_bench..." >&2
# Repetitions in random order, so that a busy moment of the shared machine spreads over
# all libraries instead of landing on one.
"$build/json_bench" "${json_flags[@]}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/json.json" --benchmark_out_format=json >"$results/json_bench.log"

# Debian's python3, which has python3-matplotlib (a python3 earlier on PATH may not).
/usr/bin/python3 "$bench_dir/report.py" --process "$results/process.json" --json "$results/json.json" \
  --host "$build/kestrovin/kestrovin_native_host/kestrovin-native-host" \
  --analysis "$bench_dir/analysis.md" \
  --report "$report_dir/REPORT.md" --plot "$report_dir/bench.png" "${quick[@]}"
