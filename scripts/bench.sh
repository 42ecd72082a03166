#!/usr/bin/env bash
# Runs every benchmark program of the dev build (build/dev/bin/bench_*) but
# the churn (scripts/churn_bench.sh), after a line naming the processor.
# The paint program's BM_Kernel and BM_KernelInPainter rows are the kernel
# table, the chosen kernels marked "<- chosen"; the update program's
# BM_EntityLoops rows the entity-scaling table. Extra arguments go to each program, e.g.
#   scripts/bench.sh --benchmark_filter=Speedup --benchmark_repetitions=3
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TONEWELL_BENCH_DIR:-$root/build/dev/bin}"

shopt -s nullglob
programs=("$bin"/bench_*)
if ((${#programs[@]} == 0)); then
  echo "bench: no benchmark programs in $bin (configure the dev preset: TONEWELL_BENCH=ON)" >&2
  exit 1
fi
# Figures mean little without the core they ran on.
if [[ -r /proc/cpuinfo ]]; then
  awk -F': ' '/^model name/ {m=$2} /^cpu family/ {f=$2} /^model\t/ {n=$2}
              END {printf "processor: %s (family %s, model %s)\n", m, f, n}' /proc/cpuinfo
fi
# The benchmarks never play sound, but the backend still opens a device.
export SDL_AUDIO_DRIVER=dummy
for program in "${programs[@]}"; do
  # Minutes of servers restarting: scripts/churn_bench.sh runs it on request.
  [[ "$(basename "$program")" == bench_churn_bench ]] && continue
  echo "== $(basename "$program")"
  "$program" "$@"
done
