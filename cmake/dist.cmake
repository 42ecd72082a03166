# Writes the two game-folder archives from finished builds (make dist):
#   <OUT_DIR>/Drevhold-<version>-linux-x86_64.tar.gz   from LINUX_BUILD
#   <OUT_DIR>/Drevhold-<version>-windows-x64.zip       from WIN64_BUILD, with
#                                                      the archive tool from WIN32_BUILD
# Each folder holds the files that game_files.txt beside this script lists,
# taken from what `cmake --install --component game` puts in P/bin, stripped.
# base/ is made by the Linux build only (its generator runs on the build
# machine); the Windows folder gets the same files.
#
#   cmake -DLINUX_BUILD=build/dev -DWIN64_BUILD=build/mingw64
#         -DWIN32_BUILD=build/mingw32 -DOUT_DIR=build/dist -P cmake/dist.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var LINUX_BUILD WIN64_BUILD WIN32_BUILD OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dist: ${var} not given")
  endif()
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()

file(STRINGS ${LINUX_BUILD}/CMakeCache.txt version_line REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE "^[^=]*=" "" version "${version_line}")
if(version STREQUAL "")
  message(FATAL_ERROR "dist: no project version in ${LINUX_BUILD}/CMakeCache.txt")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " what "${ARGN}")
    message(FATAL_ERROR "dist: ${what} failed:\n${out}")
  endif()
endfunction()

# install_game(<build> <stage prefix>)
function(install_game build prefix)
  run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix} --component game --strip)
endfunction()

# --strip leaves SDL3 as it was built; its copy is stripped with the strip
# program of the build that bundled it (the cross one for Windows).
function(strip_sdl3 build prefix)
  file(STRINGS ${build}/CMakeCache.txt strip_line REGEX "^CMAKE_STRIP:")
  string(REGEX REPLACE "^[^=]*=" "" strip "${strip_line}")
  file(GLOB sdl3 ${prefix}/bin/libSDL3.so.*.*.* ${prefix}/bin/SDL3.dll)
  if(strip AND sdl3)
    run(${strip} --strip-unneeded ${sdl3})
  endif()
endfunction()

# The files of one platform's folder, as game_files.txt declares them.
function(declared_files platform out)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/game_files.txt lines REGEX "^[a-z]")
  set(files "")
  foreach(line ${lines})
    if(NOT line MATCHES "^(linux|windows|both)[ \t]+([^ \t]+)$")
      message(FATAL_ERROR "dist: game_files.txt: cannot read \"${line}\"")
    endif()
    if(CMAKE_MATCH_1 STREQUAL platform OR CMAKE_MATCH_1 STREQUAL "both")
      list(APPEND files ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# make_folder(<platform> <installed folder> <game folder>): the game folder
# gets the declared files from what the install laid out, and nothing else.
# Whatever else lay there (a file someone dropped into the build's game
# directory, a new install rule not yet declared) is named and left out.
function(make_folder platform installed folder)
  declared_files(${platform} files)
  foreach(name ${files})
    if(NOT EXISTS ${installed}/${name} AND NOT IS_SYMLINK ${installed}/${name})
      message(FATAL_ERROR "dist: ${name} is declared in game_files.txt but was not installed")
    endif()
    get_filename_component(dir ${folder}/${name} DIRECTORY)
    # COPY keeps a symbolic link a link.
    file(COPY ${installed}/${name} DESTINATION ${dir})
  endforeach()
  file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${installed} ${installed}/*)
  foreach(name ${present})
    if(NOT name IN_LIST files)
      message(WARNING "dist: left ${name} out of the ${platform} folder: not in game_files.txt")
    endif()
  endforeach()
endfunction()

set(stage ${OUT_DIR}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})

set(linux_name Drevhold-${version}-linux-x86_64)
install_game(${LINUX_BUILD} ${stage}/linux)
strip_sdl3(${LINUX_BUILD} ${stage}/linux)
if(NOT EXISTS ${stage}/linux/bin/base/demo.cfg)
  message(FATAL_ERROR "dist: ${LINUX_BUILD} made no base/ (the demo_game target makes it)")
endif()
make_folder(linux ${stage}/linux/bin ${stage}/${linux_name})

set(windows_name Drevhold-${version}-windows-x64)
install_game(${WIN64_BUILD} ${stage}/windows)
strip_sdl3(${WIN64_BUILD} ${stage}/windows)
install_game(${WIN32_BUILD} ${stage}/windows)
file(COPY ${stage}/linux/bin/base DESTINATION ${stage}/windows/bin)
make_folder(windows ${stage}/windows/bin ${stage}/${windows_name})

# Archives of earlier versions go, so that the folder holds one of each.
file(GLOB earlier ${OUT_DIR}/Drevhold-*.tar.gz ${OUT_DIR}/Drevhold-*.zip)
if(earlier)
  file(REMOVE ${earlier})
endif()
set(archives ${OUT_DIR}/${linux_name}.tar.gz ${OUT_DIR}/${windows_name}.zip)
# Fixed times keep two archives of the same builds alike.
run(${CMAKE_COMMAND} -E chdir ${stage}
    ${CMAKE_COMMAND} -E tar czf ${OUT_DIR}/${linux_name}.tar.gz "--mtime=2000-01-01 00:00:00 UTC"
    ${linux_name})
run(${CMAKE_COMMAND} -E chdir ${stage}
    ${CMAKE_COMMAND} -E tar cf ${OUT_DIR}/${windows_name}.zip --format=zip
    "--mtime=2000-01-01 00:00:00 UTC" ${windows_name})
file(REMOVE_RECURSE ${stage})

foreach(archive ${archives})
  file(SIZE ${archive} size)
  math(EXPR kib "(${size} + 1023) / 1024")
  message(STATUS "dist: ${archive} (${kib} KiB)")
endforeach()
