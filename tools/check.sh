#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything and runs the tests:
# once in the normal build and once under the address and undefined-behaviour sanitizers,
# then fuzzes the module loader for a minute. Warnings are errors in these builds.
#
# Build folders: build/ (tests), build-asan/, build-fuzz/, build-web/ (the web page).
# tools/demo.sh builds the demo in build-demo/, so switching between the two does not
# rebuild everything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" --tests
jobs=$(nproc)
strict=(-DMORV_WERROR=ON)

"$top/tools/format-check.sh"

# The web page (emscripten) and the browser test's packages: the normal build's tests
# include the page in headless Chromium.
"$top/tools/build-web.sh" "${strict[@]}"

# The normal build and its tests.
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_TESTS=ON -DMORV_BENCH=ON \
  "${strict[@]}" >/dev/null
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" --output-on-failure -j"$jobs"

# Address + undefined-behaviour sanitizers; tests labelled nosan run none of our code
# that the sanitizers would see (comparisons of files, external tools).
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=address \
  -DMORV_BENCH=OFF "${strict[@]}" >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
# Of the real-server cases, which play in real time whatever the build, the sanitizers
# take the ones with paths of their own (the 400 ms latency, ALSA, a server that dies);
# the 40 s at the default latency and the 200 ms case run the same code as the 400 ms one.
ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" -LE nosan \
  -E '^heard\.(the_soundtrack_at_the_default_latency_for_40_s|scene_starts_with_the_client_latency_at_200_ms)$'

# The module loader under libFuzzer for 60 s, from the seed modules (docs/sound.md).
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORV_FUZZ=ON -DMORV_TESTS=OFF -DMORV_BENCH=OFF "${strict[@]}" >/dev/null
cmake --build "$top/build-fuzz" -j"$jobs" --target fuzz_loader
fuzzdir=$(mktemp -d)
trap 'rm -rf "$fuzzdir"' EXIT
mkdir -p "$fuzzdir/seeds" "$fuzzdir/corpus"
"$top/build-asan/fuzz/fuzz_seeds" "$fuzzdir/seeds" >/dev/null
"$top/build-fuzz/fuzz/fuzz_loader" "$fuzzdir/corpus" "$fuzzdir/seeds" -max_total_time=60 \
  -timeout=10 -print_final_stats=1 2>"$fuzzdir/log" || { tail -50 "$fuzzdir/log" >&2; exit 1; }
grep -E '^(stat::number_of_executed_units|Done)' "$fuzzdir/log" || true
echo "Fuzzing: the module loader ran 60 s without a crash, leak or timeout."

# --- The sound library's tests under ThreadSanitizer (its output threads, the snapshot
# ring, the fallback to silence); only that test program is built and run here. Not with
# warnings as errors: GCC warns that ThreadSanitizer does not model the ring's fences. ---
cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=thread \
  -DMORV_BENCH=OFF >/dev/null
cmake --build "$top/build-tsan" -j"$jobs" --target soundlib_test
TSAN_OPTIONS=halt_on_error=1 "$top/build-tsan/tests/soundlib/soundlib_test" --gtest_brief=1
