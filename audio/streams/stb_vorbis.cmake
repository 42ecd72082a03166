# The decoder's translation unit (stb_vorbis.c) and the header it is built
# from. The header comes from the system's stb package; a copy of it in the
# build tree is what every target includes, so that a cross build, which
# must not search the host's /usr/include, finds the same file.
find_file(TONEWELL_STB_VORBIS_HEADER stb/stb_vorbis.h
          PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TONEWELL_STB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/stb-include CACHE INTERNAL "The decoder header's copy")
configure_file(${TONEWELL_STB_VORBIS_HEADER} ${TONEWELL_STB_INCLUDE_DIR}/stb/stb_vorbis.h COPYONLY)
target_include_directories(tonewell_objects SYSTEM PUBLIC ${TONEWELL_STB_INCLUDE_DIR})

# The decoder is third-party code: its warnings are not ours to fix, and it
# is known to trip these undefined-behaviour checks on crafted input (shifts
# of negative values when it reads past a packet, signed and float-to-int
# overflow). AddressSanitizer stays on for it, as for everything else.
# Kept in the cache so that targets elsewhere that build this source (the
# fuzzer's) build it the same way.
set(decoder_options -w)
if(CMAKE_C_COMPILER_ID MATCHES "Clang|GNU")
  list(APPEND decoder_options -fno-sanitize=shift,signed-integer-overflow,float-cast-overflow)
endif()
set(TONEWELL_DECODER_OPTIONS "${decoder_options}" CACHE INTERNAL "Build options of the decoder TU")
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/streams/stb_vorbis.c PROPERTIES COMPILE_OPTIONS "${TONEWELL_DECODER_OPTIONS}")

# The same decoder, built the same way (the source's options above apply),
# for tests that must decode a track
# exactly as the backend does without linking the backend itself.
if(TONEWELL_TESTS)
  add_library(tonewell_vorbis_reference STATIC ${CMAKE_CURRENT_SOURCE_DIR}/streams/stb_vorbis.c)
  target_include_directories(tonewell_vorbis_reference SYSTEM PUBLIC ${TONEWELL_STB_INCLUDE_DIR}
                             PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT WIN32)
    target_link_libraries(tonewell_vorbis_reference PUBLIC m)
  endif()
endif()
