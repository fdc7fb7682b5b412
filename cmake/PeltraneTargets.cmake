# pn_library(<Name> [LINKS <targets...>])
#   One static library per subsystem folder, PN_<Name>, from every .cpp below the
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
  add_library(PN_${name} STATIC ${srcs})
  target_include_directories(PN_${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
  target_link_libraries(PN_${name} PUBLIC ${ARG_LINKS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY PN_LIBRARIES PN_${name})
endfunction()

# pn_tests(<Label> [LINKS <targets...>] [SUPPORT <labels...>] [ENV <VAR=value...>])
#   Every <File>.cpp in the calling folder becomes its own test program
#   <Label>_<File>, so one folder's broken test never stops another's build.
#   Each GoogleTest case is one CTest test carrying the label. Every program
#   links PN_TestSupport (Tests/Support) and the folder's support/*.cpp;
#   SUPPORT names folders (added earlier) whose support/*.cpp it links too.
function(pn_tests label)
  cmake_parse_arguments(ARG "" "" "LINKS;ENV;SUPPORT" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(defs PN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  string(REPLACE "/" "_" support_target ${label}_TestSupport)
  if(support)
    # Compiled once per folder and linked as objects into each of its programs.
    add_library(${support_target} OBJECT ${support})
    target_include_directories(${support_target} PUBLIC ${CMAKE_SOURCE_DIR}/Tests ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${support_target} PUBLIC ${ARG_LINKS} PN_TestSupport GTest::gtest GTest::gmock)
    target_compile_definitions(${support_target} PRIVATE ${defs})
  endif()
  foreach(src IN LISTS srcs)
    get_filename_component(base ${src} NAME_WE)
    set(t ${label}_${base})
    string(REPLACE "/" "_" t ${t})
    add_executable(${t} ${src})
    if(support)
      target_link_libraries(${t} PRIVATE ${support_target})
    endif()
    foreach(other IN LISTS ARG_SUPPORT)
      string(REPLACE "/" "_" other_target ${other}_TestSupport)
      target_link_libraries(${t} PRIVATE ${other_target})
    endforeach()
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/Tests ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${t} PRIVATE ${ARG_LINKS} PN_TestSupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${t} PRIVATE ${defs})
    if(ARG_ENV)
      # The environment goes in front of the program through env(1), which
      # execs it: the discovered tests' ENVIRONMENT property would keep only
      # the first of several variables (the discovery script splits the list).
      set_property(TARGET ${t} PROPERTY CROSSCOMPILING_EMULATOR env ${ARG_ENV})
    endif()
    set(properties LABELS ${label} TIMEOUT 300)
    # A test that starts its own JACK server takes one of four locks, so that
    # at most four servers run at once: jackd's shared registry holds only a
    # few servers, and a busy machine starts them slowly.
    file(STRINGS ${src} jack_uses REGEX "OnJack|JackDummyServer" LIMIT_COUNT 1)
    if(jack_uses)
      get_property(jack_programs GLOBAL PROPERTY PN_JACK_PROGRAMS)
      if(NOT jack_programs)
        set(jack_programs 0)
      endif()
      math(EXPR slot "${jack_programs} % 4")
      math(EXPR jack_programs "${jack_programs} + 1")
      set_property(GLOBAL PROPERTY PN_JACK_PROGRAMS ${jack_programs})
      list(APPEND properties RESOURCE_LOCK pn-jack-${slot})
    endif()
    gtest_discover_tests(${t}
      DISCOVERY_MODE PRE_TEST
      # Listing a sanitizer build's tests on a loaded machine takes more than the default 5 s.
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ${properties})
  endforeach()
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
