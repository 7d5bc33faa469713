#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tallowmark. Extra arguments go to the program
# (for example --instance=work).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" build
cd "$here"
if [ -x build/bin/tallowmark ]; then
  exec build/bin/tallowmark "$@"
fi
echo "Built. The application itself is not part of this build yet."
