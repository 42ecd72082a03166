# What `cmake --install` lays out under the prefix P:
#   P/bin                    the game folder: the programs, the libraries beside
#                            them (RUNPATH $ORIGIN), SDL3, base/, README.txt and
#                            licenses/                       component "game"
#   P/include/tonewell       the records' header and the engine-state header,
#                            included as <tonewell/sound_api.h>
#   P/lib/cmake/tonewell     the package config with tonewell::tonewell, the
#                            headers' folder and the file to load
#   P/lib/pkgconfig          tonewell.pc                     component "devel"
#   P/share/doc/tonewell     hosting.md, the hosting guide, and examples/: the
#                            C host it points at, with the CMake list that
#                            builds it against P
# The libraries live in the game folder, not in P/lib: the engine loads the
# backend from its own folder, and the folder is what a game ships.
#
# Included by the root list once every target exists (in the archive-tool
# build, before it returns).

set(game_dir ${CMAKE_INSTALL_BINDIR})

# The archive tool ships 32-bit on Windows: the 64-bit build's copy stays out
# of the folder, which takes the 32-bit build's.
if(NOT (WIN32 AND NOT TONEWELL_TOOLS_ONLY))
  install(TARGETS hdrpeek RUNTIME DESTINATION ${game_dir} COMPONENT game)
endif()
if(NOT TARGET tonewell)
  return()
endif()

install(TARGETS Drevhold orlath ZarvCommon
  RUNTIME DESTINATION ${game_dir} COMPONENT game
  LIBRARY DESTINATION ${game_dir} COMPONENT game
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
install(TARGETS tonewell
  RUNTIME DESTINATION ${game_dir} COMPONENT game
  LIBRARY DESTINATION ${game_dir} COMPONENT game
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
# The SDL3 the game was built against goes beside it, so that the folder
# runs on a machine that has none (libSDL3.so.0 on Linux, SDL3.dll).
install(IMPORTED_RUNTIME_ARTIFACTS SDL3::SDL3-shared
  RUNTIME DESTINATION ${game_dir} COMPONENT game
  LIBRARY DESTINATION ${game_dir} COMPONENT game)

# The player's README and the licences of what the folder bundles.
if(WIN32)
  set(GAME_FILE "Drevhold.exe")
  set(GAME_PROGRAM "Drevhold.exe")
  set(GAME_PLATFORM "64-bit Windows")
  set(GAME_LIBRARIES "orlath.dll, tonewell.dll, ZarvCommon.dll, SDL3.dll")
  set(GAME_TOOL "hdrpeek.exe (32-bit)")
  set(GAME_TOOL_USAGE "hdrpeek.exe FILE.pak")
  # A windowed program: it finds the console it was started from, or opens
  # one of its own, and output sent elsewhere stays there.
  set(GAME_CONSOLE "  Drevhold.exe
      started from the desktop, opens a console window: type console
      commands at its ] prompt (Tab completes names), \"quit\" ends; when
      the game ends with an error (no audio device, say) the window stays
      until a key is pressed, so that the reason can be read; started from
      a command prompt, prints there and reads what is typed (start /wait
      Drevhold.exe keeps the command prompt from reading too)

  Drevhold.exe +set snd_render demo.wav +exec demo.cfg > log.txt
      the demo's render, with the console's messages in log.txt")
else()
  set(GAME_FILE "Drevhold")
  set(GAME_PROGRAM "./Drevhold")
  set(GAME_PLATFORM "Linux (x86-64)")
  set(GAME_LIBRARIES "liborlath.so, libtonewell.so, libZarvCommon.so, libSDL3.so.0")
  set(GAME_TOOL "hdrpeek")
  set(GAME_TOOL_USAGE "./hdrpeek FILE.pak")
  set(GAME_CONSOLE "  ./Drevhold +set snd_driver dummy
      runs with the sound discarded; type console commands, \"quit\" ends")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${CMAKE_BINARY_DIR}/game-folder/README.txt
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/game-folder/README.txt DESTINATION ${game_dir} COMPONENT game)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/licenses DESTINATION ${game_dir} COMPONENT game)
# base/ is the demo's game directory, which the native build makes (demo/);
# the Windows folder takes the Linux build's copy.
if(TARGET demo_game)
  install(DIRECTORY ${TONEWELL_DEMO_DIR}/base DESTINATION ${game_dir} COMPONENT game)
endif()

# ---- for engine programmers ----
install(FILES ${PROJECT_SOURCE_DIR}/audio/api/sound_api.h
              ${PROJECT_SOURCE_DIR}/engine/include/engine_state.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tonewell COMPONENT devel)
install(FILES ${PROJECT_SOURCE_DIR}/docs/hosting.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT devel)
# The guide names examples/host.c beside itself, in the source tree as
# installed.
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/host.c
              ${PROJECT_SOURCE_DIR}/docs/examples/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT devel)

# The package config defines tonewell::tonewell itself, as the build tree
# does (audio/CMakeLists.txt): the include folder and the file to load, and
# no library to link.
include(CMakePackageConfigHelpers)
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tonewell)
set(CONFIG_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  set(CONFIG_BACKEND ${game_dir}/tonewell.dll)
else()
  set(CONFIG_BACKEND ${game_dir}/libtonewell.so)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tonewellConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/tonewellConfig.cmake
                              INSTALL_DESTINATION ${config_dir}
                              PATH_VARS CONFIG_INCLUDEDIR CONFIG_BACKEND)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tonewellConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tonewellConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tonewellConfigVersion.cmake
        DESTINATION ${config_dir} COMPONENT devel)

# The .pc file names its folders relative to itself, so the installed tree
# can be moved; "backend" is the file a host loads, and it gives no Libs.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PC_TO_PREFIX /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" PC_TO_PREFIX "${PC_TO_PREFIX}")
set(PC_BINDIR ${game_dir})
set(PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  set(PC_BACKEND tonewell.dll)
else()
  set(PC_BACKEND libtonewell.so)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tonewell.pc.in ${CMAKE_BINARY_DIR}/package/tonewell.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tonewell.pc DESTINATION ${pc_dir} COMPONENT devel)
