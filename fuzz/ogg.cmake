# The Ogg music fuzzer: mutated files opened from memory through
# OGG_PlayTrack and played to their end. Seeds are the encoded fixtures and
# every kept reproducer; CTest runs it for a bounded time.
#
# What it reaches: the player, the raw stream, our check and the decoder,
# and the output ring's description (rate) and clear.
set_source_files_properties(${PROJECT_SOURCE_DIR}/audio/streams/stb_vorbis.c PROPERTIES
  COMPILE_OPTIONS "${TONEWELL_DECODER_OPTIONS}")
tonewell_fuzzer(ogg LIBRARY ogg_fuzz_streams LINK m tonewell_samplerate SOURCES
  ${PROJECT_SOURCE_DIR}/audio/streams/music.cpp
  ${PROJECT_SOURCE_DIR}/audio/resample/converter.cpp
  ${PROJECT_SOURCE_DIR}/audio/streams/raw.cpp
  ${PROJECT_SOURCE_DIR}/audio/streams/ogg_check.cpp
  ${PROJECT_SOURCE_DIR}/audio/streams/stb_vorbis.c
  ${PROJECT_SOURCE_DIR}/audio/output/ring.cpp
  ${PROJECT_SOURCE_DIR}/audio/output/history.cpp
  ${PROJECT_SOURCE_DIR}/audio/state/state.cpp)
target_include_directories(ogg_fuzz_streams SYSTEM PUBLIC ${TONEWELL_STB_INCLUDE_DIR})
add_dependencies(ogg_fuzzer ogg_fixtures)

set(ogg_fuzz_work ${CMAKE_BINARY_DIR}/fuzz/ogg)
# The corpus the run grows lives in the build tree; the seed folders are
# only read. Findings are written beside it. A unit slower than
# FUZZ_SLOW_UNIT_SECONDS is a finding too: a file that holds the engine's
# thread that long is a freeze in a game. Inputs stay within 16 KB (the
# largest seed is 14.5 KB, played twice in 0.7 s here), so an honest track
# never comes near the bound; longer ones only add audio to decode.
add_test(NAME fuzz_ogg_run
  COMMAND ${CMAKE_COMMAND} -E env
          "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          $<TARGET_FILE:ogg_fuzzer> -max_total_time=${FUZZ_SECONDS}
          -timeout=${FUZZ_SLOW_UNIT_SECONDS} -report_slow_units=1
          -rss_limit_mb=4096 -max_len=16384 -print_final_stats=1
          -dict=${CMAKE_CURRENT_SOURCE_DIR}/ogg.dict
          -artifact_prefix=${ogg_fuzz_work}/artifacts/
          ${ogg_fuzz_work}/corpus ${CMAKE_BINARY_DIR}/fixtures/ogg ${PROJECT_SOURCE_DIR}/tests/fixtures/ogg)
set_tests_properties(fuzz_ogg_run PROPERTIES LABELS fuzz TIMEOUT 300
                     FIXTURES_REQUIRED ogg_fuzz_dirs)
add_test(NAME fuzz_ogg_dirs COMMAND ${CMAKE_COMMAND} -E make_directory ${ogg_fuzz_work}/corpus
                                    ${ogg_fuzz_work}/artifacts)
set_tests_properties(fuzz_ogg_dirs PROPERTIES FIXTURES_SETUP ogg_fuzz_dirs LABELS fuzz)
