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
