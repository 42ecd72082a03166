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
# Our own changes to SDL3's Linux build (scripts/patches), and the level that
# names its cache folder: a level of its own keeps a patched build from ever
# replacing an unpatched one that another checkout still uses. The Windows
# build keeps the plain source: the first three patch Linux drivers only;
# the last two patch SDL's core too, and were found and tried on Linux only.
SDL_LINUX_PATCH_LEVEL=p5
sdl_linux_patches=(sdl3-pipewire-dequeue.patch sdl3-hotplug-lock-order.patch sdl3-pulseaudio-dead-stream.patch
                   sdl3-device-lookup-reference.patch sdl3-audio-restart-pump.patch)
patch_dir="$(cd "$(dirname "$0")" && pwd)/patches"
want_mingw=0
want_tools=1
[[ "${1:-}" == "--mingw" ]] && want_mingw=1
[[ "${1:-}" == "--native" ]] && want_tools=0

log() { printf 'setup: %s\n' "$*" >&2; }
as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# The audio development packages decide which drivers SDL3 builds: ALSA, and
# the servers players' desktops run (PulseAudio, PipeWire, JACK).
sdl_audio_packages=(libasound2-dev libpulse-dev libpipewire-0.3-dev libjack-jackd2-dev)
# The native build (whose configuration also finds the test libraries) and
# the demo; then what the tests add: the sanitizer, format and Windows tools,
# SIMDe (portable versions of the x86 vector instructions, over which the
# AVX-512 kernels are checked on processors without the set), and the
# private sound servers the tests play through and record (PulseAudio's
# daemon, and PipeWire with its PulseAudio service, session manager and a bus
# of their own).
packages=(cmake ninja-build pkg-config g++ "${sdl_audio_packages[@]}" libgtest-dev
          libbenchmark-dev libstb-dev libpng-dev vorbis-tools xz-utils
          ca-certificates python3 patch)
if ((want_tools)); then
  packages+=(clang libclang-rt-14-dev clang-format libsimde-dev g++-mingw-w64-x86-64
             g++-mingw-w64-i686 wine64 python3-pefile pulseaudio pulseaudio-utils pipewire
             pipewire-pulse wireplumber dbus-daemon libopenal-dev)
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

# A Debian source package's upstream tarball, fetched through a private apt
# configuration of its own (lists in $cache/<lists>) from the machine's own
# mirror, and unpacked into $src_root. Only the upstream tarball is used, and
# apt checks it against the signed index as it arrives; the mirror may lack
# the packaging files around it, so apt's verdict on those is not the test.
fetch_source_package() {  # lists-folder package[=version] tarball-name-pattern unpacked-dir
  local lists=$1 spec=$2 pattern=$3 unpacked=$4 mirror apt_dir download
  mirror=$(debian_mirror)
  [[ -n "$mirror" ]] || { log "no Debian mirror found in the apt sources"; exit 1; }
  apt_dir="$cache/$lists"
  download="$src_root/${spec%%=*}"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.d" "$download"
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" > "$apt_dir/sources.d/${spec%%=*}.sources"
  local o=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/sources.d"
           -o "Dir::State::Lists=$apt_dir/lists")
  log "fetching the ${spec%%=*} source package"
  apt-get "${o[@]}" update -qq >&2
  (cd "$download" && apt-get "${o[@]}" source --download-only "$spec" >&2) || true
  local tarball
  tarball=$(compgen -G "$download/$pattern" | head -n1 || true)
  [[ -n "$tarball" ]] || { log "could not fetch the source of $spec"; exit 1; }
  rm -rf "$unpacked"
  tar -C "$src_root" -xf "$tarball"
  [[ -d "$unpacked" ]] || { log "the source of $spec did not unpack to $unpacked"; exit 1; }
}

fetch_sdl_source() {
  [[ -f "$sdl_src/CMakeLists.txt" ]] && return
  fetch_source_package apt "libsdl3=${SDL_VERSION}+ds-1" "libsdl3_${SDL_VERSION}*.orig.tar.xz" "$sdl_src"
}

# The band-limited rate converter of the s_resample setting, compiled into
# the backend on every target (cmake/samplerate.cmake): only its upstream
# source is used, unpacked beside SDL3's.
SAMPLERATE_VERSION=0.2.2
samplerate_src="$src_root/libsamplerate-$SAMPLERATE_VERSION"
fetch_samplerate_source() {
  [[ -f "$samplerate_src/src/samplerate.c" && -f "$samplerate_src/.complete" ]] && return
  fetch_source_package apt-samplerate libsamplerate \
    "libsamplerate_${SAMPLERATE_VERSION}.orig.tar.*" "$samplerate_src"
  touch "$samplerate_src/.complete"
}
fetch_samplerate_source

common_flags=(-DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_GPU=OFF -DSDL_CAMERA=OFF -DSDL_DIALOG=OFF
              -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF -DCMAKE_BUILD_TYPE=Release)
