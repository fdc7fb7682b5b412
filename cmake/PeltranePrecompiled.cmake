# Precompiled headers: the standard library's, Boost's and Guile's headers
# (and GoogleTest's, for the tests) are parsed once for the whole build and
# loaded by every translation unit, where each test file and each batch of
# sources parsed them again before. GCC takes a precompiled header only where
# the code model and the macros it uses match, so there are two hosts: one
# for code built position-independent (-fPIC: the subsystem libraries) and
# one for the test programs (-fPIE). A translation unit whose options differ
# (a sanitizer option of its own) parses the headers as before. A host may
# define no macro that its users lack: GCC refuses the header then.
#
# pn_precompiled(<target> LIBRARY|TEST): <target> loads the matching headers.

option(PN_PRECOMPILED_HEADERS "Parse the common system headers once for the build" ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR PN_FUZZ)
  set(PN_PRECOMPILED_HEADERS OFF)
endif()

# Every C++ translation unit sees the same large-file macro, so that one
# header serves all of them (GCC refuses a header built without a macro it
# uses). On 64-bit Linux the offsets were 64-bit already; the toolkit's flags
# set it for part of the tree. C code is left alone: the test shims that stand
# in for the C library's calls define both names of each.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D_FILE_OFFSET_BITS=64>)
# Likewise -pthread, which Guile's flags give part of the tree (all it does
# when compiling is define _REENTRANT; every program is threaded).
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)

set(pn_precompiled_common
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <thread> <utility> <vector>
  <boost/function.hpp> <boost/make_shared.hpp> <boost/shared_ptr.hpp> <libguile.h>)

if(PN_PRECOMPILED_HEADERS)
  add_library(PN_LibraryPrecompiled OBJECT ${CMAKE_SOURCE_DIR}/cmake/precompiled/Host.cpp)
  target_link_libraries(PN_LibraryPrecompiled PRIVATE PkgConfig::GUILE Threads::Threads)
  target_precompile_headers(PN_LibraryPrecompiled PRIVATE ${pn_precompiled_common})
  if(PN_LIBRARY_TYPE STREQUAL "SHARED")
    target_compile_options(PN_LibraryPrecompiled PRIVATE -fno-semantic-interposition)
  endif()

  add_executable(PN_TestPrecompiled ${CMAKE_SOURCE_DIR}/cmake/precompiled/HostMain.cpp)
  target_link_libraries(PN_TestPrecompiled PRIVATE PkgConfig::GUILE GTest::gtest Threads::Threads)
  target_precompile_headers(PN_TestPrecompiled PRIVATE ${pn_precompiled_common} <gtest/gtest.h>)
  pn_test_optimization(PN_TestPrecompiled)
endif()

function(pn_precompiled target kind)
  if(NOT PN_PRECOMPILED_HEADERS)
    return()
  endif()
  if(kind STREQUAL "LIBRARY")
    target_precompile_headers(${target} REUSE_FROM PN_LibraryPrecompiled)
  else()
    target_precompile_headers(${target} REUSE_FROM PN_TestPrecompiled)
  endif()
endfunction()
