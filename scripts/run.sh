#!/usr/bin/env bash
# Installs what the build needs, builds Zelvo in release mode and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh app

# The engine's coroutine code needs clang (g++ 12 miscompiles some co_await
# expressions).
export CC=${CC:-clang} CXX=${CXX:-clang++}

build_dir=${ZELVO_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)"

if [ -x "$build_dir/app/zelvo" ]; then
  exec "$build_dir/app/zelvo" "$@"
fi
echo "The build in $build_dir has no application executable ($build_dir/app/zelvo)." >&2
exit 1
