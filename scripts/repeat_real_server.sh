#!/usr/bin/env bash
# Runs the real-server tests of one test build many times, as make test runs
# them (one process per test, one test at a time, the build's environment
# from its CTest properties), and prints how often each passed. A failing
# run's output is kept.
#
#   scripts/repeat_real_server.sh PRESET [RUNS] [CPUS]
#
# PRESET is a CTest preset (dev, asan, tsan), RUNS defaults to 50, CPUS is a
# list for taskset (0,1 for a two-core machine) or empty for all of them.
# The results go to build/repeat-PRESET[-CPUS]/: counts.txt (the table) and
# fail-RUN.log for each run that had a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: scripts/repeat_real_server.sh PRESET [RUNS] [CPUS]}
runs=${2:-50}
cpus=${3:-}
out="build/repeat-$preset${cpus:+-${cpus//,/_}}"
rm -rf "$out"
mkdir -p "$out"
pin=()
[[ -n "$cpus" ]] && pin=(taskset -c "$cpus")

for ((run = 1; run <= runs; run++)); do
  log="$out/run-$run.log"
  "${pin[@]}" ctest --preset "$preset" -R '^RealServer' --output-on-failure > "$log" 2>&1
  # One line per test: its name and whether it passed.
  grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: RealServer' "$log" |
    sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*(Passed|\*\*\*[A-Za-z]+).*$/\1 \2/' >> "$out/results.txt"
  if grep -q '\*\*\*' "$log"; then
    mv "$log" "$out/fail-$run.log"
  else
    rm -f "$log"
  fi
done

{
  printf '%-80s %s\n' "test ($preset${cpus:+, cpus $cpus})" "passed"
  awk '{ total[$1]++; if ($2 == "Passed") passed[$1]++ }
       END { for (t in total) printf "%-80s %d of %d\n", t, passed[t], total[t] }' \
    "$out/results.txt" | sort
} | tee "$out/counts.txt"
