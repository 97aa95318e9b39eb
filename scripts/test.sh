#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

# The engine's coroutine code needs clang (g++ 12 miscompiles some co_await
# expressions).
export CC=${CC:-clang} CXX=${CXX:-clang++}

build_dir=${ZELVO_TEST_BUILD_DIR:-build-test}
# Compiler cache entries keyed on paths relative to the checkout, so that
# several checkouts of the tree share them.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
jobs=$(nproc)
# The fuzz targets build too; CTest runs each for a few seconds over its seed
# corpus (label "fuzz"). A new compiler warning fails the build. Line tables
# only: sanitizer reports keep their file and line numbers, and the build
# folder stays a few gigabytes instead of fifteen.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON -DZELVO_BUILD_FUZZ=ON \
  -DZELVO_WERROR=ON -DZELVO_SANITIZE_DEBUG_INFO=-gline-tables-only
cmake --build "$build_dir" -j "$jobs"

# playwright-core for the browser tests, at the version the lock file pins.
npm ci --prefix engine/core/tests/browser --no-audit --no-fund --loglevel=error

# A small ThreadSanitizer run gates the hand-made concurrency that remains:
# the TLS stream, TLS body, upload, receive and peer client tests (CTest label
# "core-tsan"), in a build folder of their own (ThreadSanitizer cannot share a
# process with AddressSanitizer). Only those tests and the library are built,
# with time limits twice the usual; a report fails the test that raised it.
# bench/tsan.sh runs every test this way.
tsan_dir=${ZELVO_TSAN_BUILD_DIR:-build-test-tsan}
tsan_failed=0
if [[ "${ZELVO_TEST_TSAN:-1}" == 1 ]]; then
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVO_TSAN=ON -DZELVO_WERROR=ON \
    -DZELVO_SANITIZE_DEBUG_INFO=-gline-tables-only -DZELVO_BUILD_APP=OFF > /dev/null
  cmake --build "$tsan_dir" -j "$jobs" --target server_tls_body_test server_receive_upload_test \
    server_receive_session_test peer_client_test tls_stream_test
  # A failure here is reported at the end; the main run goes on meanwhile.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/bench/tsan.supp" \
    ctest --test-dir "$tsan_dir" -L '^core-tsan$' --output-on-failure -j "$jobs" --timeout 600 \
    || tsan_failed=1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 || status=$?
# CTest's summary above is the run's last word; a thread-checked failure fails it too.
if [[ $status -eq 0 && $tsan_failed -ne 0 ]]; then status=8; fi
exit "$status"

