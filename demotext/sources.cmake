# demotext's sources: the effects with the shared sine tables (built with the exact
# floating-point flags, morv_exact_float), the presentation script and the capture, which
# every build takes, and the module's search on disk, which only the native build needs.
# Each build has its own entry point beside these (app/main.cpp, web/main.cpp).
morv_sources(MORV_EFFECTS_SOURCES
  sines.cpp star.cpp balls.cpp tunnel.cpp plasma.cpp rotozoom.cpp waves.cpp sprite.cpp)
morv_sources(MORV_PROGRAM_SOURCES sequence.cpp capture.cpp capture_dir.cpp)
morv_sources(MORV_PROGRAM_NATIVE_SOURCES module_search.cpp)
