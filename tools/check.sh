#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds everything and runs the tests:
# once in the normal build and once under the address and undefined-behaviour sanitizers,
# then fuzzes the module loader for a minute while it runs the sound library's tests
# under ThreadSanitizer. Warnings are errors in these builds.
#
# The tests labelled realtime play in real time with no other test beside them (the browser
# test, the real-server cases) and leave most of the CPU idle for minutes: each build's
# real-time stretch has the next builds compiling beside it at the lowest priority (and,
# beside the normal build's, the sanitizer build's other tests once it is built), so on a
# small machine their time is mostly hidden while the real-time cases keep the CPU they ask
# for.
#
# Every stage runs, whichever failed before it (only a stage's tests wait for its own
# build); the end is one line per stage, its result and its time, and the status is 1
# when any stage failed.
#
# Build folders: build/ (tests, benchmarks), build-asan/, build-fuzz/, build-tsan/,
# build-web/ (the web page). tools/demo.sh builds the demo in build-demo/, so switching
# between the two does not rebuild everything.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
strict=(-DMORV_WERROR=ON)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

names=()
declare -A result seconds
# stage NAME FUNCTION [BUILD]: runs FUNCTION with -e in a subshell of its own, unless the
# stage BUILD it needs did not pass.
stage() {
  local name=$1 fn=$2 needs=${3:-} start=$SECONDS rc
  names+=("$name")
  if [ -n "$needs" ] && [ "${result[$needs]}" != passed ]; then
    result[$name]="not run ($needs failed)"
  else
    echo "=== check.sh: $name"
    (
      set -e
      "$fn"
    )
    rc=$?
    if [ $rc -eq 0 ]; then result[$name]=passed; else result[$name]="FAILED (status $rc)"; fi
  fi
  seconds[$name]=$((SECONDS - start))
}

# beside NAME FUNCTION [BUILD]: as stage, but in the background with its output held,
# for a stage that keeps one core busy for a fixed time (the fuzzing) or that runs at the
# lowest priority beside real-time tests (a build, or tests that take what CPU those
# leave): the stages after it go on meanwhile, until `joined NAME` waits for it and shows
# what it said. BUILD may itself be running beside: this one then starts once it has
# passed. Its time is its own, from its start.
declare -A beside_pid
beside() {
  local name=$1 fn=$2 needs=${3:-}
  names+=("$name")
  seconds[$name]=0
  if [ -n "$needs" ] && [ -z "${beside_pid[$needs]:-}" ] && [ "${result[$needs]}" != passed ]; then
    result[$name]="not run ($needs failed)"
    return
  fi
  echo "=== check.sh: $name (beside the stages after it)"
  (
    if [ -n "$needs" ] && [ -n "${beside_pid[$needs]:-}" ]; then
      while [ ! -e "$scratch/$needs.status" ]; do sleep 1; done
      [ "$(cat "$scratch/$needs.status")" = 0 ] || exit 99
    fi
    start=$SECONDS
    (
      set -e
      "$fn"
    )
    rc=$?
    echo $((SECONDS - start)) >"$scratch/$name.seconds"
    echo $rc >"$scratch/$name.status"
    exit $rc
  ) >"$scratch/$name.out" 2>&1 &
  beside_pid[$name]=$!
}
joined() {
  local name=$1 rc
  [ -n "${beside_pid[$name]:-}" ] || return 0
  wait "${beside_pid[$name]}"
  rc=$?
  echo "=== check.sh: $name, what it said"
  cat "$scratch/$name.out"
  case $rc in
    0) result[$name]=passed ;;
    99) result[$name]="not run (a build failed)" ;;
    *) result[$name]="FAILED (status $rc)" ;;
  esac
  seconds[$name]=$(cat "$scratch/$name.seconds" 2>/dev/null || echo 0)
}

# low COMMAND...: COMMAND at the lowest priority, in a session of its own: with the
# kernel's autogroups (one per session) a process's nice value only weighs against those
# of its own session, so the session's group is niced too. The session is noted, so that
# `unlow` can give it the normal priority back once the real-time tests are done: on a
# machine busy with other work a niced build would otherwise crawl.
low() {
  setsid -w sh -c 'echo $$ >>"$0"; echo 19 >/proc/self/autogroup 2>/dev/null
    exec nice -n 19 "$@"' "$scratch/low.sessions" "$@"
}
# Back to nice 0 (which needs root, as the packages do; otherwise they stay niced).
unlow() {
  local sid
  [ -f "$scratch/low.sessions" ] || return 0
  while read -r sid; do
    [ -d "/proc/$sid" ] || continue
    echo 0 >"/proc/$sid/autogroup" 2>/dev/null || true
    renice -n 0 -g "$sid" >/dev/null 2>&1 || true
  done <"$scratch/low.sessions"
  : >"$scratch/low.sessions"
}

packages() { "$top/tools/install-deps.sh" --tests; }
format() { "$top/tools/format-check.sh"; }

# The web page (emscripten) and the browser test's packages: the normal build's tests
# include the page in headless Chromium.
web() { "$top/tools/build-web.sh" "${strict[@]}"; }

