# Cross-compiles for 64-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# SDL3 for Windows lives in a per-user cache outside the target's root, so the
# prefix is made a root of its own; without a prefix given, the cache that the
# setup step fills is used.
if(NOT CMAKE_PREFIX_PATH)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_tonewell_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(_tonewell_cache "$ENV{HOME}/.cache")
  endif()
  file(GLOB _tonewell_sdl3 "${_tonewell_cache}/tonewell-deps/sdl3-*-mingw64")
  if(_tonewell_sdl3)
    list(GET _tonewell_sdl3 -1 _tonewell_sdl3)
    set(CMAKE_PREFIX_PATH "${_tonewell_sdl3}")
  endif()
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
