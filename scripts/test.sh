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
# The header check builds from a test: the compiler cache's settings of scripts/build.sh for it too.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Each stage's start and the seconds since the first, so a slow run shows where its time went.
start=$SECONDS
stage() { echo "== $(date -u +%H:%M:%S) +$((SECONDS - start)) s: $*"; }

# Builds that the running stage's tests do not need go on beside them at the lowest priority: the
# tests keep the processor whenever they want it (most wait on processes, sockets and timers), and
# the build takes what they leave. Its output lands in build/<name>.log, shown when it is waited
# for.
declare -A background=()
beside() {
  local name=$1
  shift
  # A session of its own, so that a failed stage ends the build with everything it started.
  setsid nice -n 19 "$@" >"build/$name.log" 2>&1 &
  background[$name]=$!
}
stop_background() {
  for pid in "${background[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}
trap stop_background EXIT
wait_for() {
  local name=$1 status=0
  stage "waiting for $name"
  wait "${background[$name]}" || status=$?
  unset "background[$name]"
  cat "build/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "$name failed ($status)"
    exit "$status"
  fi
}

# The build a user gets (unity batches, as scripts/run.sh, install.sh and make-release.sh build
# it) without debug information, which the tests do not need (see bench/README.md, "Build time").
# The test feed build lets the update end-to-end test name its feed, release key and certificate
# authority through the environment; the header check compiles every header on its own (and the
# updater as a release has it), so a file that does not include what it uses fails here: it is a
# test of the build tree (build.header_check), run at the lowest priority beside the others.
stage "main build"
"$here/scripts/build.sh" build -DTM_DEBUG_INFO=none -DTESSARY_TEST_FEED=ON -DTM_HEADER_CHECK=ON
stage "main tests, the sanitizer build beside them"
beside sanitizer-build "$here/scripts/build.sh" build-asan -DTM_UI=OFF -DTM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DTM_DEBUG_INFO=lines -DTM_UNITY=ON
(cd build && ctest --output-on-failure -j "$ctest_jobs" --timeout 600)
wait_for sanitizer-build

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The sanitizers slow every test down several times: one test per core here, so that the timing
# tests (stalled feeds, delivery time-outs) keep their margins.
stage "sanitizer tests, the fuzz build beside them"
beside fuzz-build "$here/scripts/fuzz.sh" --build-only
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)
wait_for fuzz-build

# Every parser of outside input under libFuzzer, about 20 s each, as many at once as there are
# cores (clang: a build folder of its own, build-fuzz).
stage "fuzzing"
"$here/scripts/fuzz.sh" 20
stage "done"
