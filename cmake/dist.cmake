# Writes the two game-folder archives from finished builds (make dist):
#   <OUT_DIR>/Drevhold-<version>-linux-x86_64.tar.gz   from LINUX_BUILD
#   <OUT_DIR>/Drevhold-<version>-windows-x64.zip       from WIN64_BUILD, with
#                                                      the archive tool from WIN32_BUILD
# Each folder is what `cmake --install --component game` puts in P/bin,
# stripped. base/ is made by the Linux build only (its generator runs on the
# build machine); the Windows folder gets the same files.
#
#   cmake -DLINUX_BUILD=build/dev -DWIN64_BUILD=build/mingw64
#         -DWIN32_BUILD=build/mingw32 -DOUT_DIR=build/dist -P cmake/dist.cmake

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

set(stage ${OUT_DIR}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})

set(linux_name Drevhold-${version}-linux-x86_64)
install_game(${LINUX_BUILD} ${stage}/linux)
strip_sdl3(${LINUX_BUILD} ${stage}/linux)
file(RENAME ${stage}/linux/bin ${stage}/${linux_name})
if(NOT EXISTS ${stage}/${linux_name}/base/demo.cfg)
  message(FATAL_ERROR "dist: ${LINUX_BUILD} made no base/ (the demo_game target makes it)")
endif()

set(windows_name Drevhold-${version}-windows-x64)
install_game(${WIN64_BUILD} ${stage}/windows)
strip_sdl3(${WIN64_BUILD} ${stage}/windows)
install_game(${WIN32_BUILD} ${stage}/windows)
file(RENAME ${stage}/windows/bin ${stage}/${windows_name})
file(COPY ${stage}/${linux_name}/base DESTINATION ${stage}/${windows_name})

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
