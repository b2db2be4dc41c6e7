# platform's sources: those of every build, then the native build's (the system's loader,
# the terminal and its encoder; the window apart, for it needs SDL2) and the page's (the
# built-in library table, the page's screen).
morv_sources(MORV_PLATFORM_SOURCES
  screen.cpp textmode.cpp raster.cpp paths.cpp output_file.cpp fatal_signal.cpp)
morv_sources(MORV_PLATFORM_NATIVE_SOURCES
  dynlib.cpp frame_encoder.cpp frame_thread.cpp terminal_screen.cpp terminfo.cpp)
morv_sources(MORV_PLATFORM_WINDOW_SOURCES
  window_screen.cpp window_screen_scale.cpp window_screen_xshm.cpp window_screen_surface.cpp
  window_screen_gpu.cpp window_screen_probe.cpp window_screen_events.cpp)
morv_sources(MORV_PLATFORM_WEB_SOURCES dynlib_builtin.cpp web_screen.cpp)
