# export's sources (native only: the page exports nothing).
morv_sources(MORV_EXPORT_SOURCES asciicast.cpp picture.cpp progress.cpp stretches.cpp video.cpp)
