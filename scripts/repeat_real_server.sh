#!/usr/bin/env bash
# Runs the real-server tests of one test build many times, as make test runs
# them (one process per test, one test at a time, the build's environment
# from its CTest properties), and prints how often each passed, and of those
# passes how many broke a bound on time while the machine was late (excused
# as the machine's, wake_watch.h) or under ThreadSanitizer, where the
# device-change test only reports its bounds. A failing run's output is kept.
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
  "${pin[@]}" ctest --preset "$preset" -R '^RealServer' --output-on-failure -V > "$log" 2>&1
  # One line per test: its name, whether it passed, and how many bounds its
  # run excused as the machine's (the -V output's lines carry the test's
  # number).
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: RealServer/ {
         match($0, /#[0-9]+/); n = substr($0, RSTART + 1, RLENGTH - 1)
         sub(/^.*Test +#[0-9]+: /, ""); name[n] = $1
         verdict[n] = ($0 ~ /Passed/) ? "Passed" : "Failed"; order[++count] = n }
       /the machine.s, not the backend.s$|reported only under ThreadSanitizer\)$/ {
         split($0, f, ":"); excused[f[1] + 0]++ }
       END { for (i = 1; i <= count; i++) { n = order[i]
               print name[n], verdict[n], excused[n] + 0 } }' "$log" >> "$out/results.txt"
  if grep -q '\*\*\*' "$log"; then
    mv "$log" "$out/fail-$run.log"
  else
    rm -f "$log"
  fi
done

{
  printf '%-80s %s\n' "test ($preset${cpus:+, cpus $cpus})" "passed (of them excused)"
  awk '{ total[$1]++; if ($2 == "Passed") { passed[$1]++; if ($3 > 0) excused[$1]++ } }
       END { for (t in total)
               printf "%-80s %d of %d (%d)\n", t, passed[t], total[t], excused[t] }' \
    "$out/results.txt" | sort
} | tee "$out/counts.txt"
