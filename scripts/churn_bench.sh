#!/usr/bin/env bash
# Runs the churn benchmark of the dev build (build/dev/bin/bench_churn_bench):
# every server and SDL driver, RUNS runs each (default 10), after a line
# naming the processor and the SDL3 the game links. Extra arguments go to
# the program, e.g.
#   scripts/churn_bench.sh 3 --benchmark_filter=SinkChurn/pipewire
# The counters of each run are in its row; all of them are kept in
# build/churn/<time>.json (TONEWELL_CHURN_OUT names another file), and the
# two tables of bench/README.md are printed from it at the end
# (scripts/churn_table.py FILE... prints them again, for several files too).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TONEWELL_BENCH_DIR:-$root/build/dev/bin}"
runs=10
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
program="$bin/bench_churn_bench"
[[ -x "$program" ]] || { echo "churn: no $program (make build first)" >&2; exit 1; }
if [[ -r /proc/cpuinfo ]]; then
  awk -F': ' '/^model name/ {m=$2} /^cpu family/ {f=$2} /^model\t/ {n=$2}
              END {printf "processor: %s (family %s, model %s)\n", m, f, n}' /proc/cpuinfo
fi
sdl=$(ldd "$bin/libtonewell.so" 2>/dev/null | awk '/libSDL3/ {print $3}')
echo "SDL3: $(readlink -f "$sdl" 2>/dev/null || echo "$sdl")"
out="${TONEWELL_CHURN_OUT:-$root/build/churn/$(date -u +%Y%m%dT%H%M%SZ).json}"
mkdir -p "$(dirname "$out")"
# A frozen game's threads, as gdb saw them before it was killed.
export TONEWELL_BENCH_STACKS="${TONEWELL_BENCH_STACKS:-${out%.json}-stacks}"
"$program" --benchmark_repetitions="$runs" --benchmark_out="$out" \
  --benchmark_out_format=json "$@"
echo
"$root/scripts/churn_table.py" "$out"
echo "churn: every run's counters are in $out"
[[ -d "$TONEWELL_BENCH_STACKS" ]] && echo "churn: the frozen games' stacks are in $TONEWELL_BENCH_STACKS"
exit 0
