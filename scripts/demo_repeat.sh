#!/usr/bin/env bash
# Renders the demo script N times (default 20) and counts how many distinct
# files came out: 1 means every render was byte for byte the same.
#
#   scripts/demo_repeat.sh [N] [SPEED]
#
# SPEED is snd_render_speed (default: the engine's). Needs the demo's build
# (make demo). The renders go to build/demo/repeat/.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TONEWELL_BUILD_DIR:-$root/build/dev}"
runs="${1:-20}"
speed=()
[[ $# -ge 2 ]] && speed=(+set snd_render_speed "$2")
out="$root/build/demo/repeat"
[[ -f "$build/demo/base/demo.cfg" ]] || { echo "$0: no demo game in $build/demo; run make demo" >&2; exit 1; }
rm -rf "$out" && mkdir -p "$out"

for ((i = 1; i <= runs; i++)); do
  "$build/bin/Drevhold" +set basedir "$build/demo" "${speed[@]}" +set snd_render "$out/$i.wav" \
    +exec demo.cfg < /dev/null | grep '^Render speed' || true
done | sort | uniq -c
echo "$runs renders, $(md5sum "$out"/*.wav | awk '{print $1}' | sort -u | wc -l) distinct file(s)"
