#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tallowmark. Extra arguments go to the program
# (for example --instance=work).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" build
cd "$here"
exec build/bin/tallowmark "$@"
