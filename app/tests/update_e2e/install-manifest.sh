#!/usr/bin/env bash
# `cmake --install` writes share/zelvo/manifest listing exactly the files it
# installed, whatever form the prefix takes: absolute, relative, with a
# trailing slash, below DESTDIR. Usage: install-manifest.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cd "$work"

check() {  # folder
  local listed present
  listed=$(cat -- "$1/share/zelvo/manifest")
  present=$(cd -- "$1" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
  if [ "$listed" != "$present" ]; then
    echo "manifest of $1 differs from its files:" >&2
    diff <(echo "$listed") <(echo "$present") >&2 || true
    exit 1
  fi
  grep -qx 'bin/zelvo' <<<"$listed" && grep -qx 'share/zelvo/release' <<<"$listed" \
    && grep -qx 'share/zelvo/manifest' <<<"$listed" \
    || { echo "manifest of $1 misses the application's own files" >&2; exit 1; }
}

cmake --install "$build" --prefix "$work/absolute" >/dev/null
check "$work/absolute"
cmake --install "$build" --prefix "$work/slash/" >/dev/null
check "$work/slash"
cmake --install "$build" --prefix relative >/dev/null
check "$work/relative"
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/zelvo >/dev/null
check "$work/stage/opt/zelvo"
echo "install manifests match the installed files"
