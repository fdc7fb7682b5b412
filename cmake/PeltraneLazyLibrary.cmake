# pn_lazy_library(<Name> FUNCTIONS <list file> PACKAGE <imported target>
#                 LIBRARIES <link names...> [FORCED_RENAMES] [SOURCES <sources...>])
#   A library of the system's opened when the program first calls it rather
#   than at start-up: every object loaded before main() costs each of the tens
#   of thousands of symbol look-ups of the start, and most runs never call it.
#
#   Every function the program calls is listed, one a line, in the list file.
#   A library that links PN_<Name> (privately) calls them as PN_<function>,
#   each a jump through a table that the first call of any of them fills from
#   the opened libraries (lib<link name>.so's own soname, so the version the
#   program was built against). The real names stay the library's, so its
#   objects still bind to one another, and tests may call them directly.
#
#   The renames are <Name>Renames.h. With FORCED_RENAMES it is included before
#   everything else in each source of a linking library, and the library's own
#   headers then declare the PN_ names. Without, a header of ours includes the
#   library's headers and then <Name>Renames.h, which declares each PN_ name
#   as the real function's type: for headers whose own macros name the
#   functions. A function called but not listed keeps its real name, and the
#   linking library then needs the system's at start-up again (the start-up
#   tests notice).
#
#   SOURCES are compiled into PN_<Name> as well, with the renames: helpers the
#   linking libraries share.
#
#   Only x86-64 has the jumps; elsewhere PN_<Name> links the package as usual.
set(PN_LAZY_LIBRARY_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/lazy)

function(pn_lazy_library name)
  cmake_parse_arguments(ARG "FORCED_RENAMES" "FUNCTIONS;PACKAGE" "LIBRARIES;SOURCES" ${ARGN})
  get_filename_component(list ${ARG_FUNCTIONS} ABSOLUTE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    file(CONFIGURE OUTPUT ${generated}/${name}Renames.h CONTENT "#pragma once\n")
    if(ARG_SOURCES)
      add_library(PN_${name} ${PN_LIBRARY_TYPE} ${ARG_SOURCES})
      target_include_directories(PN_${name} PRIVATE ${CMAKE_SOURCE_DIR}/Sources)
      target_include_directories(PN_${name} PUBLIC ${generated})
      target_link_libraries(PN_${name} PUBLIC ${ARG_PACKAGE})
      set_target_properties(PN_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
      set_property(GLOBAL APPEND PROPERTY PN_LIBRARIES PN_${name})
    else()
      add_library(PN_${name} INTERFACE)
      target_include_directories(PN_${name} INTERFACE ${generated})
      target_link_libraries(PN_${name} INTERFACE ${ARG_PACKAGE})
    endif()
    return()
  endif()

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} functions REGEX "^[a-zA-Z_][a-zA-Z0-9_]*$")

  # The sonames the linker would record for the package's libraries.
  get_target_property(package_links ${ARG_PACKAGE} INTERFACE_LINK_LIBRARIES)
  set(libraries "")
  foreach(link IN LISTS ARG_LIBRARIES)
    set(file "")
    foreach(candidate IN LISTS package_links)
      if(candidate MATCHES "/lib${link}\\.so$")
        set(file ${candidate})
      endif()
    endforeach()
    if(NOT file)
      message(FATAL_ERROR "${ARG_PACKAGE} does not link lib${link}.so")
    endif()
    execute_process(COMMAND ${CMAKE_READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
    if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
      message(FATAL_ERROR "no soname in ${file}")
    endif()
    string(APPEND libraries "    \"${CMAKE_MATCH_1}\",\n")
  endforeach()

  set(prefix "PN${name}")
  string(TOLOWER "pn_${name}" label)
  set(renames "// Generated from ${list}: the functions as the program calls them.\n#pragma once\n")
  if(NOT ARG_FORCED_RENAMES)
    string(APPEND renames "extern \"C\" {\n")
    foreach(f IN LISTS functions)
      string(APPEND renames "decltype(::${f}) PN_${f};\n")
    endforeach()
    string(APPEND renames "}\n")
  endif()
  set(names "")
  set(jumps "")
  set(firsts "")
  set(slots "")
  set(index 0)
  foreach(f IN LISTS functions)
    string(APPEND renames "#define ${f} PN_${f}\n")
    string(APPEND names "    \"${f}\",\n")
    string(APPEND jumps "    .globl PN_${f}\n    .type PN_${f}, @function\nPN_${f}:\n    jmp *${prefix}Slots+${index}*8(%rip)\n    .size PN_${f}, .-PN_${f}\n")
    string(APPEND firsts "${label}_first_${index}:\n    pushq $${index}\n    jmp ${label}_first_call\n")
    string(APPEND slots "    .quad ${label}_first_${index}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(count ${index})
  set(what ${name})

  file(CONFIGURE OUTPUT ${generated}/${name}Renames.h CONTENT "${renames}" @ONLY)
  configure_file(${PN_LAZY_LIBRARY_TEMPLATES}/Jumps.S.in ${generated}/${name}Jumps.S @ONLY)
  configure_file(${PN_LAZY_LIBRARY_TEMPLATES}/Loader.cpp.in ${generated}/${name}Loader.cpp @ONLY)

  add_library(PN_${name} ${PN_LIBRARY_TYPE} ${generated}/${name}Loader.cpp ${generated}/${name}Jumps.S ${ARG_SOURCES})
  target_include_directories(PN_${name} PRIVATE ${CMAKE_SOURCE_DIR}/Sources)
  target_include_directories(PN_${name} PUBLIC ${generated})
  target_include_directories(PN_${name} SYSTEM PUBLIC $<TARGET_PROPERTY:${ARG_PACKAGE},INTERFACE_INCLUDE_DIRECTORIES>)
  if(ARG_FORCED_RENAMES)
    target_compile_options(PN_${name} INTERFACE "SHELL:-include ${generated}/${name}Renames.h")
  endif()
  target_link_libraries(PN_${name} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(PN_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  set_property(GLOBAL APPEND PROPERTY PN_LIBRARIES PN_${name})
endfunction()
