# textlib's sources, the same in every build.
morv_sources(MORV_TEXTLIB_SOURCES textlib.cpp blit_hires.cpp blit_ansi.cpp blit_shade.cpp drawline.cpp)
