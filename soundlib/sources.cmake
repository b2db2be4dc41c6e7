# soundlib's sources: the module file's check and loader (which the fuzzer takes alone),
# with the snapshot ring the core without a device; the entry points; the outputs of each
# build: the system's (with their choice and the silent one) natively, the page's hand-over
# to its audio worklet on the web, and the worklet's own player (the page's second
# program, which renders the music on the audio thread).
morv_sources(MORV_SOUNDLIB_LOADER_SOURCES xmcheck.cpp loader.cpp)
morv_sources(MORV_SOUNDLIB_CORE_SOURCES snapshots.cpp)
list(PREPEND MORV_SOUNDLIB_CORE_SOURCES ${MORV_SOUNDLIB_LOADER_SOURCES})
morv_sources(MORV_SOUNDLIB_SOURCES soundsys.cpp)
morv_sources(MORV_SOUNDLIB_NATIVE_SOURCES
  output.cpp output_pulse.cpp output_alsa.cpp output_sdl.cpp output_silent.cpp)
morv_sources(MORV_SOUNDLIB_WEB_SOURCES output_web.cpp)
morv_sources(MORV_SOUNDLIB_WORKLET_SOURCES output_worklet.cpp)
