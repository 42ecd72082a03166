# make test's stage driver (scripts/test.sh) against stages whose results
# are known: a green one, one with failing tests among passing ones, one that
# fails before any test runs, and a green one after them. The failing tests'
# output is shown and the passing ones' is not, every stage runs, and the run
# fails at the end naming the red ones. Included by tests/CMakeLists.txt it
# registers the test; run with -P it checks (SOURCE_DIR and WORK given).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  file(REMOVE_RECURSE "${WORK}")
  # The driver keeps its logs under build/ beside its own folder: a copy of
  # it in the work folder keeps them out of the source tree.
  file(COPY "${SOURCE_DIR}/scripts/test.sh" DESTINATION "${WORK}/scripts")

  # A CTest project with two failing tests among passing ones; one failing
  # test's output is longer than the driver shows of it.
  file(WRITE "${WORK}/stage/CMakeLists.txt" [[
cmake_minimum_required(VERSION 3.25)
project(stage NONE)
enable_testing()
add_test(NAME Good.One COMMAND sh -c "echo output of a passing test")
add_test(NAME Bad.One COMMAND sh -c "echo first line of Bad.One; echo last line of Bad.One; exit 1")
add_test(NAME Good.Two COMMAND sh -c "echo output of a passing test")
add_test(NAME Bad.Long COMMAND sh -c "echo start of Bad.Long; seq 1 400; exit 1")
add_test(NAME Skipped.One COMMAND sh -c "echo output of a skipped test; exit 77")
set_tests_properties(Skipped.One PROPERTIES SKIP_RETURN_CODE 77)
]])
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}/stage" -B "${WORK}/stage/build"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the stage project did not configure")
  endif()
  # Stands in for make: each target is one kind of stage.
  file(WRITE "${WORK}/make" "#!/bin/sh
shift  # --no-print-directory
case \"$1\" in
  test-green) ctest --test-dir '${WORK}/stage/build' -R Good --output-on-failure ;;
  test-red) ctest --test-dir '${WORK}/stage/build' -j 2 --output-on-failure ;;
  test-broken) echo compiling; echo 'error: the build broke'; exit 2 ;;
  test-after) echo fine ;;
esac
")
  file(CHMOD "${WORK}/make" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

  execute_process(COMMAND env "MAKE=${WORK}/make" "${WORK}/scripts/test.sh"
                          test-green test-red test-broken test-after
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(problems "")
  if(rc EQUAL 0)
    string(APPEND problems "exited 0 with red stages\n")
  endif()
  foreach(want
      "test: green    ok \\([0-9]+s\\), 2 tests\n"
      "test: red      FAILED \\([0-9]+s\\), the whole log: build/test-red.log\n"
      "first line of Bad.One\nlast line of Bad.One\n"
      "start of Bad.Long\n1\n2\n"
      "\n299\n  \\.\\.\\. [0-9]+ more lines of this test in build/test-red.log\n"
      "Bad.One \\(Failed\\)"
      "test: broken   FAILED \\([0-9]+s\\), the whole log: build/test-broken.log\ncompiling\nerror: the build broke\n"
      "test: after    ok \\([0-9]+s\\)\n"
      "test: red stages: red broken ")
    if(NOT out MATCHES "${want}")
      string(APPEND problems "no match for \"${want}\"\n")
    endif()
  endforeach()
  foreach(unwanted "output of a passing test" "output of a skipped test" "\n300\n")
    string(FIND "${out}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      string(APPEND problems "shows \"${unwanted}\"\n")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "${problems}the driver printed (exit ${rc}):\n${out}")
  endif()
  file(REMOVE_RECURSE "${WORK}")
  return()
endif()

add_test(NAME TestStages.EveryStageRunsAndTheRedOnesShowTheirFailures
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/test_stages_work
                 -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(TestStages.EveryStageRunsAndTheRedOnesShowTheirFailures
                     PROPERTIES LABELS unit)
