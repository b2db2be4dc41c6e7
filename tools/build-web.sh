#!/usr/bin/env bash
# Builds the web page into build-web/site/ (emscripten; web/CMakeLists.txt), ready for any
# static web server, and installs the browser test's packages (web/node_modules, npm ci).
# The first build on a machine also builds libopenmpt for WebAssembly and caches it
# (web/build-libopenmpt.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Debian's emscripten runs node with the modules it ships in /usr/share/nodejs.
[ -d /usr/share/nodejs ] && export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S "$top/web" -B "$top/build-web" "$@" >/dev/null
cmake --build "$top/build-web" -j"$(nproc)"
if [ ! -d "$top/web/node_modules/puppeteer-core" ] ||
  [ "$top/web/package-lock.json" -nt "$top/web/node_modules/.package-lock.json" ]; then
  (cd "$top/web" && npm ci --no-audit --no-fund --loglevel=error)
fi
echo "The page: $top/build-web/site/"
