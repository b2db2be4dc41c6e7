# The effects and the shared sine tables: a static library of their own, so that the
# tests and benchmarks link them without the main program.
#
# The effects' real formulas are defined operation by operation in long double (x87,
# 64-bit significand) with doubles where values are stored, so contraction into fused
# multiply-adds is switched off, and no fast-math option may reach these files.
# -fno-math-errno only lets ROUND's lrint become one x87 store (fistp); it changes no value.
add_library(effects STATIC ${MORV_EFFECTS_SOURCES})
target_include_directories(effects PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(effects PUBLIC textlib textpics)
target_compile_options(effects PRIVATE -ffp-contract=off -fno-fast-math -fno-math-errno)
morv_warnings(effects)
