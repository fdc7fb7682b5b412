# pn_render_icons(<target> <folder>): renders every img/Icons/<name>.svg into
# <folder>/<name>.png at the drawing's own size (its width attribute) and
# <folder>/<name>@2x.png at twice that, with rsvg-convert.
find_program(PN_RSVG_CONVERT rsvg-convert REQUIRED)
function(pn_render_icons target folder)
  file(GLOB svgs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/img/Icons/*.svg)
  set(outputs)
  foreach(svg IN LISTS svgs)
    get_filename_component(name ${svg} NAME_WE)
    file(STRINGS ${svg} head REGEX "<svg " LIMIT_COUNT 1)
    string(REGEX MATCH "width=\"([0-9]+)\"" _ "${head}")
    set(size ${CMAKE_MATCH_1})
    if(NOT size)
      message(FATAL_ERROR "${svg}: the <svg> element needs a width in pixels")
    endif()
    math(EXPR size2 "${size} * 2")
    add_custom_command(
      OUTPUT ${folder}/${name}.png ${folder}/${name}@2x.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${PN_RSVG_CONVERT} -w ${size} -h ${size} -o ${folder}/${name}.png ${svg}
      COMMAND ${PN_RSVG_CONVERT} -w ${size2} -h ${size2} -o ${folder}/${name}@2x.png ${svg}
      DEPENDS ${svg}
      COMMENT "Rendering icon ${name}"
      VERBATIM)
    list(APPEND outputs ${folder}/${name}.png ${folder}/${name}@2x.png)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# pn_test_images(<label>): the programs of the test folder <label> look for
# images in their own folder, as the program does beside its img folder: they
# get a copy of the build's img folder, taken once the icons are rendered, so
# that they see what the program sees. The tests may add fixtures to their copy.
function(pn_test_images label)
  string(REPLACE "/" "_" prefix ${label})
  set(target pn_images_${prefix}_tests)
  add_custom_target(${target}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/img ${CMAKE_CURRENT_BINARY_DIR}/img
    VERBATIM)
  add_dependencies(${target} pn_icons)
  pn_test_programs(programs ${label})
  foreach(t IN LISTS programs)
    add_dependencies(${t} ${target})
  endforeach()
endfunction()
