# Run after a test program is built: lists its tests and writes the CTest
# file that runs each test suite in a process of its own (each test, with
# PER_TEST), so that a suite's process-wide state never meets another's while
# the sanitizers' start-up is paid once per suite rather than once per test.
# Inputs: PROGRAM, NAME, OUTPUT, TIMEOUT, COST, PER_TEST (ON/OFF).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT PER_TEST)
      set(test "${NAME}/${suite}")
      string(APPEND script "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
                           "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT} COST ${COST} LABELS ${NAME})\n")
    endif()
  elseif(PER_TEST AND suite AND line MATCHES "^  ([^ ]+)$")
    set(test "${NAME}/${suite}.${CMAKE_MATCH_1}")
    string(APPEND script "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.${CMAKE_MATCH_1}]==])\n"
                         "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT} COST ${COST} LABELS ${NAME})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
