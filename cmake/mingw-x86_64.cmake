# Cross-compiles for 64-bit Windows with mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# SDL3 for Windows lives in a per-user cache outside the target's root, so the
# prefix is made a root of its own; without a prefix given, the cache that the
# setup step fills is used.
if(NOT CMAKE_PREFIX_PATH)
  include(${CMAKE_CURRENT_LIST_DIR}/sdl3_cache.cmake)
  tonewell_cached_sdl3(mingw64 CMAKE_PREFIX_PATH)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
