#!/usr/bin/env bash
# The backend as engine programmers take it, checked from outside the build:
#  1. `cmake --install` of the dev build lays out P/bin, P/include/tonewell,
#     P/lib/cmake/tonewell and tonewell.pc, which gives no library to link;
#  2. the consumer project (tests/package/consumer) finds the package, loads
#     the backend by path and plays a sound on SDL's disk driver;
#  2b. the C host that the hosting guide points at, as installed beside it
#     (P/share/doc/tonewell/examples, from docs/examples), builds against P
#     as C11, plays a tone on the left on the disk driver and finds the
#     output louder on the left; on a driver that does not exist it tells
#     that the backend did not start; pkg-config's flags compile it too,
#     and the header as C++ (tests/package/header.cpp);
#  3. the same project adding the sources with add_subdirectory gets the
#     headers from the target, and none of our tests or -Werror;
#  Every host is linked with -Wl,--no-as-needed, as linkers that do not drop
#  unused libraries by default link, and must still have no NEEDED entry for
#  the backend: it is loaded by path, and such an entry would stop the host
#  from starting wherever the backend is not on the loader's path.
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
no_as_needed=-Wl,--no-as-needed
# A host must not name the backend among the libraries it needs.
links_no_backend() {
  if readelf -d "$1" | grep NEEDED | grep -q tonewell; then
    fail "$2 needs the backend: $(readelf -d "$1" | grep NEEDED | grep tonewell)"
  fi
}

# 1. the install layout
P="$tmp/P"
quiet cmake --install "$build" --prefix "$P"
for f in bin/Drevhold bin/libtonewell.so bin/base/demo.cfg bin/README.txt \
         include/tonewell/sound_api.h include/tonewell/engine_state.h \
         lib/cmake/tonewell/tonewellConfig.cmake lib/cmake/tonewell/tonewellConfigVersion.cmake \
         lib/pkgconfig/tonewell.pc share/doc/tonewell/hosting.md \
         share/doc/tonewell/examples/host.c share/doc/tonewell/examples/CMakeLists.txt; do
  [[ -e "$P/$f" ]] || fail "P/$f not installed"
done
export PKG_CONFIG_PATH="$P/lib/pkgconfig"
cflags=$(pkg-config --cflags tonewell | tr -d " ")
[[ -f "${cflags#-I}/tonewell/sound_api.h" ]] || fail "pkg-config --cflags gives '$cflags'"
backend=$(pkg-config --variable=backend tonewell)
[[ -f "$backend" ]] || fail "pkg-config names the backend '$backend', which does not exist"
libs=$(pkg-config --libs tonewell | tr -d " ")
[[ -z "$libs" ]] || fail "pkg-config --libs gives '$libs': the backend is loaded, not linked"

# 2. the installed package, with nothing of the build tree on the search path
quiet cmake -S "$root/tests/package/consumer" -B "$tmp/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$P" -DCMAKE_EXE_LINKER_FLAGS="$no_as_needed" ||
  fail "the consumer does not configure against P"
quiet cmake --build "$tmp/consumer" || fail "the consumer does not build against P"
if [[ -x "$tmp/consumer/host" ]]; then
  links_no_backend "$tmp/consumer/host" "the consumer's host"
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

# 2b. the host written in C, from the installed guide's examples
examples="$P/share/doc/tonewell/examples"
cmp -s "$examples/host.c" "$root/docs/examples/host.c" ||
  fail "the installed examples/host.c is not docs/examples/host.c"
chost="$tmp/c_host"
quiet cmake -S "$examples" -B "$chost" -G Ninja -DCMAKE_PREFIX_PATH="$P" \
  -DCMAKE_EXE_LINKER_FLAGS="$no_as_needed" || fail "the C host does not configure against P"
quiet cmake --build "$chost" || fail "the C host does not build against P"
if [[ -x "$chost/c_host" ]]; then
  links_no_backend "$chost/c_host" "the C host"
  raw="$tmp/c_host.raw"
  SDL_AUDIO_DRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE="$raw" "$chost/c_host" "$raw" \
    > "$tmp/c_host.log" 2>&1 || { cat "$tmp/c_host.log"; fail "the C host failed on the disk driver"; }
  rc=0
  SDL_AUDIO_DRIVER=no_such_driver "$chost/c_host" "$tmp/none.raw" > "$tmp/c_host.log" 2>&1 || rc=$?
  ((rc == 3)) || { cat "$tmp/c_host.log"; fail "the C host did not see the failed start (exit $rc, want 3)"; }
fi
# The flags pkg-config gives are enough for both languages, and the C host
# links with them.
quiet cc -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags tonewell) \
  -DTONEWELL_BACKEND="\"$backend\"" -c "$examples/host.c" -o "$tmp/host_pc.o" ||
  fail "the C host does not compile with pkg-config's flags"
quiet c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags tonewell) \
  -c "$root/tests/package/header.cpp" -o "$tmp/header_pc.o" ||
  fail "the header does not compile as C++ with pkg-config's flags"
if [[ -f "$tmp/host_pc.o" && -f "$tmp/header_pc.o" ]]; then
  # shellcheck disable=SC2046  # pkg-config's words are separate arguments
  quiet c++ "$no_as_needed" "$tmp/host_pc.o" "$tmp/header_pc.o" -o "$tmp/host_pc" \
    $(pkg-config --libs tonewell) -ldl -lm || fail "the C host does not link with pkg-config's flags"
  [[ -x "$tmp/host_pc" ]] && links_no_backend "$tmp/host_pc" "the C host linked with pkg-config's flags"
fi

# 3. the sources added with add_subdirectory: only the host's object is
# built, which needs the headers from the target.
sub="$tmp/subdir"
quiet cmake -S "$root/tests/package/consumer" -B "$sub" -G Ninja \
  -DTONEWELL_SOURCE_DIR="$root" -DCMAKE_EXE_LINKER_FLAGS="$no_as_needed" ||
  fail "the consumer does not configure with add_subdirectory"
if [[ -f "$sub/CMakeCache.txt" ]]; then
  grep -q '^TONEWELL_TESTS:BOOL=OFF' "$sub/CMakeCache.txt" || fail "tests are on in a subproject"
  grep -q '^TONEWELL_WERROR:BOOL=OFF' "$sub/CMakeCache.txt" || fail "-Werror is on in a subproject"
  quiet cmake --build "$sub" --target CMakeFiles/host.dir/host.cpp.o ||
    fail "the host does not compile with the target's include directories"
  # Building the whole backend here would take minutes: the host's link
  # line, as Ninja would run it, names no library of ours.
  awk '/^build host:/ {on = 1} on && /LINK_LIBRARIES/ {print; exit}' "$sub/build.ninja" |
    grep -q tonewell && fail "the host links the backend in a subproject"
fi

# 4. the dev preset on its own: no prefix in the environment
env -u TONEWELL_SDL3_PREFIX cmake --preset dev -S "$root" -B "$tmp/preset" \
  -DTONEWELL_TESTS=OFF -DTONEWELL_BENCH=OFF > "$tmp/preset.log" 2>&1 ||
  { cat "$tmp/preset.log"; fail "cmake --preset dev does not configure without TONEWELL_SDL3_PREFIX"; }

((failed == 0)) && echo "consumer checks passed"
exit $failed
