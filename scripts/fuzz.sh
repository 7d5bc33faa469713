#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# into build-fuzz/) and runs each for a bounded time over its seeds in tests/fuzz/<name>/ and the
# inputs it finds, as many at once as there are cores. Prints each target's executions and fails
# when one finds a crash; the input is then in build-fuzz/fuzz-out/<name>/crash-* (fix the cause
# and keep the input among the seeds).
#   scripts/fuzz.sh [SECONDS-PER-TARGET (20)] [NAME...]
#   scripts/fuzz.sh --build-only
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi
seconds=${1:-20}
shift || true
cd "$here"
build=build-fuzz
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DTM_FUZZ=ON -DTM_UNITY=ON \
  -DTM_DEBUG_INFO=lines >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz
if $build_only; then
  exit 0
fi

if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < <(find tests/fuzz -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
fi
out="$build/fuzz-out"
mkdir -p "$out"
# The sanitizers' settings of the test stages do not apply: libFuzzer reports and keeps the input.
run_one() {
  local name=$1 seconds=$2 build=$3 out=$4
  mkdir -p "$out/$name/corpus"
  env -u ASAN_OPTIONS -u UBSAN_OPTIONS "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$out/$name/" "$out/$name/corpus" "tests/fuzz/$name" >"$out/$name.log" 2>&1
}
export -f run_one
status=0
printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$out" ||
  status=$?

total=0
for name in "${names[@]}"; do
  runs=$(sed -n 's/^Done \([0-9]*\) runs in.*/\1/p' "$out/$name.log" | tail -1)
  if [ -n "$runs" ]; then
    echo "fuzz_$name: $runs executions in ${seconds} s"
    total=$((total + runs))
  else
    echo "fuzz_$name: FAILED (see $out/$name.log)"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$out/$name.log" | head -20 || true
    status=1
  fi
done
echo "fuzzing: $total executions over ${#names[@]} targets"
exit "$status"
