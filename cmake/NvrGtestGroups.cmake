# Run by ctest (a test include file of nvr_add_gtest ... GROUP_SUITES): lists a GoogleTest
# program's cases and registers one ctest test per test suite, "<program>.<Suite>.*" (or
# "<prefix><Suite>.*" with a TEST_PREFIX; a suite of one case keeps the case's own name), so
# that a program of many short cases starts once per suite and not once per case. A case
# named in the cost list (scripts/test-costs.txt: the long ones) keeps a test of its own,
# so that a parallel run still starts it first and balances. A group's failing case is named
# by GoogleTest's "[  FAILED  ]" lines, which ctest shows with --output-on-failure.
#
# Expects: EXECUTABLE, WORKING_DIR, PREFIX, PROPERTIES (a list of property/value pairs),
# COSTS (the cost list), CTEST_FILE (where the registrations go, written again only when
# the program or the cost list is newer than it).
cmake_minimum_required(VERSION 3.20)

set(group_prefix "${PREFIX}")
if(group_prefix STREQUAL "")
  get_filename_component(group_prefix "${EXECUTABLE}" NAME)
  string(APPEND group_prefix ".")
endif()

set(long_cases "")
if(EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" cost_lines REGEX "^[^#]")
  foreach(line IN LISTS cost_lines)
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND long_cases "${name}")
  endforeach()
endif()

execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${output}")
endif()

# A group is skipped when every case in it was skipped: GoogleTest then ends its output with
# "0 tests" passed and the list of skipped ones, and a failed case would add its own list
# after them. A group with some cases run and some skipped passes.
set(group_skip "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
set(suite "")
set(suite_cases "")

function(nvr_quote out value)
  set(eq "=")
  while(value MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

# Adds to `script` the registrations of the suite in `suite` with the cases `suite_cases`.
macro(nvr_flush_suite)
  if(NOT suite STREQUAL "")
    set(grouped "")
    set(alone "")
    foreach(case IN LISTS suite_cases)
      if("${PREFIX}${suite}.${case}" IN_LIST long_cases)
        list(APPEND alone "${case}")
      else()
        list(APPEND grouped "${case}")
      endif()
    endforeach()
    foreach(case IN LISTS alone)
      nvr_quote(q_name "${PREFIX}${suite}.${case}")
      nvr_quote(q_filter "--gtest_filter=${suite}.${case}")
      string(APPEND script "add_test(${q_name} [==[${EXECUTABLE}]==] ${q_filter})\n")
      string(APPEND script "set_tests_properties(${q_name} PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
                           "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${PROPERTIES})\n")
    endforeach()
    list(LENGTH grouped n_grouped)
    if(n_grouped GREATER 0)
      set(filter "${suite}.*")
      if(alone)
        list(TRANSFORM alone PREPEND "${suite}.")
        string(REPLACE ";" ":" negative "${alone}")
        string(APPEND filter "-${negative}")
      endif()
      if(n_grouped EQUAL 1)
        # One case: the test keeps the case's own name.
        nvr_quote(q_name "${PREFIX}${suite}.${grouped}")
      else()
        # Suites of one name in two programs: the group is named by its program too.
        nvr_quote(q_name "${group_prefix}${suite}.*")
      endif()
      nvr_quote(q_filter "--gtest_filter=${filter}")
      nvr_quote(q_skip "${group_skip}")
      string(APPEND script "add_test(${q_name} [==[${EXECUTABLE}]==] ${q_filter})\n")
      string(APPEND script "set_tests_properties(${q_name} PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
                           "SKIP_REGULAR_EXPRESSION ${q_skip} ${PROPERTIES})\n")
    endif()
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    nvr_flush_suite()
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    set(suite_cases "")
  else()
    string(STRIP "${line}" case)
    string(REGEX REPLACE " +#.*" "" case "${case}")
    # Disabled cases stay out, as a run of the whole program leaves them out.
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      list(APPEND suite_cases "${case}")
    endif()
  endif()
endforeach()
nvr_flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")
