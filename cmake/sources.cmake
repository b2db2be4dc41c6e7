# The program's sources, module by module, for every build that compiles them: the native
# build (each module's CMakeLists.txt), the web page (web/CMakeLists.txt) and the fuzzer
# (fuzz/CMakeLists.txt). Each module lists its files once, in its own sources.cmake; a
# file added there reaches every build that takes the list, and a file in no list stops
# the configuration.
#
# morv_sources(VAR file...) sets VAR to the files, named from the folder of the list that
# calls it, in the scope that included this file.
function(morv_sources var)
  set(files)
  foreach(f ${ARGN})
    cmake_path(SET path NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/${f}")
    list(APPEND files ${path})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH morv_top)
set(morv_modules platform textlib textpics demotext musalib soundlib export)
foreach(module ${morv_modules})
  include(${morv_top}/${module}/sources.cmake)
endforeach()

# Every source of a module is in one of its lists; the entry points (main.cpp) are each
# build's own.
get_cmake_property(morv_variables VARIABLES)
list(FILTER morv_variables INCLUDE REGEX "^MORV_.*_SOURCES$")
set(morv_listed)
foreach(v ${morv_variables})
  list(APPEND morv_listed ${${v}})
endforeach()
foreach(module ${morv_modules})
  file(GLOB module_sources CONFIGURE_DEPENDS ${morv_top}/${module}/*.cpp)
  foreach(f ${module_sources})
    get_filename_component(name ${f} NAME)
    if(NOT name STREQUAL "main.cpp" AND NOT f IN_LIST morv_listed)
      message(FATAL_ERROR "${module}/${name} is in none of the lists in ${module}/sources.cmake")
    endif()
  endforeach()
endforeach()
