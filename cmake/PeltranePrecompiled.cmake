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
# The toolkit's headers cost a translation unit five seconds to parse, more
# than the rest of its headers together, and some seventy units of the build
# include them. They are in two more hosts, the same two with the toolkit's
# headers added, loaded by the targets whose sources reach a toolkit header
# (directly or through headers of ours): the others load the smaller hosts,
# half a second quicker to load, and see no toolkit names.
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

# The toolkit headers that three or more of our files include.
set(pn_precompiled_wx
  <wx/defs.h> <wx/string.h> <wx/event.h> <wx/window.h> <wx/toplevel.h> <wx/frame.h> <wx/dialog.h> <wx/app.h>
  <wx/init.h> <wx/evtloop.h> <wx/modalhook.h> <wx/log.h> <wx/utils.h> <wx/settings.h> <wx/display.h>
  <wx/panel.h> <wx/scrolwin.h> <wx/splitter.h> <wx/notebook.h> <wx/sizer.h> <wx/statbox.h> <wx/stattext.h>
  <wx/button.h> <wx/bmpbuttn.h> <wx/checkbox.h> <wx/radiobut.h> <wx/combobox.h> <wx/slider.h> <wx/gauge.h>
  <wx/textctrl.h> <wx/srchctrl.h> <wx/hyperlink.h> <wx/clrpicker.h> <wx/dataview.h> <wx/menu.h> <wx/toolbar.h>
  <wx/msgdlg.h> <wx/filedlg.h> <wx/docview.h> <wx/timer.h> <wx/weakref.h> <wx/font.h> <wx/cursor.h>
  <wx/bitmap.h> <wx/bmpbndl.h> <wx/image.h> <wx/imagpng.h> <wx/mstream.h> <wx/artprov.h> <wx/graphics.h>
  <wx/dcclient.h> <wx/dcmemory.h> <wx/dcbuffer.h> <wx/dataobj.h> <wx/dnd.h> <wx/clipbrd.h> <wx/uiaction.h>)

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

  find_package(wxWidgets REQUIRED COMPONENTS core base)
  add_library(PN_LibraryWxPrecompiled OBJECT ${CMAKE_SOURCE_DIR}/cmake/precompiled/Host.cpp)
  add_executable(PN_TestWxPrecompiled ${CMAKE_SOURCE_DIR}/cmake/precompiled/HostMain.cpp)
  foreach(host PN_LibraryWxPrecompiled PN_TestWxPrecompiled)
    target_include_directories(${host} SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${host} PRIVATE ${wxWidgets_DEFINITIONS})
    target_compile_options(${host} PRIVATE ${wxWidgets_CXX_FLAGS})
  endforeach()
  target_link_libraries(PN_LibraryWxPrecompiled PRIVATE PkgConfig::GUILE Threads::Threads)
  target_precompile_headers(PN_LibraryWxPrecompiled PRIVATE ${pn_precompiled_common} ${pn_precompiled_wx})
  if(PN_LIBRARY_TYPE STREQUAL "SHARED")
    target_compile_options(PN_LibraryWxPrecompiled PRIVATE -fno-semantic-interposition)
  endif()
  target_link_libraries(PN_TestWxPrecompiled PRIVATE PkgConfig::GUILE GTest::gtest Threads::Threads ${wxWidgets_LIBRARIES})
  target_precompile_headers(PN_TestWxPrecompiled PRIVATE ${pn_precompiled_common} <gtest/gtest.h> ${pn_precompiled_wx})
  pn_test_optimization(PN_TestWxPrecompiled)
endif()

# pn_includes(<var> <file>): the files of ours that <file> includes, each looked
# for beside it, then under Sources and Tests.
function(pn_includes var file)
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(found)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" name "${line}")
    foreach(base IN ITEMS ${dir} ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR}/Tests)
      if(EXISTS ${base}/${name})
        get_filename_component(path ${base}/${name} ABSOLUTE)
        list(APPEND found ${path})
        break()
      endif()
    endforeach()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# The headers of ours that reach a toolkit header, directly or through others
# of ours: worked out once, on the first call, into PN_WX_HEADERS.
function(pn_wx_headers var)
  get_property(known GLOBAL PROPERTY PN_WX_HEADERS SET)
  if(NOT known)
    file(GLOB_RECURSE headers ${CMAKE_SOURCE_DIR}/Sources/*.h ${CMAKE_SOURCE_DIR}/Tests/*.h)
    set(reach)
    set(rest)
    foreach(h IN LISTS headers)
      file(STRINGS ${h} wx REGEX "^[ \t]*#[ \t]*include[ \t]*<wx/" LIMIT_COUNT 1)
      if(wx)
        list(APPEND reach ${h})
      else()
        pn_includes(includes_${h} ${h})
        if(includes_${h})
          list(APPEND rest ${h})
        endif()
      endif()
    endforeach()
    set(grew TRUE)
    while(grew)
      set(grew FALSE)
      foreach(h IN LISTS rest)
        foreach(i IN LISTS includes_${h})
          if(i IN_LIST reach)
            list(APPEND reach ${h})
            list(REMOVE_ITEM rest ${h})
            set(grew TRUE)
            break()
          endif()
        endforeach()
      endforeach()
    endwhile()
    set_property(GLOBAL PROPERTY PN_WX_HEADERS ${reach})
  endif()
  get_property(reach GLOBAL PROPERTY PN_WX_HEADERS)
  set(${var} ${reach} PARENT_SCOPE)
endfunction()

# pn_reaches_wx(<var> <target>): whether a source of <target> reaches a toolkit header.
function(pn_reaches_wx var target)
  pn_wx_headers(reach)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src IN LISTS srcs)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${dir})
    file(STRINGS ${src} wx REGEX "^[ \t]*#[ \t]*include[ \t]*<wx/" LIMIT_COUNT 1)
    if(wx)
      set(${var} TRUE PARENT_SCOPE)
      return()
    endif()
    pn_includes(includes ${src})
    foreach(i IN LISTS includes)
      if(i IN_LIST reach)
        set(${var} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${var} FALSE PARENT_SCOPE)
endfunction()

function(pn_precompiled target kind)
  if(NOT PN_PRECOMPILED_HEADERS)
    return()
  endif()
  pn_reaches_wx(wx ${target})
  set(host PN_TestPrecompiled)
  if(kind STREQUAL "LIBRARY")
    set(host PN_LibraryPrecompiled)
  endif()
  if(wx)
    string(REPLACE "Precompiled" "WxPrecompiled" host ${host})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()
