# Each subsystem under src/ is one static library, dokel_<name>. Its dependencies on the other
# subsystems are declared once, with dokel_subsystem() in the top CMakeLists.txt; the library,
# made by dokel_subsystem_library() in src/<name>, links exactly those, and configuring fails when
# a file of src/<name> includes a subsystem that its declaration does not name.

# dokel_subsystem(<name> [NEEDS <subsystem>...]): declared in dependency order, so that a
# subsystem only needs ones declared before it.
macro(dokel_subsystem _name)
  cmake_parse_arguments(_dokel_sub "" "" "NEEDS" ${ARGN})
  foreach(_need IN LISTS _dokel_sub_NEEDS)
    if(NOT _need IN_LIST NUVARIDOKEL_ALL_SUBSYSTEMS)
      message(FATAL_ERROR "subsystem ${_name} needs ${_need}, which is not declared before it")
    endif()
  endforeach()
  list(APPEND NUVARIDOKEL_ALL_SUBSYSTEMS ${_name})
  set(NUVARIDOKEL_NEEDS_${_name} ${_dokel_sub_NEEDS})
endmacro()

# Configuring fails when a file includes "<subsystem>/..." of a subsystem that is neither this
# one nor declared as its need.
function(_dokel_check_includes name)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(allowed ${name} ${NUVARIDOKEL_NEEDS_${name}})
  set(faults "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([a-z0-9_]+)/.*$" "\\1" included "${line}")
      if(included IN_LIST NUVARIDOKEL_ALL_SUBSYSTEMS AND NOT included IN_LIST allowed)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
        string(APPEND faults "\n  ${shown} includes ${included}/")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "src/${name} includes subsystems it does not declare (add them to its "
                        "NEEDS in CMakeLists.txt, or drop the include):${faults}")
  endif()
endfunction()

# dokel_subsystem_library(<name> <source>...): the library of a declared subsystem, linking the
# libraries of its needs.
function(dokel_subsystem_library name)
  if(NOT name IN_LIST NUVARIDOKEL_ALL_SUBSYSTEMS)
    message(FATAL_ERROR "dokel_subsystem_library: ${name} is not declared with dokel_subsystem()")
  endif()
  add_library(dokel_${name} STATIC ${ARGN})
  foreach(need IN LISTS NUVARIDOKEL_NEEDS_${name})
    target_link_libraries(dokel_${name} PUBLIC dokel_${need})
  endforeach()
  _dokel_check_includes(${name})
endfunction()

# The layer map of docs/architecture.md (a table row "| `<name>` | <needs> | ... |" per subsystem)
# must be the declared graph, so that the page cannot go stale.
function(dokel_check_layer_map page)
  file(STRINGS ${page} rows REGEX "^\\| `[a-z0-9_]+` \\|")
  set(documented "")
  set(faults "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^\\| `([a-z0-9_]+)` \\|([^|]*)\\|" _ "${row}")
    set(name "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" needs)
    string(REPLACE " " ";" needs "${needs}")
    list(APPEND documented ${name})
    if(NOT name IN_LIST NUVARIDOKEL_ALL_SUBSYSTEMS)
      string(APPEND faults "\n  ${name} is not a declared subsystem")
      continue()
    endif()
    set(declared ${NUVARIDOKEL_NEEDS_${name}})
    list(SORT declared)
    list(SORT needs)
    if(NOT "${declared}" STREQUAL "${needs}")
      string(APPEND faults "\n  ${name}: the page says needs \"${needs}\", CMakeLists.txt \"${declared}\"")
    endif()
  endforeach()
  foreach(name IN LISTS NUVARIDOKEL_ALL_SUBSYSTEMS)
    if(NOT name IN_LIST documented)
      string(APPEND faults "\n  ${name} is missing from the page")
    endif()
  endforeach()
  if(faults)
    message(FATAL_ERROR "${page} differs from the declared subsystems:${faults}")
  endif()
endfunction()
