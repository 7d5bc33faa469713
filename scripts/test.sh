#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the full build, then the
# libraries without a user interface (the core and the bindings) under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
cd "$here"
jobs=$(nproc)
# Most tests wait on processes, sockets and timers rather than compute: three at a time per core
# keeps the cores busy in the main build's tests (see bench/README.md, "Build time").
ctest_jobs=$((jobs * 3))
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Each stage's start and the seconds since the first, so a slow run shows where its time went.
start=$SECONDS
stage() { echo "== $(date -u +%H:%M:%S) +$((SECONDS - start)) s: $*"; }

# The build a user gets (unity batches, as scripts/run.sh, install.sh and make-release.sh build
# it) without debug information, which the tests do not need (see bench/README.md, "Build time").
# The test feed build lets the update end-to-end test name its feed, release key and certificate
# authority through the environment; the header check compiles every header on its own (and the
# updater as a release has it), so a file that does not include what it uses fails here.
stage "main build"
"$here/scripts/build.sh" build -DTM_DEBUG_INFO=none -DTESSARY_TEST_FEED=ON -DTM_HEADER_CHECK=ON
stage "main tests"
(cd build && ctest --output-on-failure -j "$ctest_jobs" --timeout 600)

stage "sanitizer build"
"$here/scripts/build.sh" build-asan -DTM_UI=OFF -DTM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DTM_DEBUG_INFO=lines \
  -DTM_UNITY=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The sanitizers slow every test down several times: one test per core here, so that the timing
# tests (stalled feeds, delivery time-outs) keep their margins.
stage "sanitizer tests"
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)

# Every parser of outside input under libFuzzer, about 20 s each, as many at once as there are
# cores (clang: a build folder of its own, build-fuzz).
stage "fuzzing"
"$here/scripts/fuzz.sh" 20
stage "done"
