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

# nvr_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [TEST_PREFIX <prefix>] [RESOURCE_LOCK <resource>] [PCH <target>])
# TEST_PREFIX goes before every discovered test name ("taljpeg4." selects them with ctest -R).
# RESOURCE_LOCK keeps the program's tests from running beside any other test that names the
# same resource (a machine-wide thing they cannot each have their own of).
# PCH reuses another target's precompiled header (the Qt programs': platform_qt_test_pch) in
# place of the test builds' shared one; it must be compiled with NVR_TEST_COMPILE_OPTIONS too.
function(nvr_add_gtest name)
  if(NOT NVR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TEST_PREFIX;RESOURCE_LOCK;PCH" "SOURCES;LIBS;LABELS" ${ARGN})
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
