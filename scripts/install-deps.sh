#!/usr/bin/env bash
# Installs the Debian packages a build needs, skipping those already present.
# Usage: scripts/install-deps.sh [engine|test|app]...
set -euo pipefail

engine=(libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev libutf8proc-dev
        cmake ninja-build clang libclang-rt-14-dev pkg-config ccache)
test=(libgtest-dev libgmock-dev curl openssl iproute2 chromium unzip)

wanted=()
for set in "${@:-engine}"; do
  case "$set" in
    engine) wanted+=("${engine[@]}") ;;
    test)
      wanted+=("${engine[@]}" "${test[@]}")
      # The browser tests run under node; the machine image may bring its own.
      if ! command -v node >/dev/null || ! command -v npm >/dev/null; then wanted+=(nodejs npm); fi
      ;;
    *) echo "unknown package set: $set" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
