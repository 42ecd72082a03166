# WAV loader fuzzer: arbitrary bytes through S_LoadSound with the fake
# engine's file system. What it reaches: the loader's module and the state
# it reads, the output's description (rate) among it.
tonewell_fuzzer(wav LIBRARY wav_fuzz_samples LINK ZarvCommon tonewell_samplerate SOURCES
  ${PROJECT_SOURCE_DIR}/audio/samples/wav.cpp
  ${PROJECT_SOURCE_DIR}/audio/resample/converter.cpp
  ${PROJECT_SOURCE_DIR}/audio/samples/cache.cpp
  ${PROJECT_SOURCE_DIR}/audio/output/ring.cpp
  ${PROJECT_SOURCE_DIR}/audio/output/history.cpp
  ${PROJECT_SOURCE_DIR}/audio/state/state.cpp)

# Seed corpus from the fixture writer.
add_executable(wav_seeds ${CMAKE_CURRENT_LIST_DIR}/wav_seeds.cpp)
target_link_libraries(wav_seeds PRIVATE wav_writer)

set(WAV_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz/wav)
file(MAKE_DIRECTORY ${WAV_FUZZ_DIR}/seeds ${WAV_FUZZ_DIR}/corpus ${WAV_FUZZ_DIR}/artifacts)

# Inputs that once crashed the fuzzer stay in its corpus.
set(WAV_REGRESSION_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures/wav)
set(WAV_CORPORA ${WAV_FUZZ_DIR}/corpus ${WAV_FUZZ_DIR}/seeds)
if(EXISTS ${WAV_REGRESSION_DIR})
  list(APPEND WAV_CORPORA ${WAV_REGRESSION_DIR})
endif()

if(TONEWELL_TESTS)
  add_test(NAME fuzz_wav_seeds COMMAND wav_seeds ${WAV_FUZZ_DIR}/seeds)
  set_tests_properties(fuzz_wav_seeds PROPERTIES FIXTURES_SETUP wav_fuzz_seeds LABELS fuzz)

  # A bounded run: any crash, sanitizer report, leak, slow unit (-timeout,
  # FUZZ_SLOW_UNIT_SECONDS) or memory blow-up (-rss_limit_mb,
  # -malloc_limit_mb) ends it with a nonzero status and leaves the input
  # under the build folder's artifacts.
  add_test(NAME fuzz_wav_run
           COMMAND wav_fuzzer -max_total_time=${FUZZ_SECONDS} -timeout=${FUZZ_SLOW_UNIT_SECONDS}
                   -report_slow_units=1 -rss_limit_mb=2048
                   -malloc_limit_mb=512 -max_len=4096 -print_final_stats=1
                   -artifact_prefix=${WAV_FUZZ_DIR}/artifacts/ ${WAV_CORPORA})
  set_tests_properties(fuzz_wav_run PROPERTIES FIXTURES_REQUIRED wav_fuzz_seeds LABELS fuzz
                       TIMEOUT 240)
endif()
