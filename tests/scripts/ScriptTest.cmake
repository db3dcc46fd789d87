# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P ScriptTest.cmake
# Runs scripts/test in a tree of its own: scripts/deps installs nothing, and
# fuzz/run is a stand-in that prints progress and then passes or reports a
# finding. The tree has no CMakeLists.txt, so any build step breaks.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/scripts ${WORK_DIR}/fuzz)
file(COPY ${SOURCE_DIR}/scripts/test DESTINATION ${WORK_DIR}/scripts
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${WORK_DIR}/scripts/deps "#!/bin/sh\nexit 0\n")
file(WRITE ${WORK_DIR}/fuzz/run "#!/bin/sh
echo 'progress: fuzzing step 1'
echo 'progress: fuzzing step 2'
if [ \"$FAKE_FUZZ\" = finding ]; then
    echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow'
    echo 'SUMMARY: AddressSanitizer: heap-buffer-overflow Parse.cpp:10'
    echo 'fuzz/run: finding in build/fuzz/findings:' >&2
    exit 1
fi
echo 'Done 100 runs in 1 second(s)'
echo 'fuzz/run: no finding in 1s'
")
foreach(script scripts/deps fuzz/run)
  file(CHMOD ${WORK_DIR}/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

# STEPS, the fuzzer's outcome, the exit status, the closing line, a line the
# output must hold. (<sc> stands for the semicolon, a list separator here.)
set(cases
  "fuzz|pass|0|all: 0 tests passed, 0 failed<sc> 0 of 1 steps failed|fuzz/run: no finding in 1s"
  "fuzz|finding|1|all: 0 tests passed, 0 failed<sc> 1 of 1 steps failed (fuzz)|SUMMARY: AddressSanitizer: heap-buffer-overflow Parse.cpp:10"
  "asan|pass|1|all: 0 tests passed, 0 failed<sc> 1 of 1 steps failed (asan)|==== asan FAILED"
  "asan fuzz|finding|1|all: 0 tests passed, 0 failed<sc> 2 of 2 steps failed (asan fuzz)|==== fuzz FAILED")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 steps)
  list(GET fields 1 fuzz)
  list(GET fields 2 status)
  list(GET fields 3 closing)
  string(REPLACE "<sc>" ";" closing "${closing}")
  list(GET fields 4 expected)
  separate_arguments(steps)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env FAKE_FUZZ=${fuzz} ${WORK_DIR}/scripts/test ${steps}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(STRIP "${out}" stripped)
  string(REGEX REPLACE ".*\n" "" last "${stripped}")
  if(NOT result EQUAL status OR NOT last STREQUAL closing)
    message(FATAL_ERROR "scripts/test ${steps} (fuzzer: ${fuzz}): exit ${result}, last line '${last}'; "
                        "expected ${status} and '${closing}'\n${out}")
  endif()
  string(FIND "${out}" "${expected}" at)
  string(FIND "${out}" "progress: fuzzing" progress)
  if(at EQUAL -1 OR NOT progress EQUAL -1)
    message(FATAL_ERROR "scripts/test ${steps} (fuzzer: ${fuzz}): the output lacks '${expected}' "
                        "or shows the fuzzer's progress\n${out}")
  endif()
endforeach()
file(READ ${WORK_DIR}/build/fuzz/fuzz.log fuzzlog)
if(NOT fuzzlog MATCHES "progress: fuzzing step 2")
  message(FATAL_ERROR "the fuzzer's progress is not in build/fuzz/fuzz.log:\n${fuzzlog}")
endif()
