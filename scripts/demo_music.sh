#!/usr/bin/env bash
# Writes the demo's music track, a sequence of four chords, as
# GAME_DIR/music/Track02.ogg: our tone generator writes the WAV, oggenc
# encodes it.
#
#   scripts/demo_music.sh GAME_DIR [BIN_DIR]
#
# BIN_DIR holds the built tone_wavs program (default build/dev/bin).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 GAME_DIR [BIN_DIR]" >&2; exit 2; }
game_dir=$1
bin="${2:-$root/build/dev/bin}"
[[ -x "$bin/tone_wavs" ]] || { echo "$0: $bin/tone_wavs not built" >&2; exit 1; }

mkdir -p "$game_dir/music"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin/tone_wavs" demo "$tmp/demo.wav"
oggenc -Q -q 4 --serial 2 -o "$game_dir/music/Track02.ogg" "$tmp/demo.wav"
