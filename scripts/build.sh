#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as the first argument, with any
# further arguments passed to CMake).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cd "$here"
cmake -S . -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$(nproc)"
