# The main program: the presentation script and the capture in a library of their own
# (demotext_program), so that the tests run whole presentations in-process.
add_library(demotext_program STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture.cpp)
target_include_directories(demotext_program PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(demotext_program PUBLIC effects textlib musalib platform textpics)
morv_warnings(demotext_program)
