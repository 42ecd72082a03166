# The environment the tests of this build run in: the sanitizers' options
# and, under ThreadSanitizer, its suppressions and the stretch of the tests'
# waits. It is set on the tests themselves (the ENVIRONMENT test property),
# so that one test gives the same verdict however CTest is started: through
# the presets, as `ctest --test-dir build/<preset> -R NAME`, or by an IDE.
# The programs a test starts (the launcher, the sound servers' clients)
# inherit it.
set(TONEWELL_TEST_ENVIRONMENT "")
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  # allocator_may_return_null: the tests that make an allocation fail on
  # purpose see a null, as a host's allocator gives, rather than a report.
  # The leak suppressions are compiled into the programs that need them;
  # the table of those used would end the output of every test that hit one.
  list(APPEND TONEWELL_TEST_ENVIRONMENT
       "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1"
       "LSAN_OPTIONS=print_suppressions=0")
endif()
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
  list(APPEND TONEWELL_TEST_ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*thread")
  # The sanitizer slows every thread about four times over; only waits
  # stretch by this, never an expected value (tests/support/time_scale.h).
  list(APPEND TONEWELL_TEST_ENVIRONMENT
       "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
       "TONEWELL_TEST_TIME_SCALE=4")
endif()

# Gives every test that add_test made in the calling directory so far the
# environment above. Call it once the directory's tests are added.
function(tonewell_set_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests AND TONEWELL_TEST_ENVIRONMENT)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT ${TONEWELL_TEST_ENVIRONMENT})
  endif()
endfunction()

# Sets the labels and the environment above on the tests that
# gtest_discover_tests found into the list variable list_var. The discovery
# (CMake 3.25) flattens a list given in its PROPERTIES, so a second label or
# a second variable cannot go there: a file that CTest includes after the
# discovery's own sets them, once the tests and their list exist.
function(tonewell_discovered_test_properties list_var labels)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${list_var}_properties.cmake")
  set(properties "LABELS \"${labels}\"")
  if(TONEWELL_TEST_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT \"${TONEWELL_TEST_ENVIRONMENT}\"")
  endif()
  file(WRITE "${file}"
       "if(${list_var})\n"
       "  set_tests_properties(\${${list_var}} PROPERTIES ${properties})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
