# Run by CTest before the tests (included from a program's <t>_suites_include.cmake):
# lists the program's GoogleTest cases and writes one CTest test per test suite
# into SUITES_FILE, whenever the program is newer than that file.
#
# A suite is one process: starting a test program costs more than most of its
# tests (its shared libraries, the interpreter and toolkit it boots), and
# a cold two-core run spent most of its test time starting processes.
# Every case still runs; a suite fails when any of its cases fails, and its
# output names the case.
#
# Variables: TEST_EXECUTABLE, TEST_EXECUTOR (a list, may be empty),
# WORKING_DIRECTORY, SUITES_FILE, PROPERTIES (a list of name;value pairs),
# CASE_PROCESSES (suites whose cases each keep a test and a process).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(command ${TEST_EXECUTOR} ${TEST_EXECUTABLE} --gtest_list_tests)
execute_process(COMMAND ${command}
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# The listing: "Suite." (with "  # TypeParam = ..." after typed suites), then
# "  Case" lines (with "  # GetParam() = ..." after parameterised ones).
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(cases_${suite} 0)
    set(names_${suite})
    list(APPEND suites "${suite}")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    # A suite whose cases are all disabled is no test; disabled cases of a
    # suite stay out of its run, as they did when each case was a test.
    set(case_name "${CMAKE_MATCH_1}")
    if(NOT case_name MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
      list(APPEND names_${suite} "${case_name}")
    endif()
  endif()
endforeach()

set(out "")
foreach(suite IN LISTS suites)
  if(cases_${suite} EQUAL 0)
    continue()
  endif()
  set(args "")
  foreach(word IN LISTS TEST_EXECUTOR)
    string(APPEND args " [==[${word}]==]")
  endforeach()
  # The tests of this suite: the suite, or each of its cases.
  set(tests "${suite}")
  set(filters "${suite}.*")
  set(count ${cases_${suite}})
  # A parameterised suite ("Values/Suite") goes by its own name.
  string(REGEX REPLACE "^.*/" "" own_name "${suite}")
  if(own_name IN_LIST CASE_PROCESSES)
    set(tests "")
    set(filters "")
    foreach(name IN LISTS names_${suite})
      list(APPEND tests "${suite}.${name}")
      list(APPEND filters "${suite}.${name}")
    endforeach()
    set(count 1)
  endif()
  foreach(test filter IN ZIP_LISTS tests filters)
    string(APPEND out "add_test([==[${test}]==]${args} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
    string(APPEND out "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
    # A case that skips is reported as skipped when it runs alone. A suite is
    # not: CTest's skip pattern wins over a failing exit, and no pattern can
    # tell "all skipped" from "one skipped, another failed".
    if(count EQUAL 1 AND NOT tests STREQUAL suite)
      string(APPEND out " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    set(name "")
    foreach(item IN LISTS PROPERTIES)
      if(name STREQUAL "")
        set(name "${item}")
      else()
        if(name STREQUAL "TIMEOUT")
          # The time a case may take, for each of the test's cases, up to half an hour.
          math(EXPR item "${item} * ${count}")
          if(item GREATER 1800)
            set(item 1800)
          endif()
        endif()
        if(name STREQUAL "COST")
          # The cost of a case, for each of the test's cases.
          math(EXPR item "${item} * ${count}")
        endif()
        string(APPEND out " ${name} [==[${item}]==]")
        set(name "")
      endif()
    endforeach()
    string(APPEND out ")\n")
  endforeach()
endforeach()
file(WRITE "${SUITES_FILE}" "${out}")

cmake_policy(POP)
