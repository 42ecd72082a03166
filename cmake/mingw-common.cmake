# What both mingw-w64 toolchains share; the including file sets
# CMAKE_SYSTEM_PROCESSOR (x86_64 or i686) first.
set(CMAKE_SYSTEM_NAME Windows)
set(_tonewell_triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_tonewell_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tonewell_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_tonewell_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_tonewell_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary carries its compiler runtime (libgcc, libstdc++, winpthread), so
# it needs nothing beside it but system DLLs, SDL3.dll and our own libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