# make's JOBS, when given, bounds the build on a shared machine.
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The fetched source with our patches applied, in a tree of its own beside
# the pristine one (which stays as fetched). Rebuilt when a patch changes.
patched_sdl_source() {  # dir patches...
  local dir=$1 want p; shift
  want=$(for p in "$@"; do printf 'patch %s %s\n' "$p" "$(sha256sum < "$patch_dir/$p" | cut -d' ' -f1)"; done)
  [[ -f "$dir/.patched" && "$(cat "$dir/.patched")" == "$want" ]] && return
  fetch_sdl_source
  log "applying ${*} to a copy of the SDL3 source"
  rm -rf "$dir" "$dir.tmp"
  cp -a "$sdl_src" "$dir.tmp"
  for p in "$@"; do patch -d "$dir.tmp" -p1 --forward --quiet < "$patch_dir/$p" >&2; done
  printf '%s\n' "$want" > "$dir.tmp/.patched"
  mv "$dir.tmp" "$dir"
}

# What a cached SDL3 was built from: its version, our patches, the configure
# flags and the installed versions of the packages that decide its drivers.
# A build whose stamp differs is stale and is built again.
sdl_stamp() {  # packages-to-record patches-to-record cmake-flags...
  local -n pkgs=$1 patches=$2; shift 2
  printf 'SDL3 %s\n' "$SDL_VERSION"
  local q
  for q in "${patches[@]}"; do
    printf 'patch %s %s\n' "$q" "$(sha256sum < "$patch_dir/$q" | cut -d' ' -f1)"
  done
  local f p
  for f in "$@"; do
    # A toolchain counts by its content and that of the files it includes
    # beside it, not by its path: clones at other paths share the cache.
    if [[ "$f" == -DCMAKE_TOOLCHAIN_FILE=* ]]; then
      local tc=${f#*=} inc
      inc=$(sed -n 's|.*include(${CMAKE_CURRENT_LIST_DIR}/\([^)]*\)).*|\1|p' "$tc")
      printf 'toolchain %s\n' \
        "$(cd "$(dirname "$tc")" && cat "$(basename "$tc")" $inc | sha256sum | cut -d' ' -f1)"
    else
      printf 'flag %s\n' "$f"
    fi
  done
  for p in "${pkgs[@]}"; do
    printf 'package %s %s\n' "$p" "$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo none)"
  done
}

# A driver SDL3's configure cannot find is left out without an error, so the
# built configuration is checked for each one asked for.
check_sdl_drivers() {  # build-dir driver...
  local config="$1/include-config-release/build_config/SDL_build_config.h" d; shift
  for d in "$@"; do
    grep -q "^#define SDL_AUDIO_DRIVER_$d 1" "$config" ||
      { log "SDL3 was built without its $d driver ($config)"; exit 1; }
  done
}

build_sdl() {  # target prefix packages-to-record patches drivers-to-check cmake-flags...
  local target=$1 prefix=$2 pkgs=$3 patches_var=$4 drivers=$5; shift 5
  local -n patch_list=$patches_var
  local stamp src=$sdl_src
  stamp=$(sdl_stamp "$pkgs" "$patches_var" "${common_flags[@]}" "$@")
  [[ -f "$prefix/.complete" && "$(cat "$prefix/.stamp" 2>/dev/null)" == "$stamp" ]] && return
  if ((${#patch_list[@]})); then
    src="$sdl_src-$target"
    patched_sdl_source "$src" "${patch_list[@]}"
  else
    fetch_sdl_source
  fi
  log "building SDL3 $SDL_VERSION ($target): none cached, or built from other packages, patches or flags"
  rm -rf "$cache/build-$target" "$prefix"
  cmake -S "$src" -B "$cache/build-$target" -G Ninja "${common_flags[@]}" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
  cmake --build "$cache/build-$target" -j "$jobs" >&2
  # shellcheck disable=SC2086  # the driver list is a plain word list
  check_sdl_drivers "$cache/build-$target" $drivers
  cmake --install "$cache/build-$target" >&2
  printf '%s\n' "$stamp" > "$prefix/.stamp"
  touch "$prefix/.complete"
}

native_prefix=""
if ! pkg-config --exists 'sdl3 >= 3.2' 2>/dev/null; then
  native_prefix="$cache/sdl3-$SDL_VERSION$SDL_LINUX_PATCH_LEVEL-linux"
  build_sdl "linux$SDL_LINUX_PATCH_LEVEL" "$native_prefix" sdl_audio_packages sdl_linux_patches \
    "ALSA PULSEAUDIO PIPEWIRE JACK DISK DUMMY" \
    -DSDL_UNIX_CONSOLE_BUILD=ON
fi
if ((want_mingw)); then
  mingw_packages=(g++-mingw-w64-x86-64)
  no_patches=()
  build_sdl mingw64 "$cache/sdl3-$SDL_VERSION-mingw64" mingw_packages no_patches "WASAPI DISK DUMMY" \
    -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-x86_64.cmake"
fi
echo "$native_prefix"
