# pn_library(<Name> [LINKS <targets...>])
#   One library per subsystem folder (shared unless PN_LIBRARY_TYPE says STATIC), PN_<Name>, from every .cpp below the
#   folder that calls it (sub-folders that are libraries of their own are skipped
#   by giving them their own CMakeLists.txt).
function(pn_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${ndir}/")
  endforeach()
  if(NOT srcs)
    # A subsystem with no code yet still links, so those above it can name it.
    add_library(PN_${name} INTERFACE)
    target_include_directories(PN_${name} INTERFACE ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(PN_${name} INTERFACE ${ARG_LINKS} Threads::Threads)
    return()
  endif()
  add_library(PN_${name} ${PN_LIBRARY_TYPE} ${srcs})
  target_include_directories(PN_${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
  if(PN_LIBRARY_TYPE STREQUAL "SHARED")
    # One folder for all of them keeps the programs' search path short. Calls
    # inside a library may be inlined and bound directly, as in a static
    # build: nothing of ours is meant to be replaced from outside.
    set_target_properties(PN_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    target_compile_options(PN_${name} PRIVATE -fno-semantic-interposition)
  endif()
  # Several sources compiled as one: the wx, Guile and Boost headers and the
  # templates they instantiate are parsed and compiled once per batch, not
  # once per file.
  pn_unity(PN_${name})
  pn_window_sources(PN_${name} "${srcs}")
  if(PN_LIBRARY_TYPE STREQUAL "SHARED")
    pn_precompiled(PN_${name} LIBRARY)
  endif()
  target_link_libraries(PN_${name} PUBLIC ${ARG_LINKS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY PN_LIBRARIES PN_${name})
  # The program links every library's links itself (Sources/Program), from
  # another folder: what the folder found for itself is made visible there
  # once the folder has added all of its links.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL pn_share_imported_links PN_${name})")
endfunction()

# pn_share_imported_links(<target>): the imported targets that <target> links
# and that its folder made are seen by every folder.
function(pn_share_imported_links target)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT links)
    return()
  endif()
  foreach(link IN LISTS links)
    if(NOT TARGET ${link})
      continue()
    endif()
    get_target_property(imported ${link} IMPORTED)
    get_target_property(global ${link} IMPORTED_GLOBAL)
    get_target_property(dir ${link} BINARY_DIR)
    if(imported AND NOT global AND dir STREQUAL CMAKE_CURRENT_BINARY_DIR)
      set_target_properties(${link} PROPERTIES IMPORTED_GLOBAL TRUE)
    endif()
  endforeach()
endfunction()

# pn_tests(<Label> [LINKS <targets...>] [SUPPORT <labels...>] [ENV <VAR=value...>]
#          [MAIN <source>])
#   The <File>.cpp test files of the calling folder make one test program,
#   <Label>_Tests, compiled in batches like the libraries: the test framework's
#   and the toolkit's headers are parsed once a batch, and one link serves the
#   folder. A file with a main() of its own, or whose tests start a JACK server
#   (they take a lock, below), stays a program of its own, <Label>_<File>.
#   MAIN names a source (in a sub-folder, not support/: other folders link
#   that) whose main() starts the programs without one of their own, in place
#   of GoogleTest's: for tests that run inside something the program starts
#   first, such as the toolkit's main loop.
#   Each GoogleTest suite is one CTest test carrying the label, its cases run in
#   one process of their own (see PeltraneTestSuites.cmake); the suites named
#   by CASE_PROCESSES test what a process does once (its start-up, the
#   toolkit's set-up on a display of the case's own) and keep a test and a
#   process per case. Every program links PN_TestSupport (Tests/Support) and the
#   folder's support/*.cpp; SUPPORT names folders (added earlier) whose
#   support/*.cpp it links too.
#   SHARED_KEYBOARD marks a folder whose tests press keys (xdotool) or take
#   the focus on the X server that every test of a run shares (xvfb-run's):
#   such tests run one at a time (RESOURCE_LOCK pn-shared-keyboard). Two that
#   type at once send keys into each other's windows, and one's
#   --clearmodifiers can leave the other's key held, which the server then
#   repeats into every later window.
#   pn_test_program(<var> <Label> <File>...) lists the programs that hold
#   the files <File>.cpp; pn_test_programs(<var> <Label>) lists all of the folder's.
#   Test files of one program share a translation unit: file-local helpers
#   live in an anonymous namespace and need names of their own.
function(pn_tests label)
  cmake_parse_arguments(ARG "SHARED_KEYBOARD" "MAIN" "LINKS;ENV;SUPPORT;CASE_PROCESSES" ${ARGN})
  if(ARG_MAIN)
    get_filename_component(ARG_MAIN ${ARG_MAIN} ABSOLUTE)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  string(REPLACE "/" "_" prefix ${label})
  set(support_target ${prefix}_TestSupport)
  if(support)
    # Compiled once per folder and linked as objects into each of its programs.
    add_library(${support_target} OBJECT ${support})
    target_include_directories(${support_target} PUBLIC ${CMAKE_SOURCE_DIR}/Tests ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${support_target} PUBLIC ${ARG_LINKS} PN_TestSupport GTest::gtest GTest::gmock)
    target_compile_definitions(${support_target} PRIVATE
      PN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PN_BINARY_DIR="${CMAKE_BINARY_DIR}")
    pn_unity(${support_target} ${PN_TEST_UNITY_BATCH_SIZE})
    pn_test_optimization(${support_target})
    pn_precompiled(${support_target} LIBRARY)
  endif()
  set(merged)
  foreach(src IN LISTS srcs)
    get_filename_component(base ${src} NAME_WE)
    file(STRINGS ${src} own_main REGEX "^int main\\(" LIMIT_COUNT 1)
    file(STRINGS ${src} jack_uses REGEX "OnJack|JackDummyServer" LIMIT_COUNT 1)
    if(own_main OR jack_uses)
      set(main ${ARG_MAIN})
      if(own_main)
        set(main)
      endif()
      pn_test_executable(${prefix}_${base} ${label} "${src}" "${main}" "${jack_uses}")
      set_property(GLOBAL PROPERTY PN_TEST_PROGRAM_${prefix}_${base} ${prefix}_${base})
    else()
      list(APPEND merged ${src})
      set_property(GLOBAL PROPERTY PN_TEST_PROGRAM_${prefix}_${base} ${prefix}_Tests)
    endif()
  endforeach()
  if(merged)
    pn_test_executable(${prefix}_Tests ${label} "${merged}" "${ARG_MAIN}" "")
    pn_unity(${prefix}_Tests ${PN_TEST_UNITY_BATCH_SIZE})
  endif()
endfunction()

# The program <t> of pn_tests, from <srcs>, starting in <main> (GoogleTest's
# main when empty); the caller's arguments are in scope.
function(pn_test_executable t label srcs main jack_uses)
  set(gtest_main GTest::gtest_main)
  if(main)
    list(APPEND srcs ${main})
    set(gtest_main)
  endif()
  add_executable(${t} ${srcs})
  if(support)
    target_link_libraries(${t} PRIVATE ${support_target})
  endif()
  foreach(other IN LISTS ARG_SUPPORT)
    string(REPLACE "/" "_" other_target ${other}_TestSupport)
    target_link_libraries(${t} PRIVATE ${other_target})
  endforeach()
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/Tests ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_BINARY_DIR}/Sources)
  target_link_libraries(${t} PRIVATE ${ARG_LINKS} PN_TestSupport GTest::gtest GTest::gmock ${gtest_main})
  target_compile_definitions(${t} PRIVATE PN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  pn_test_optimization(${t})
  pn_precompiled(${t} TEST)
  if(ARG_ENV)
    # The environment goes in front of the program through env(1), which
    # execs it: the discovered tests' ENVIRONMENT property would keep only
    # the first of several variables (the discovery script splits the list).
    set_property(TARGET ${t} PROPERTY CROSSCOMPILING_EMULATOR env ${ARG_ENV})
  endif()
  # CTest starts the costliest tests first. A fresh build folder has no times
  # of earlier runs to go by, and the tests that drive the program (some ten
  # seconds a case) started in file order made a long tail of a cold run: a
  # case of theirs counts ten, any other case one (see PeltraneTestSuites.cmake).
  set(properties LABELS ${label} TIMEOUT 300
      COST "$<IF:$<IN_LIST:Peltrane,$<TARGET_PROPERTY:${t},MANUALLY_ADDED_DEPENDENCIES>>,10,1>")
  # A test that starts its own JACK server takes one of four locks, so that
  # at most four servers run at once: jackd's shared registry holds only a
  # few servers, and a busy machine starts them slowly.
  if(jack_uses)
    get_property(jack_programs GLOBAL PROPERTY PN_JACK_PROGRAMS)
    if(NOT jack_programs)
      set(jack_programs 0)
    endif()
    math(EXPR slot "${jack_programs} % 4")
    math(EXPR jack_programs "${jack_programs} + 1")
    set_property(GLOBAL PROPERTY PN_JACK_PROGRAMS ${jack_programs})
    list(APPEND properties RESOURCE_LOCK pn-jack-${slot})
  elseif(ARG_SHARED_KEYBOARD)
    list(APPEND properties RESOURCE_LOCK pn-shared-keyboard)
  endif()
  pn_discover_test_suites(${t} "${properties}" "${ARG_CASE_PROCESSES}")
  set_property(GLOBAL APPEND PROPERTY PN_TEST_PROGRAMS_${prefix} ${t})
endfunction()

function(pn_test_program var label)
  string(REPLACE "/" "_" prefix ${label})
  set(programs)
  foreach(file IN LISTS ARGN)
    get_property(t GLOBAL PROPERTY PN_TEST_PROGRAM_${prefix}_${file})
    if(NOT t)
      message(FATAL_ERROR "pn_test_program: no test file ${file}.cpp under the label ${label}")
    endif()
    list(APPEND programs ${t})
  endforeach()
  list(REMOVE_DUPLICATES programs)
  set(${var} ${programs} PARENT_SCOPE)
endfunction()

function(pn_test_programs var label)
  string(REPLACE "/" "_" prefix ${label})
  get_property(ts GLOBAL PROPERTY PN_TEST_PROGRAMS_${prefix})
  set(${var} ${ts} PARENT_SCOPE)
endfunction()

# pn_unity(<target> [<batch size>]): the target's sources compiled in batches
# when unity builds are on, PN_UNITY_BATCH_SIZE files a batch unless given.
function(pn_unity target)
  set(size ${PN_UNITY_BATCH_SIZE})
  if(ARGC GREATER 1)
    set(size ${ARGV1})
  endif()
  if(PN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# The window object's sources (Sources/Program/WindowObject.list), which the
# program links apart from the rest (Sources/Program).
file(STRINGS ${CMAKE_SOURCE_DIR}/Sources/Program/WindowObject.list PN_WINDOW_SOURCES REGEX "^[^#]")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Sources/Program/WindowObject.list)

# pn_window_sources(<target> <sources>): the target's window sources get
# objects of their own, batched apart from the others in a unity build, and
# the target's PN_WINDOW_OBJECTS says which objects they are (a regular
# expression on the object paths).
function(pn_window_sources target srcs)
  set(window "")
  set(other "")
  foreach(src IN LISTS srcs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/Sources ${src})
    if(rel IN_LIST PN_WINDOW_SOURCES)
      list(APPEND window ${src})
    else()
      list(APPEND other ${src})
    endif()
  endforeach()
  if(NOT window)
    set_target_properties(${target} PROPERTIES PN_WINDOW_OBJECTS "^$")
    return()
  endif()
  # Compiled alone (outside a batch, or with its own flags), a window source
  # has an object named after it.
  set(paths "")
  foreach(src IN LISTS window)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "([.+])" "\\\\\\1" rel ${rel})
    list(APPEND paths "${rel}")
  endforeach()
  list(JOIN paths "|" paths)
  set(objects "\\.dir/(\\./)?(${paths})\\.o$")
  get_target_property(unity ${target} UNITY_BUILD)
  if(unity)
    get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(kind IN ITEMS window other)
      set(index 0)
      set(count 0)
      foreach(src IN LISTS ${kind})
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${kind}${index})
        math(EXPR count "${count} + 1")
        if(count EQUAL size)
          set(count 0)
          math(EXPR index "${index} + 1")
        endif()
      endforeach()
    endforeach()
    string(APPEND objects "|/Unity/unity_window[0-9]+_cxx\\.cxx\\.o$")
  endif()
  set_target_properties(${target} PROPERTIES PN_WINDOW_OBJECTS "${objects}")
endfunction()

# pn_test_optimization(<target>): test code is optimised lightly. The code it
# tests lives in the libraries, built as shipped; the tests' own code is
# assertions and fixtures, which -Og compiles in two thirds of the time -O1
# took (and -O2 takes a fifth longer again) and runs no slower that counts.
# Left alone when the build asks for no optimisation at all.
function(pn_test_optimization target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# pn_bench(<File>.cpp LINKS <targets...>): one benchmark program per file.
function(pn_bench src)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  get_filename_component(base ${src} NAME_WE)
  add_executable(bench_${base} ${src})
  target_include_directories(bench_${base} PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(bench_${base} PRIVATE ${ARG_LINKS} benchmark::benchmark)
  target_compile_definitions(bench_${base} PRIVATE PN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY PN_BENCHES bench_${base})
endfunction()

# The CTest tests of test program <t>, one per GoogleTest suite, found when
# CTest runs (the program is listed again whenever it is rebuilt).
function(pn_discover_test_suites t properties case_processes)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${t}_suites_include.cmake")
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${t}_suites.cmake")
  get_property(executor TARGET ${t} PROPERTY CROSSCOMPILING_EMULATOR)
  file(GENERATE OUTPUT "${include_file}" CONTENT "\
set(TEST_EXECUTABLE [==[$<TARGET_FILE:${t}>]==])
if(EXISTS \"\${TEST_EXECUTABLE}\")
  if(NOT EXISTS [==[${suites_file}]==] OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN \"\${TEST_EXECUTABLE}\" OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${suites_file}]==] IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/cmake/PeltraneTestSuites.cmake]==])
    set(TEST_EXECUTOR [==[${executor}]==])
    set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(SUITES_FILE [==[${suites_file}]==])
    set(PROPERTIES [==[${properties}]==])
    set(CASE_PROCESSES [==[${case_processes}]==])
    include([==[${CMAKE_SOURCE_DIR}/cmake/PeltraneTestSuites.cmake]==])
  endif()
  include([==[${suites_file}]==])
else()
  add_test(${t}_NOT_BUILT ${t}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
