# The SDL3 the build links carries our patches: the setup step records each
# patch's hash in the stamp of the prefix it built from the patched source,
# so a stamp without the current patch means a library built without it.
# Included by tests/CMakeLists.txt it registers the test; run with -P it
# checks (SDL3_DIR and PATCH given on the command line).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  get_filename_component(prefix "${SDL3_DIR}/../../.." ABSOLUTE)
  if(NOT EXISTS "${prefix}/.stamp")
    message(FATAL_ERROR "SDL3 at ${prefix} has no setup stamp: not the setup step's build")
  endif()
  file(SHA256 "${PATCH}" hash)
  get_filename_component(name "${PATCH}" NAME)
  file(STRINGS "${prefix}/.stamp" lines)
  if(NOT "patch ${name} ${hash}" IN_LIST lines)
    message(FATAL_ERROR "SDL3 at ${prefix} was not built with ${name} as it is now")
  endif()
  return()
endif()

# Only the setup step's own Linux build is patched; a system SDL3 is the
# system's affair.
get_filename_component(tonewell_sdl3_prefix "${SDL3_DIR}/../../.." ABSOLUTE)
if(NOT CMAKE_CROSSCOMPILING AND EXISTS "${tonewell_sdl3_prefix}/.stamp")
  file(GLOB tonewell_sdl_patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/patches/*.patch)
  foreach(patch ${tonewell_sdl_patches})
    get_filename_component(patch_name "${patch}" NAME_WE)
    add_test(NAME SdlBuild.PatchIsBuiltIn.${patch_name}
             COMMAND ${CMAKE_COMMAND} -DSDL3_DIR=${SDL3_DIR} -DPATCH=${patch}
                     -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(SdlBuild.PatchIsBuiltIn.${patch_name} PROPERTIES LABELS unit)
  endforeach()
endif()
