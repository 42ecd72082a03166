#!/usr/bin/env bash
# Runs the game with the demo script (demo/base/demo.cfg).
#
#   scripts/demo.sh            render what the device plays to a WAV file
#                              (works without a sound card)
#   scripts/demo.sh --device   play on the default audio device instead
#                              (same as TONEWELL_DEMO_DEVICE=1)
#
# TONEWELL_BIN_DIR picks another build's programs (default build/dev/bin);
# TONEWELL_DEMO_WAV picks the output file (default build/demo/demo.wav).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TONEWELL_BIN_DIR:-$root/build/dev/bin}"
wav="${TONEWELL_DEMO_WAV:-$root/build/demo/demo.wav}"

device="${TONEWELL_DEMO_DEVICE:-0}"
for arg in "$@"; do
  case "$arg" in
    --device) device=1 ;;
    *) echo "usage: $0 [--device]" >&2; exit 2 ;;
  esac
done

# The demo's game directory is made afresh in the build folder: the script
# from demo/base, the sound effects and the music track from our generator.
game="$root/build/demo/base"
mkdir -p "$game/sound/demo"
cp "$root"/demo/base/*.cfg "$game/"
"$bin/tone_wavs" effects "$game/sound/demo"
"$root/scripts/demo_music.sh" "$game" "$bin"

args=(+set basedir "$root/build/demo" +set game base)
if [[ "$device" != 1 ]]; then
  mkdir -p "$(dirname "$wav")"
  args+=(+set snd_render "$wav")
fi
args+=(+exec demo.cfg)

# The script ends with quit; no console input is waited for.
exec "$bin/Drevhold" "${args[@]}" < /dev/null
