#!/usr/bin/env bash
# Runs the game with the demo script (demo/base/demo.cfg) from the build
# folder's demo game directory (made by the build's demo_game target).
#
#   scripts/demo.sh            render what the device plays to a WAV file
#                              (works without a sound card), with its picture
#                              and event log beside it
#   scripts/demo.sh --device   play on the default audio device instead
#                              (same as TONEWELL_DEMO_DEVICE=1)
#
# TONEWELL_BUILD_DIR picks another build (default build/dev);
# TONEWELL_DEMO_WAV picks the output file (default build/demo/demo.wav);
# TONEWELL_DEMO_LOG, for a render, keeps the game's console output in that
# file and prints only where the results are (the whole log if the run
# fails).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TONEWELL_BUILD_DIR:-$root/build/dev}"
bin="$build/bin"
wav="${TONEWELL_DEMO_WAV:-$root/build/demo/demo.wav}"

device="${TONEWELL_DEMO_DEVICE:-0}"
for arg in "$@"; do
  case "$arg" in
    --device) device=1 ;;
    *) echo "usage: $0 [--device]" >&2; exit 2 ;;
  esac
done

[[ -f "$build/demo/base/demo.cfg" ]] || { echo "$0: no demo game in $build/demo; run make demo" >&2; exit 1; }
args=(+set basedir "$build/demo" +set game base)
if [[ "$device" != 1 ]]; then
  mkdir -p "$(dirname "$wav")"
  args+=(+set snd_render "$wav")
fi
args+=(+exec demo.cfg)

# The script ends with quit; no console input is waited for.
log="${TONEWELL_DEMO_LOG:-}"
if [[ "$device" == 1 || -z "$log" ]]; then
  "$bin/Drevhold" "${args[@]}" < /dev/null
  [[ "$device" == 1 ]] && exit 0
else
  mkdir -p "$(dirname "$log")"
  echo "demo: rendering demo.cfg (log: $log)"
  status=0
  "$bin/Drevhold" "${args[@]}" < /dev/null > "$log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$log"
    echo "demo: the game ended with exit code $status; the log above is kept in $log" >&2
    exit "$status"
  fi
  grep -E '^(Rendered |Event log written to |Render speed: )' "$log"
fi

png="${wav%.wav}.png"
"$bin/render_picture" "$wav" "${wav%.wav}.events.txt" "$png"
echo "Picture of the render written to $png"
