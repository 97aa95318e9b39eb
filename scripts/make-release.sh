#!/usr/bin/env bash
# Makes a signed release package of the application: a .zip holding the
# application folder as zelvo.tar (top folder Zelvo/) and its detached Ed25519
# signature zelvo.tar.sig, which the self-updater checks against the public key
# the running build was made with (-DZELVO_UPDATE_PUBLIC_KEY=key.pub.pem).
# The folder's install manifest (share/zelvo/manifest) is written afresh from
# what the packed folder holds, so that the installed release can be updated
# in its turn.
#
# Usage: scripts/make-release.sh --key PRIVATE_KEY.pem --output Zelvo-VERSION.zip
#                                (--build BUILD_DIR | --folder INSTALLED_FOLDER)
# A key pair: openssl genpkey -algorithm ed25519 -out key.pem
#             openssl pkey -in key.pem -pubout -out key.pub.pem
set -euo pipefail

key="" output="" build="" folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --folder) folder="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$key" ] || [ -z "$output" ] || { [ -z "$build" ] && [ -z "$folder" ]; }; then
  echo "usage: $0 --key KEY.pem --output FILE.zip (--build BUILD_DIR | --folder FOLDER)" >&2
  exit 2
fi
output=$(realpath -m -- "$output")
key=$(realpath -- "$key")

stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT
if [ -n "$build" ]; then
  cmake --install "$build" --prefix "$stage/Zelvo" >/dev/null
else
  cp -a -- "$folder" "$stage/Zelvo"
fi
if [ ! -f "$stage/Zelvo/share/zelvo/release" ]; then
  echo "not an application folder: share/zelvo/release is missing" >&2
  exit 1
fi
# The manifest names files, one a line: a name with a line break cannot be
# listed, and an empty folder would not be (and carries nothing).
if [ -n "$(find "$stage/Zelvo" -name $'*\n*' -print -quit)" ]; then
  echo "a file name in the folder holds a line break" >&2
  exit 1
fi
find "$stage/Zelvo" -mindepth 1 -type d -empty -delete
{
  (cd "$stage/Zelvo" && find . -mindepth 1 ! -type d -printf '%P\n')
  echo share/zelvo/manifest
} | LC_ALL=C sort -u > "$stage/manifest"
mv -f -- "$stage/manifest" "$stage/Zelvo/share/zelvo/manifest"

tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -cf "$stage/zelvo.tar" Zelvo
openssl pkeyutl -sign -inkey "$key" -rawin -in "$stage/zelvo.tar" -out "$stage/zelvo.tar.sig"
(cd "$stage" && zip -q -X package.zip zelvo.tar zelvo.tar.sig)
mkdir -p -- "$(dirname -- "$output")"
mv -f -- "$stage/package.zip" "$output"
echo "$output"
