#!/usr/bin/env bash
# make test's stages, one line each: every stage runs, a red one does not
# stop the ones after it, and the run fails at the end with the list of red
# stages. Each stage's whole output goes to build/test-STAGE.log; for a red
# stage the output of its failing tests (or, when it failed before any test
# ran, the end of its log) is shown with the log's path.
#
#   scripts/test.sh TARGET...    make targets, run in order (make test passes them)
set -uo pipefail
cd "$(dirname "$0")/.."
make=${MAKE:-make}
# Lines shown of one failing test's output; the rest stays in the log.
max_lines=300

# The blocks of a CTest log that belong to failed tests: from a test's
# result line (with its output under it, as the presets ask) up to the next
# test's start or result line, and CTest's closing list of the failures.
failed_test_output() {  # log
  awk -v max="$max_lines" -v logfile="$1" '
    function close_block() {
      if (shown > max) printf "  ... %d more lines of this test in %s\n", shown - max, logfile
      inside = 0
    }
    /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / || /^ +Start +[0-9]+: / {
      if (inside) close_block()
      if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) {
        inside = 1; shown = 0; any = 1; print; next
      }
    }
    /^[0-9]+% tests passed/ { if (inside) close_block() }
    /^The following tests FAILED:/ { if (inside) close_block(); tail = 1 }
    /^Errors while running CTest/ { tail = 0 }
    tail { print; next }
    inside { if (++shown <= max) print }
    END { if (inside) close_block(); exit any ? 0 : 1 }
  ' "$1"
}

mkdir -p build
red=()
for target in "$@"; do
  stage=${target#test-}
  log="build/test-$stage.log"
  printf 'test: %-8s ' "$stage"
  start=$SECONDS
  if "$make" --no-print-directory "$target" > "$log" 2>&1; then
    # CTest's count of the tests it ran, once per CTest run of the stage.
    counts=$(grep -ho 'tests failed out of [0-9]*' "$log" | awk '{ print $NF }' | paste -sd + -)
    printf 'ok (%ss)%s\n' "$((SECONDS - start))" "${counts:+, $counts tests}"
  else
    printf 'FAILED (%ss), the whole log: %s\n' "$((SECONDS - start))" "$log"
    red+=("$stage")
    if ! failed_test_output "$log"; then
      tail -n 60 "$log"
    fi
    echo "test: the whole log of $stage: $log"
  fi
done

if ((${#red[@]})); then
  echo "test: red stages: ${red[*]} (logs: build/test-STAGE.log)"
  exit 1
fi
echo "test: every stage passed"
