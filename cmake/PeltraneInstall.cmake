# `cmake --install`: the program with everything it finds beside itself, under
# <prefix>/lib/peltrane (its program folder: the scripts, images and remote
# page it looks for next to its executable), reached as <prefix>/bin/peltrane,
# with its desktop entry, icon and file types under <prefix>/share. The program
# and its plug-in probe hold all of our code they run (Sources/Program), so no
# library of ours is installed and neither needs a run path.
#
#   cmake --install build --prefix /usr/local
#   DESTDIR=/tmp/stage cmake --install build --prefix /usr

set(PN_INSTALL_PROGRAM_DIR lib/peltrane CACHE STRING "Program folder under the installation prefix")

# The subsystem libraries, which the test programs link, find one another in
# their own folder through a run path relative to it. CMake's way, a build run
# path rewritten at install time, ends the build one in an empty entry (room
# for the rewrite), and the loader searches the working folder for an empty entry.
get_property(pn_built_libraries GLOBAL PROPERTY PN_LIBRARIES)
if(PN_LIBRARY_TYPE STREQUAL "SHARED")
  set_target_properties(${pn_built_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
endif()
install(TARGETS Peltrane PeltraneProbe RUNTIME DESTINATION ${PN_INSTALL_PROGRAM_DIR})
# The window's code, which the program opens beside itself.
if(TARGET PeltraneWindow)
  install(TARGETS PeltraneWindow LIBRARY DESTINATION ${PN_INSTALL_PROGRAM_DIR})
endif()

# The scripts as the build compiled them: sources and scm/go-<arch>. Install
# keeps the files' times, so the compiled files stay newer than their sources
# and the interpreter takes them.
install(DIRECTORY ${CMAKE_BINARY_DIR}/scm DESTINATION ${PN_INSTALL_PROGRAM_DIR}
        FILES_MATCHING PATTERN "*.scm" PATTERN "*.go")
install(DIRECTORY ${CMAKE_BINARY_DIR}/img DESTINATION ${PN_INSTALL_PROGRAM_DIR}
        FILES_MATCHING PATTERN "*.png")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/www DESTINATION ${PN_INSTALL_PROGRAM_DIR})

install(FILES ${CMAKE_SOURCE_DIR}/img/Icons/peltrane.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/share/mime/packages/peltrane.xml DESTINATION share/mime/packages)

# The command and the desktop entry name the installed place, which is known
# only at install time (`--prefix` may change it): a desktop entry whose
# command is a bare name works only where the prefix's bin is on PATH.
set(pn_install_code [[
  set(pn_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${pn_root}/bin")
  message(STATUS "Installing: ${pn_root}/bin/peltrane")
  file(CREATE_LINK "../@PN_INSTALL_PROGRAM_DIR@/Peltrane" "${pn_root}/bin/peltrane" SYMBOLIC)
  file(READ "@CMAKE_SOURCE_DIR@/share/applications/peltrane.desktop" pn_entry)
  string(REPLACE "Exec=peltrane " "Exec=${CMAKE_INSTALL_PREFIX}/bin/peltrane " pn_entry "${pn_entry}")
  message(STATUS "Installing: ${pn_root}/share/applications/peltrane.desktop")
  file(WRITE "${pn_root}/share/applications/peltrane.desktop" "${pn_entry}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pn_root}/bin/peltrane"
       "${pn_root}/share/applications/peltrane.desktop")
]])
string(CONFIGURE "${pn_install_code}" pn_install_code @ONLY)
install(CODE "${pn_install_code}")
