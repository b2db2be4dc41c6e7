# The main program: the presentation script and the capture in a library of their own
# (demotext_program), so that the tests run whole presentations in-process, and the
# executable demotext, which lands in ${MORV_RUN_DIR} beside the sound library and the
# module it plays.
add_library(demotext_program STATIC ${MORV_PROGRAM_SOURCES} ${MORV_PROGRAM_NATIVE_SOURCES})
target_include_directories(demotext_program PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(demotext_program PRIVATE MORV_DATA_FROM_BIN="${MORV_DATA_FROM_BIN}")
target_link_libraries(demotext_program PUBLIC effects textlib musalib platform textpics)
morv_warnings(demotext_program)

add_executable(demotext ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(demotext PRIVATE exporters demotext_program effects textlib musalib platform
  platform_window
  textpics)
target_compile_definitions(demotext PRIVATE MORV_VERSION="${PROJECT_VERSION}")
set_target_properties(demotext PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MORV_RUN_DIR})
morv_warnings(demotext)

# `--target demotext` builds everything a play needs: the sound library (through musalib)
# and the soundtrack in the run folder (tools/compose defines the soundtrack target).
add_dependencies(demotext soundtrack)
