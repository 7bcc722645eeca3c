# Test helpers: one GoogleTest executable per folder's tests/, discovered by CTest.
include_guard(GLOBAL)

if(NVR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# nvr_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
function(nvr_add_gtest name)
  if(NOT NVR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing GTest::gtest GTest::gmock GTest::gtest_main)
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${props})
endfunction()
