#!/usr/bin/env bash
# Installs what building and playing need (tools/debian-packages.txt, nothing the tests
# add), builds the program alone, and plays the demo in this terminal on its own module.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"
cmake -S "$top" -B "$top/build-demo" -DCMAKE_BUILD_TYPE=Release -DMORV_TESTS=OFF \
  -DMORV_BENCH=OFF >/dev/null
cmake --build "$top/build-demo" -j"$(nproc)" --target demotext
cd "$top/build-demo/run" && exec ./demotext "$@"
