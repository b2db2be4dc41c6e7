# Makes the program's loader the same on every build: emscripten's file packager (3.1.6)
# writes a random package id into varnolith.js, which only its optional cache of the
# data in IndexedDB reads (not used here). The id becomes the data's SHA-256 instead.
#
#   cmake -DJS=site/varnolith.js -DDATA=site/varnolith.data -P stable_package_id.cmake
file(READ ${JS} js)
file(SHA256 ${DATA} hash)
string(REGEX REPLACE "\"package_uuid\":\"[^\"]*\"" "\"package_uuid\":\"sha256-${hash}\"" stable "${js}")
if(NOT stable STREQUAL js)
  file(WRITE ${JS} "${stable}")
endif()
