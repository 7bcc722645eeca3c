# The per-suite registration (NvrGtestGroups.cmake) on groups_fixture: registers its tests in
# a folder of their own, runs them with ctest and checks what ctest made of each group, that
# a failed case is named in the output, and that every case that is not disabled ran once.
# cmake -DFIXTURE=<program> -DSCRIPT=<NvrGtestGroups.cmake> -DWORKDIR=<folder> -P groups_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(WRITE "${WORKDIR}/costs.txt" "# <name> <seconds>\nLone.Long 40\n")

set(EXECUTABLE "${FIXTURE}")
set(WORKING_DIR "${WORKDIR}")
set(PREFIX "")
set(PROPERTIES " LABELS [==[groups]==]")
set(COSTS "${WORKDIR}/costs.txt")
set(CTEST_FILE "${WORKDIR}/CTestTestfile.cmake")
include("${SCRIPT}")

set(ENV{NVR_GROUPS_FIXTURE_FAIL} 1)
# As CI runs them, and once more with every test's whole output to count the cases run.
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --output-on-failure
  WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
string(APPEND out "${err}")
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -V
  WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE all ERROR_VARIABLE err)
string(APPEND all "${err}")

set(failures "")
function(expect_match what text re)
  if(NOT text MATCHES "${re}")
    set(failures ${failures} "${what}" PARENT_SCOPE)
  endif()
endfunction()

get_filename_component(program "${FIXTURE}" NAME)
if(result EQUAL 0)
  list(APPEND failures "ctest passed a run with a failed case")
endif()
expect_match("six tests" "${out}" "tests failed out of 6")
foreach(entry IN ITEMS
    "${program}.AllSkip.*|Skipped"
    "${program}.Mixed.*|Passed"
    "${program}.Broken.*|Failed"
    "${program}.Lone.*|Passed"
    "Lone.Long|Passed"
    "Single.Only|Passed")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 status)
  string(REGEX REPLACE "([.*+?])" "\\\\\\1" name_re "${name}")
  if(status STREQUAL "Passed")
    set(status_re " +Passed")
  else()
    set(status_re "\\*\\*\\*${status}")
  endif()
  expect_match("${name} ${status}" "${out}" "Test +#[0-9]+: ${name_re} \\.*${status_re}")
endforeach()
expect_match("the failed case named" "${out}" "\\[  FAILED  \\] Broken\\.Fails")
expect_match("the failure's message shown" "${out}" "the case that fails")
if(all MATCHES "a disabled case ran")
  list(APPEND failures "a disabled case ran")
endif()
# Every case that is not disabled ran exactly once, in one test or another.
foreach(case IN ITEMS AllSkip.First AllSkip.Second Mixed.Runs Mixed.Skips Broken.Skips Broken.Fails
                      Lone.Long Lone.Short Lone.Other Single.Only)
  string(REGEX MATCHALL "\\[ RUN      \\] ${case}\n" runs "${all}")
  list(LENGTH runs n)
  if(NOT n EQUAL 1)
    list(APPEND failures "${case} ran ${n} times")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "Per-suite registration:\n  ${failures}\nctest said:\n${out}")
endif()
message(STATUS "Per-suite registration: every group as expected")
