# The effects and the shared sine tables: a static library of their own, so that the
# tests and benchmarks link them without the main program.
#
# The effects' real formulas are defined operation by operation in long double (x87,
# 64-bit significand) with doubles where values are stored: morv_exact_float.
add_library(effects STATIC ${MORV_EFFECTS_SOURCES})
target_include_directories(effects PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(effects PUBLIC textlib textpics)
morv_exact_float(effects)
morv_warnings(effects)
