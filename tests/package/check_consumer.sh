#!/usr/bin/env bash
# The backend as engine programmers take it, checked from outside the build:
#  1. `cmake --install` of the dev build lays out P/bin, P/include/tonewell,
#     P/lib/cmake/tonewell and tonewell.pc;
#  2. the consumer project (tests/package/consumer) finds the package, loads
#     the backend by path and plays a sound on SDL's disk driver;
#  3. the same project adding the sources with add_subdirectory gets the
#     headers from the target, and none of our tests or -Werror;
#  4. `cmake --preset dev`, run as an IDE runs it (no prefix in the
#     environment), finds the SDL3 that the setup step cached.
#
#   tests/package/check_consumer.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap '[[ -n "${KEEP:-}" ]] || rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
quiet() { "$@" > "$tmp/log" 2>&1 || { cat "$tmp/log"; return 1; }; }

# 1. the install layout
P="$tmp/P"
quiet cmake --install "$build" --prefix "$P"
for f in bin/Drevhold bin/libtonewell.so bin/base/demo.cfg bin/README.txt \
         include/tonewell/sound_api.h include/tonewell/engine_state.h \
         lib/cmake/tonewell/tonewellConfig.cmake lib/cmake/tonewell/tonewellConfigVersion.cmake \
         lib/pkgconfig/tonewell.pc; do
  [[ -e "$P/$f" ]] || fail "P/$f not installed"
done
export PKG_CONFIG_PATH="$P/lib/pkgconfig"
cflags=$(pkg-config --cflags tonewell | tr -d " ")
[[ -f "${cflags#-I}/sound_api.h" ]] || fail "pkg-config --cflags gives '$cflags'"
backend=$(pkg-config --variable=backend tonewell)
[[ -f "$backend" ]] || fail "pkg-config names the backend '$backend', which does not exist"

# 2. the installed package, with nothing of the build tree on the search path
quiet cmake -S "$root/tests/package/consumer" -B "$tmp/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$P" || fail "the consumer does not configure against P"
quiet cmake --build "$tmp/consumer" || fail "the consumer does not build against P"
if [[ -x "$tmp/consumer/host" ]]; then
  grep -q "\"$P/bin/libtonewell.so" "$tmp/consumer/compile_commands.json" 2>/dev/null ||
    grep -rq "TONEWELL_BACKEND=\\\\\"$P/bin/libtonewell.so" "$tmp/consumer/build.ninja" ||
    fail "the consumer's backend path is not the installed library"
  raw="$tmp/host.raw"
  if ! SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE="$raw" \
       "$tmp/consumer/host" "$P/bin/base" demo/blip.wav > "$tmp/host.log" 2>&1; then
    cat "$tmp/host.log"
    fail "the consumer's host failed"
  fi
  # Silence is all zero bytes; the sound must have reached the device.
  { [[ -s "$raw" ]] && ! cmp -s -n "$(stat -c %s "$raw")" "$raw" /dev/zero; } ||
    fail "the disk driver got nothing but silence from the consumer's host"
fi

# 3. the sources added with add_subdirectory: only the host's object is
# built, which needs the headers from the target.
sub="$tmp/subdir"
quiet cmake -S "$root/tests/package/consumer" -B "$sub" -G Ninja \
  -DTONEWELL_SOURCE_DIR="$root" || fail "the consumer does not configure with add_subdirectory"
if [[ -f "$sub/CMakeCache.txt" ]]; then
  grep -q '^TONEWELL_TESTS:BOOL=OFF' "$sub/CMakeCache.txt" || fail "tests are on in a subproject"
  grep -q '^TONEWELL_WERROR:BOOL=OFF' "$sub/CMakeCache.txt" || fail "-Werror is on in a subproject"
  quiet cmake --build "$sub" --target CMakeFiles/host.dir/host.cpp.o ||
    fail "the host does not compile with the target's include directories"
fi

# 4. the dev preset on its own: no prefix in the environment
env -u TONEWELL_SDL3_PREFIX cmake --preset dev -S "$root" -B "$tmp/preset" \
  -DTONEWELL_TESTS=OFF -DTONEWELL_BENCH=OFF > "$tmp/preset.log" 2>&1 ||
  { cat "$tmp/preset.log"; fail "cmake --preset dev does not configure without TONEWELL_SDL3_PREFIX"; }

((failed == 0)) && echo "consumer checks passed"
exit $failed
