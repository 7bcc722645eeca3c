# Test helpers: one GoogleTest executable per folder's tests/, discovered by CTest.
include_guard(GLOBAL)

if(NVR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Test builds (NVR_COMPACT_BUILD): every test program reuses the shared precompiled header of
# GoogleTest and the standard library (NvrPrecompiledHeaders.cmake), and the files of one
# program compile together as a few unity sources, which parse and instantiate once what
# the files have in common. Other builds compile each file on its own.
include(NvrPrecompiledHeaders)

# The registration of a GROUP_SUITES program: a test include file that ctest runs, which lists
# the program's cases again whenever the program or the cost list is newer than its last list.
function(nvr_add_gtest_groups name prefix labels lock)
  set(props "")
  if(labels)
    string(APPEND props " LABELS [==[${labels}]==]")
  endif()
  if(lock)
    string(APPEND props " RESOURCE_LOCK [==[${lock}]==]")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(ctest_file "${dir}/${name}_groups.cmake")
  set(include_file "${dir}/${name}_groups_include.cmake")
  set(script "${NVR_GTEST_GROUPS_SCRIPT}")
  set(costs "${PROJECT_SOURCE_DIR}/scripts/test-costs.txt")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  if(NOT EXISTS [==[${ctest_file}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${costs}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${script}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})
    set(EXECUTABLE [==[$<TARGET_FILE:${name}>]==])
    set(WORKING_DIR [==[${dir}]==])
    set(PREFIX [==[${prefix}]==])
    set(PROPERTIES [====[${props}]====])
    set(COSTS [==[${costs}]==])
    set(CTEST_FILE [==[${ctest_file}]==])
    include([==[${script}]==])
  endif()
  include([==[${ctest_file}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
set(NVR_GTEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/NvrGtestGroups.cmake")

# nvr_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [TEST_PREFIX <prefix>] [RESOURCE_LOCK <resource>] [PCH <target>] [GROUP_SUITES])
# TEST_PREFIX goes before every discovered test name ("taljpeg4." selects them with ctest -R).
# RESOURCE_LOCK keeps the program's tests from running beside any other test that names the
# same resource (a machine-wide thing they cannot each have their own of).
# PCH reuses another target's precompiled header (the Qt programs': platform_qt_test_pch) in
# place of the test builds' shared one; it must be compiled with NVR_TEST_COMPILE_OPTIONS too.
# GROUP_SUITES registers one ctest test per test suite ("<program>.<Suite>.*") in place of one per
# case, for a program of many short cases whose start-up costs more than the cases: the cases
# named in scripts/test-costs.txt keep tests of their own (cmake/NvrGtestGroups.cmake).
function(nvr_add_gtest name)
  if(NOT NVR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GROUP_SUITES" "TEST_PREFIX;RESOURCE_LOCK;PCH" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing GTest::gtest GTest::gmock GTest::gtest_main)
  # Sanitizer builds: the program's own sources without the checks, its libraries with them.
  target_compile_options(${name} PRIVATE ${NVR_TEST_COMPILE_OPTIONS})
  if(ARG_PCH)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH})
  elseif(NVR_COMPACT_BUILD)
    target_precompile_headers(${name} REUSE_FROM nvr_test_pch)
  endif()
  if(NVR_COMPACT_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    # A unity source includes the test files, so GCC takes their fixtures in anonymous
    # namespaces for a header's and warns of every test derived from one: not so here.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(ARG_GROUP_SUITES)
    nvr_add_gtest_groups(${name} "${ARG_TEST_PREFIX}" "${ARG_LABELS}" "${ARG_RESOURCE_LOCK}")
    return()
  endif()
  set(props "")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(props)
    list(PREPEND props PROPERTIES)
  endif()
  set(prefix "")
  if(ARG_TEST_PREFIX)
    set(prefix TEST_PREFIX "${ARG_TEST_PREFIX}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${prefix}
    ${props})
endfunction()

# The per-suite registration itself, on a small program of skipped, failing and long cases.
if(NVR_BUILD_TESTS)
  add_executable(nvr_gtest_groups_fixture ${CMAKE_CURRENT_LIST_DIR}/tests/groups_fixture.cpp)
  target_link_libraries(nvr_gtest_groups_fixture PRIVATE GTest::gtest GTest::gtest_main)
  add_test(NAME nvr_gtest_groups
    COMMAND ${CMAKE_COMMAND} -DFIXTURE=$<TARGET_FILE:nvr_gtest_groups_fixture>
            -DSCRIPT=${NVR_GTEST_GROUPS_SCRIPT} -DWORKDIR=${CMAKE_BINARY_DIR}/gtest-groups-test
            -P ${CMAKE_CURRENT_LIST_DIR}/tests/groups_test.cmake)
endif()
