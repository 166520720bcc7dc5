#!/usr/bin/env bash
# Builds and runs every benchmark, then writes the report table to
# bench/README.md (each figure beside its reference, measured in the same run).
# Usage: scripts/bench.sh [MIN_SECONDS_PER_BENCHMARK] [PROGRAM...]
#   MIN_SECONDS_PER_BENCHMARK  default 0.5 (programs that fix their own
#                              iterations, such as current_flows_bench, ignore it)
#   PROGRAM...                 run only these (e.g. current_flows_bench) and
#                              replace only their sections of bench/README.md
# MORVANE_BENCH_BUILD_DIR names an already configured build tree to build the
# named programs in (with MORVANE_BENCH_JOBS parallel jobs, default 2) instead
# of the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."
min_time=${1:-0.5}
shift || true
programs=("$@")
build=${MORVANE_BENCH_BUILD_DIR:-}
if [ -z "$build" ]; then
  build=build/default
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default
else
  targets=("${programs[@]}")
  [ ${#targets[@]} -eq 0 ] && targets=(all)
  cmake --build "$build" --parallel "${MORVANE_BENCH_JOBS:-2}" --target "${targets[@]}"
fi
out=$build/bench-results
rm -rf "$out"
mkdir -p "$out"
if [ ${#programs[@]} -eq 0 ]; then
  programs=()
  for program in "$build"/bench/*_bench; do programs+=("$(basename "$program")"); done
fi
for name in "${programs[@]}"; do
  echo "== $name" >&2
  "$build/bench/$name" --benchmark_min_time="$min_time" --benchmark_format=console \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json >&2
done

if [ $# -gt 0 ]; then
  # A partial run keeps every other section of the report as it was.
  python3 bench/report.py --update bench/README.md "$out" > "$out/README.md"
  mv "$out/README.md" bench/README.md
  echo "updated bench/README.md" >&2
  exit 0
fi

# Start-up of the command line: wall time of `morvane-cli --version`, 50 runs.
cli=$build/src/cli/morvane-cli
times=()
for _ in $(seq 50); do
  start=$(date +%s%N)
  "$cli" --version >/dev/null
  times+=($(( ($(date +%s%N) - start) / 1000 )))
done
printf '%s\n' "${times[@]}" | sort -n > "$out/cli_startup_us.txt"

bench/measure_window.sh "$build/src/app/morvane" 10 | tee "$out/window.txt" >&2
python3 bench/report.py "$out" > bench/README.md
echo "wrote bench/README.md" >&2
