#!/usr/bin/env bash
# Builds a signed Linux release of Tallowmark and its update feed.
#   scripts/make-release.sh --key KEY --version V --build N --base-url URL --out DIR
#                           [--build-dir DIR] [-- CMAKE-ARGS...]
# KEY is the release key of `tessary-sign keygen` (keep it offline). URL is the https address
# the files of DIR are published under; its host also serves the feed at /app-archive.json.
# DIR receives app-archive.json (signed) and <V>/release.json (signed) with
# <V>/tallowmark-<V>-linux.zip, whose single top folder is "tallowmark".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
key= version= build_number= base_url= out= build=
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --build) build_number=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 --key KEY --version V --build N --base-url URL --out DIR [--build-dir DIR] [-- CMAKE-ARGS...]" >&2
       exit 2 ;;
  esac
done
fail() { echo "make-release.sh: $*" >&2; exit 1; }
[ -n "$key" ] && [ -n "$version" ] && [ -n "$build_number" ] && [ -n "$base_url" ] && [ -n "$out" ] ||
  fail "--key, --version, --build, --base-url and --out are required"
[ -f "$key" ] || fail "no key file $key"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version must be MAJOR.MINOR.PATCH"
[[ "$build_number" =~ ^[0-9]+$ ]] || fail "build number must be a whole number"
[[ "$base_url" =~ ^https://([^/]+)(/.*)?$ ]] || fail "base URL must be an https address"
feed_host=${BASH_REMATCH[1]}
# Any spelling of the setting: -DTESSARY_TEST_FEED=ON, -DTESSARY_TEST_FEED:BOOL=ON, -D TESSARY_TEST_FEED=ON.
for arg in "$@"; do
  case "${arg#-D}" in TESSARY_TEST_FEED=* | TESSARY_TEST_FEED:*=*) [[ "$arg" =~ =(OFF|off|0|FALSE|false|NO|no)$ ]] ||
      fail "a release never reads its feed or keys from the environment (TESSARY_TEST_FEED)" ;; esac
done
build=${build:-"$here/build-release"}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The key id and the public key the build trusts, from the private key.
pub_b64=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64)
key_id="release-$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | sha256sum | cut -c1-24)"

"$here/scripts/build.sh" "$build" -DTM_DEBUG_INFO=none -DTESSARY_TEST_FEED=OFF \
  -DTESSARY_RELEASE_KEY_ID="$key_id" -DTESSARY_RELEASE_PUBLIC_KEY="$pub_b64" -DTESSARY_FEED_HOST="$feed_host" \
  -DTALLOWMARK_VERSION="$version" -DTALLOWMARK_BUILD_NUMBER="$build_number" "$@"
grep -q '^TESSARY_TEST_FEED:BOOL=OFF$' "$build/CMakeCache.txt" || fail "TESSARY_TEST_FEED is on in $build"
sign="$build/bin/tessary-sign"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The archive's single top folder is named after the product (the descriptor's appName), which
# the dialogs show; the install keeps its own folder name.
tree="$stage/Tallowmark"
cmake --install "$build" --prefix "$tree" >/dev/null
[ -z "$(find "$tree" -type l)" ] || fail "the install tree holds symbolic links"
[ -x "$tree/libexec/tallowmark/tessary-install-helper" ] || fail "the install helper was not built"
chmod -R u=rwX,go=rX "$tree"

mkdir -p "$out/$version"
zip_name="tallowmark-$version-linux.zip"
rm -f "$out/$version/$zip_name"
(cd "$stage" && zip -q -r -X "$out/$version/$zip_name" Tallowmark)

cat > "$stage/release.json" <<JSON
{"schemaVersion": 3, "packageId": "com.corvelsystems.tallowmarkapp", "appName": "Tallowmark",
 "version": "$version", "buildNumber": $build_number, "platform": "linux", "channel": "stable",
 "artifact": {"kind": "zip", "url": "$base_url/$version/$zip_name"},
 "install": {"strategy": "wholeBundleReplace"},
 "generatedAt": "$(date -u +%Y-%m-%dT%H:%M:%SZ)"}
JSON
"$sign" sign-descriptor --key "$key" --in "$stage/release.json" --artifact "$out/$version/$zip_name" \
  --out "$out/$version/release.json"

cat > "$stage/app-archive.json" <<JSON
{"schemaVersion": 3, "appName": "Tallowmark", "generatedAt": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
 "items": [{"version": "$version", "buildNumber": $build_number, "platform": "linux", "channel": "stable",
            "release": "$base_url/$version/release.json"}]}
JSON
"$sign" sign-feed --key "$key" --in "$stage/app-archive.json" --out "$out/app-archive.json"
"$sign" verify --keys "$key_id=$pub_b64" descriptor "$out/$version/release.json" >/dev/null
"$sign" verify --keys "$key_id=$pub_b64" feed "$out/app-archive.json" >/dev/null
echo "Release $version+$build_number in $out (key $key_id, feed https://$feed_host/app-archive.json)"
