# musalib's sources, the same in every build.
morv_sources(MORV_MUSALIB_SOURCES musalib.cpp)
