# The presentation script and the capture in a library (demotext_program), run by the
# program (app/) and by the tests, which play whole presentations in-process.
add_library(demotext_program STATIC ${MORV_PROGRAM_SOURCES} ${MORV_PROGRAM_NATIVE_SOURCES})
target_include_directories(demotext_program PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(demotext_program PRIVATE MORV_DATA_FROM_BIN="${MORV_DATA_FROM_BIN}")
target_link_libraries(demotext_program PUBLIC effects textlib musalib platform textpics)
morv_warnings(demotext_program)
