#!/usr/bin/env bash
# Installs what the build and the tests need, and builds an audio-only SDL3
# into a per-user cache when the system has none. Safe to run again: every
# step checks first. Prints nothing but progress on stderr; the last line on
# stdout is the SDL3 prefix for the native build (empty when the system's
# SDL3 is used).
#
#   scripts/setup.sh            every package the build and tests need, and SDL3
#   scripts/setup.sh --mingw    also the Windows cross build of SDL3
#   scripts/setup.sh --native   only what the native build and the demo need
set -euo pipefail

SDL_VERSION=3.2.10
want_mingw=0
want_tools=1
[[ "${1:-}" == "--mingw" ]] && want_mingw=1
[[ "${1:-}" == "--native" ]] && want_tools=0

log() { printf 'setup: %s\n' "$*" >&2; }
as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# The native build (whose configuration also finds the test libraries) and
# the demo; then the sanitizer, format and Windows tools the tests add.
packages=(cmake ninja-build pkg-config g++ libasound2-dev libpulse-dev libgtest-dev
          libbenchmark-dev libstb-dev libedit-dev libpng-dev vorbis-tools sox xz-utils
          ca-certificates python3)
if ((want_tools)); then
  packages+=(clang libclang-rt-14-dev clang-format g++-mingw-w64-x86-64 g++-mingw-w64-i686
             wine64 python3-pefile)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  as_root apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

cache="${XDG_CACHE_HOME:-$HOME/.cache}/tonewell-deps"
src_root="$cache/src"
sdl_src="$src_root/SDL3-$SDL_VERSION"

# The machine's own Debian mirror, read from its apt sources; the first
# archive entry that is not the security archive.
debian_mirror() {
  local f uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -r "$f" ]] || continue
    uri=$(awk 'tolower($1)=="uris:" { for (i = 2; i <= NF; i++) print $i }' "$f" |
          grep -v -- '-security' | grep -E '/debian/?$' | head -n1 || true)
    [[ -n "$uri" ]] && { echo "$uri"; return; }
  done
  if [[ -r /etc/apt/sources.list ]]; then
    uri=$(awk '$1=="deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
          /etc/apt/sources.list | grep -v -- '-security' | head -n1 || true)
  fi
  echo "$uri"
}

fetch_sdl_source() {
  [[ -f "$sdl_src/CMakeLists.txt" ]] && return
  local mirror apt_dir
  mirror=$(debian_mirror)
  [[ -n "$mirror" ]] || { log "no Debian mirror found in the apt sources"; exit 1; }
  apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.d" "$src_root"
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" > "$apt_dir/sources.d/sdl3.sources"
  local o=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/sources.d"
           -o "Dir::State::Lists=$apt_dir/lists")
  log "fetching the SDL3 source package"
  apt-get "${o[@]}" update -qq >&2
  (cd "$src_root" && apt-get "${o[@]}" source --download-only "libsdl3=${SDL_VERSION}+ds-1" >&2)
  tar -C "$src_root" -xf "$src_root"/libsdl3_"$SDL_VERSION"*.orig.tar.xz
  [[ -f "$sdl_src/CMakeLists.txt" ]] || { log "SDL3 source did not unpack to $sdl_src"; exit 1; }
}

common_flags=(-DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_GPU=OFF -DSDL_CAMERA=OFF -DSDL_DIALOG=OFF
              -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF -DCMAKE_BUILD_TYPE=Release)
jobs=$(nproc 2>/dev/null || echo 2)

build_sdl() {  # target prefix extra-cmake-flags...
  local target=$1 prefix=$2; shift 2
  [[ -f "$prefix/.complete" ]] && return
  fetch_sdl_source
  log "building SDL3 $SDL_VERSION ($target), once per machine"
  rm -rf "$cache/build-$target" "$prefix"
  cmake -S "$sdl_src" -B "$cache/build-$target" -G Ninja "${common_flags[@]}" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
  cmake --build "$cache/build-$target" -j "$jobs" >&2
  cmake --install "$cache/build-$target" >&2
  touch "$prefix/.complete"
}

native_prefix=""
if ! pkg-config --exists 'sdl3 >= 3.2' 2>/dev/null; then
  native_prefix="$cache/sdl3-$SDL_VERSION-linux"
  build_sdl linux "$native_prefix" -DSDL_UNIX_CONSOLE_BUILD=ON
fi
if ((want_mingw)); then
  build_sdl mingw64 "$cache/sdl3-$SDL_VERSION-mingw64" \
    -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-x86_64.cmake"
fi
echo "$native_prefix"
