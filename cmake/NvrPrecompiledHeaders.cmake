# Shared precompiled headers of the test builds (NVR_COMPACT_BUILD).
#
# Most of such a build's compile time goes to parsing the same standard headers (and, in test
# programs, GoogleTest) file after file. There, the libraries reuse one precompiled header of
# the common standard headers, the test programs one that adds GoogleTest; each is held by a
# target of its users' kind, so that it is compiled with their flags (-fPIC for libraries,
# -fPIE for programs): GCC ignores a precompiled header made with other settings.
# Other builds compile every file on its own, so a file that misses an include of its own
# still fails to build there.
include_guard(GLOBAL)

if(NVR_COMPACT_BUILD)
  add_library(nvr_library_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch_holder.cpp)
  target_precompile_headers(nvr_library_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/library_pch.h)
  if(NVR_BUILD_TESTS)
    add_executable(nvr_test_pch ${CMAKE_CURRENT_LIST_DIR}/pch/pch_holder.cpp)
    target_link_libraries(nvr_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(nvr_test_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/test_pch.h)
  endif()
endif()

# nvr_reuse_library_pch(<directory>): every library target of the directory and the folders
# below it that has no precompiled header of its own (the Qt ones reuse platform_qt's) reuses
# the libraries' shared one. Called once, after the whole tree is added. A library whose
# packages define macros of their own (apr's -D_REENTRANT changes what the standard headers
# declare, and GCC refuses a header made without it) sets NVR_SHARED_PCH to OFF.
function(nvr_reuse_library_pch dir)
  if(NOT NVR_COMPACT_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR t STREQUAL "nvr_library_pch")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(shared ${t} NVR_SHARED_PCH)
    # clang refuses a precompiled header made with another default symbol visibility, as the
    # plug-ins' hidden one; GCC takes it.
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    if(visibility AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(shared OFF)
    endif()
    if(NOT own AND NOT reused AND NOT shared STREQUAL "OFF")
      target_precompile_headers(${t} REUSE_FROM nvr_library_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    nvr_reuse_library_pch(${d})
  endforeach()
endfunction()
