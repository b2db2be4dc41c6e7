#!/usr/bin/env bash
# Builds libopenmpt for WebAssembly from third_party/libopenmpt-0.7.21 with its own make
# build (emscripten config), only the library, without any of its optional codecs (the
# demo plays an XM module, which needs none), and without link-time optimisation so
# that linking the page stays quick.
#
# The result is kept outside the clone, under ${XDG_CACHE_HOME:-~/.cache}/varnolith/,
# keyed by a hash of the vendored source, the compiler's version and these flags, so a
# second build on the same machine takes it from there. A fresh machine builds it once
# (about 100 s on two cores).
#
# Usage: build-libopenmpt.sh OUT.a   (copies or links the library to OUT.a)
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../third_party/libopenmpt-0.7.21"
jobs=${MORV_JOBS:-$(nproc)}
flags=(CONFIG=emscripten EMSCRIPTEN_TARGET=wasm
  "CXXFLAGS=-std=c++20 -Oz -s DISABLE_EXCEPTION_CATCHING=0 -fvisibility=hidden"
  "CFLAGS=-std=c17 -Oz"
  NO_ZLIB=1 NO_MPG123=1 NO_OGG=1 NO_VORBIS=1 NO_VORBISFILE=1 NO_MINIZ=1 NO_MINIMP3=1
  NO_STBVORBIS=1 NO_PORTAUDIO=1 NO_PORTAUDIOCPP=1 NO_PULSEAUDIO=1 NO_SDL2=1 NO_FLAC=1
  NO_SNDFILE=1 SHARED_LIB=0 STATIC_LIB=1 EXAMPLES=0 OPENMPT123=0 TEST=0)

key=$( {
  cd "$src" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
  emcc --version | head -n 1
  printf '%s\n' "${flags[@]}"
} | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/varnolith/libopenmpt-0.7.21-$key"

if [ ! -f "$cache/libopenmpt.a" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -a "$src/." "$work/"
  echo "libopenmpt: building for WebAssembly with $jobs jobs (once per machine) ..."
  # Debian's emscripten needs its node modules; the build runs node for its own probes.
  NODE_PATH=${NODE_PATH:-/usr/share/nodejs} make -C "$work" -j"$jobs" "${flags[@]}" \
    bin/libopenmpt.a >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
  mkdir -p "$cache"
  cp "$work/bin/libopenmpt.a" "$cache/libopenmpt.a.tmp$$"
  mv "$cache/libopenmpt.a.tmp$$" "$cache/libopenmpt.a"  # whole or not at all
fi
mkdir -p "$(dirname "$out")"
cp "$cache/libopenmpt.a" "$out"
