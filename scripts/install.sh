#!/usr/bin/env bash
# Builds Tallowmark as the test script builds it (the default configuration without debug
# information) and installs it for this user into <prefix>/tallowmark (default prefix
# ~/.local/opt), with a launcher in ~/.local/share/applications and ~/.local/bin/tallowmark.
# Updates replace that folder as a whole, so the prefix must belong to this user.
#   scripts/install.sh [--prefix DIR] [--build-dir DIR] [-- CMAKE-ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix="$HOME/.local/opt"
build="$here/build-install"
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--prefix DIR] [--build-dir DIR] [-- CMAKE-ARGS...]" >&2; exit 2 ;;
  esac
done

mkdir -p -m 0755 "$prefix"
prefix=$(cd "$prefix" && pwd -P)
if [ "$(stat -c %u "$prefix")" != "$(id -u)" ] || [ ! -w "$prefix" ]; then
  echo "install.sh: $prefix does not belong to $(id -un); choose a prefix of your own" >&2
  exit 1
fi
target="$prefix/tallowmark"
if [ -e "$target" ] && [ "$(stat -c %u "$target")" != "$(id -u)" ]; then
  echo "install.sh: $target does not belong to $(id -un)" >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ] || [ $# -gt 0 ]; then
  "$here/scripts/build.sh" "$build" -DTM_DEBUG_INFO=none "$@"
else
  cmake --build "$build" -j "$(nproc)"
fi

# Lay the new tree out beside the old one and swap it in with one rename.
incoming=$(mktemp -d "$prefix/.tallowmark-install-XXXXXX")
trap 'rm -rf "$incoming"' EXIT
cmake --install "$build" --prefix "$incoming/tallowmark" >/dev/null
chmod 0755 "$incoming/tallowmark"
if [ -e "$target" ]; then
  rm -rf "$prefix/.tallowmark-previous"
  mv "$target" "$prefix/.tallowmark-previous"
fi
mv "$incoming/tallowmark" "$target"

mkdir -p "$HOME/.local/bin" "$HOME/.local/share/applications"
ln -sfn "$target/bin/tallowmark" "$HOME/.local/bin/tallowmark"
cat > "$HOME/.local/share/applications/tallowmark.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tallowmark
Comment=Identities, sign-in, passwords and encrypted chat
Exec="$target/bin/tallowmark"
Terminal=false
Categories=Network;Security;
DESKTOP
echo "Installed $(cat "$target/share/tallowmark/install-info.json") into $target"
