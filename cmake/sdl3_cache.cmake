# Where scripts/setup.sh keeps the SDL3 it builds when the system has none:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/tonewell-deps/sdl3-<version>-<target>
# A configure run that was given no prefix looks there, so that a preset run
# by an IDE, or a plain cmake -S . -B, finds the same SDL3 as the Makefile.
#
# tonewell_cached_sdl3(<target> <out-var>) sets <out-var> to the newest
# cached prefix for <target> ("linux", "mingw64"), or to "" when none exists.
function(tonewell_cached_sdl3 target out_var)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(cache "$ENV{HOME}/.cache")
  endif()
  # The setup step writes .complete last, so a half-built prefix is skipped.
  file(GLOB stamps "${cache}/tonewell-deps/sdl3-*-${target}/.complete")
  set(prefix "")
  if(stamps)
    list(SORT stamps COMPARE NATURAL)
    list(GET stamps -1 newest)
    get_filename_component(prefix "${newest}" DIRECTORY)
  endif()
  set(${out_var} "${prefix}" PARENT_SCOPE)
endfunction()
