# Shared precompiled headers of the test builds (NVR_COMPACT_BUILD).
#
# Most of such a build's compile time goes to parsing the same standard headers (and, in test
# programs, GoogleTest) file after file. There, the libraries reuse one precompiled header of
# the common standard headers, the test programs one that adds GoogleTest; each is held by a
# target of its users' kind, so that it is compiled with their flags (-fPIC for libraries,
# -fPIE for programs, and the test programs' NVR_TEST_COMPILE_OPTIONS): GCC ignores a
# precompiled header made with other settings.
# Other builds compile every file on its own, so a file that misses an include of its own
# still fails to build there.
include_guard(GLOBAL)

if(NVR_COMPACT_BUILD)
  add_library(nvr_library_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch_holder.cpp)
  target_precompile_headers(nvr_library_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/library_pch.h)
  if(NVR_BUILD_TESTS)
    add_executable(nvr_test_pch ${CMAKE_CURRENT_LIST_DIR}/pch/pch_holder.cpp)
    target_link_libraries(nvr_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(nvr_test_pch PRIVATE ${NVR_TEST_COMPILE_OPTIONS})
    target_precompile_headers(nvr_test_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/test_pch.h)
  endif()
endif()

# nvr_compact_libraries(<directory>): every library target of the directory and the folders
# below it that has no precompiled header of its own (the Qt ones reuse platform_qt's) reuses
# the libraries' shared one, and every static library compiles as unity sources of
# NVR_LIBRARY_UNITY_BATCH files each: the files of one library share most of their headers,
# and a batch parses them once (a quarter to a half less compile time than file by file).
# Batches stay moderate so that both cores have work and a change recompiles a few files, not
# a whole library. A file whose design keeps it out of a batch sets SKIP_UNITY_BUILD_INCLUSION
# and says why. Called once, after the whole tree is added. A library whose packages define
# macros of their own (apr's -D_REENTRANT changes what the standard headers declare, and GCC
# refuses a header made without it) sets NVR_SHARED_PCH to OFF.
set(NVR_LIBRARY_UNITY_BATCH 8 CACHE STRING "Files per unity source of a static library in compact builds")
function(nvr_compact_libraries dir)
  if(NOT NVR_COMPACT_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR t STREQUAL "nvr_library_pch")
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY" AND NVR_LIBRARY_UNITY_BATCH GREATER 1)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NVR_LIBRARY_UNITY_BATCH})
      # A unity source includes the files, so GCC takes a class of one of them whose members
      # use that file's anonymous namespace for a header's, and warns: not so here.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      endif()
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
    nvr_compact_libraries(${d})
  endforeach()
endfunction()