# The real-server cases play in real time whatever the build: each runs in one of the two
# builds, those with paths of their own (the 400 ms latency, SDL, ALSA, a server that
# dies) under the sanitizers, the 40 s at the default latency and the 200 ms case, which
# run the same code as the 400 ms one, in the normal build. A new case runs in both.
heard_sanitized='^heard\.(scene_starts_with_the_client_latency_at_400_ms|scene_starts_through_sdl_at_the_default_latency|scene_starts_on_the_alsa_default_device|a_server_that_dies_leaves_it_in_step_and_silent)$'
heard_plain='^heard\.(the_soundtrack_at_the_default_latency_for_40_s|scene_starts_and_frames_with_the_client_latency_at_200_ms)$'

# The normal build, with the benchmarks (built, not run), and its tests: those that share
# the CPU, then the real-time ones.
build() {
  cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_TESTS=ON \
    -DMORV_BENCH=ON "${strict[@]}" >/dev/null
  cmake --build "$top/build" -j"$jobs"
}
tests() { ctest --test-dir "$top/build" --output-on-failure -j"$jobs" -LE realtime; }
realtime_tests() {
  ctest --test-dir "$top/build" --output-on-failure -L realtime -E "$heard_sanitized"
}

# Address + undefined-behaviour sanitizers; tests labelled nosan run none of our code
# that the sanitizers would see (comparisons of files, external tools). Built beside the
# normal build's real-time tests.
asan_build() {
  low cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=address \
    -DMORV_TESTS=ON -DMORV_BENCH=OFF "${strict[@]}" >/dev/null
  low cmake --build "$top/build-asan" -j"$jobs"
}
# The tests that share the CPU run beside the normal build's real-time tests, once the
# sanitizer build is done, at the lowest priority too: they hold under load, and the
# real-time cases keep the CPU they ask for.
asan_tests() {
  low ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" -LE 'nosan|realtime'
}
asan_realtime_tests() {
  ctest --test-dir "$top/build-asan" --output-on-failure -L realtime -LE nosan -E "$heard_plain"
}

# The module loader under libFuzzer for 60 s (docs/sound.md): a clang build of that target
# alone, from the seed modules that the sanitizer build's fuzz_seeds writes (where that
# build failed, from the soundtrack alone). Built beside the normal build's real-time
# tests, and run beside the sanitizer build's at the lowest priority: what those take
# of the CPU is only fewer inputs tried.
fuzz_build() {
  CC=clang-14 CXX=clang++-14 low cmake -S "$top" -B "$top/build-fuzz" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_FUZZ=ON -DMORV_TESTS=OFF -DMORV_BENCH=OFF \
    "${strict[@]}" >/dev/null
  low cmake --build "$top/build-fuzz" -j"$jobs" --target fuzz_loader
}
fuzz() {
  local dir=$scratch/fuzz
  mkdir -p "$dir/seeds" "$dir/corpus"
  if [ -x "$top/build-asan/fuzz/fuzz_seeds" ]; then
    "$top/build-asan/fuzz/fuzz_seeds" "$dir/seeds" >/dev/null
  else
    echo "fuzz: no build-asan/fuzz/fuzz_seeds; seeded with music/varnolith.xm alone"
    cp "$top/music/varnolith.xm" "$dir/seeds/"
  fi
  low "$top/build-fuzz/fuzz/fuzz_loader" "$dir/corpus" "$dir/seeds" -max_total_time=60 \
    -timeout=10 -print_final_stats=1 2>"$dir/log" || {
    tail -50 "$dir/log" >&2
    return 1
  }
  grep -E '^(stat::number_of_executed_units|Done)' "$dir/log" || true
  echo "Fuzzing: the module loader ran 60 s without a crash, leak or timeout."
}

# The sound library's tests under ThreadSanitizer (its output threads, the snapshot ring,
# the fallback to silence); only that test program is built and run here. Not with
# warnings as errors: GCC warns that ThreadSanitizer does not model the ring's fences.
# Built beside the normal build's real-time tests.
tsan_build() {
  low cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DMORV_SANITIZE=thread \
    -DMORV_TESTS=ON -DMORV_BENCH=OFF >/dev/null
  low cmake --build "$top/build-tsan" -j"$jobs" --target soundlib_test
}
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 suppressions=$top/tests/soundlib/tsan.supp" \
    "$top/build-tsan/tests/soundlib/soundlib_test" --gtest_brief=1
}

stage packages packages
stage format format
stage web web
stage build build
stage tests tests build
beside asan-build asan_build
beside fuzz-build fuzz_build
beside tsan-build tsan_build
beside asan-tests asan_tests asan-build
stage realtime realtime_tests build
unlow
joined asan-build
joined fuzz-build
joined tsan-build
joined asan-tests
beside fuzz fuzz fuzz-build
stage asan-realtime asan_realtime_tests asan-build
unlow
joined fuzz
stage tsan-tests tsan_tests tsan-build

failed=0
echo
for n in "${names[@]}"; do
  printf 'check.sh: %-13s %-28s %2d:%02d\n' "$n" "${result[$n]}" $((seconds[$n] / 60)) \
    $((seconds[$n] % 60))
  [ "${result[$n]}" = passed ] || failed=1
done
printf 'check.sh: %-13s %-28s %2d:%02d\n' all "$([ $failed -eq 0 ] && echo passed || echo FAILED)" \
  $((SECONDS / 60)) $((SECONDS % 60))
exit $failed
