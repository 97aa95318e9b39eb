#!/usr/bin/env bash
# ThreadSanitizer run: builds the engine, the C interface, their tests and the
# server harness with -fsanitize=thread, runs the tests under CTest and counts
# the data race (and other) reports. scripts/test.sh gates every change with a
# small part of this run (the tests labelled "core-tsan", in build-test-tsan); this one
# runs every test, to find races rather than to gate.
#
#   bench/tsan.sh [build-dir]
#
# build-dir defaults to build-tsan. Environment:
#   ZELVO_TSAN_JOBS      parallel compile jobs (default 2: a TSan Beast
#                        translation unit takes well over a gigabyte)
#   ZELVO_TSAN_TESTS     parallel tests (default 2)
#   ZELVO_TSAN_TIMEOUT   per-test timeout in seconds for the whole run
#                        (default 900; the tests' own limits are set for
#                        uninstrumented speed)
#   ZELVO_TSAN_REGEX     only the tests matching this CTest regex
#   ZELVO_TSAN_BROWSER=1 also run the browser tests (left out by default:
#                        Chromium against an instrumented harness is very
#                        slow and Chromium itself is not what is checked)
#
# Reports go to one file per process (the tests and the harness processes
# they start) under <build-dir>/tsan-reports; the summary counts them and
# lists the distinct top frames. A report makes its process exit non-zero,
# so the test that raised it fails too.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="$(realpath -m "${1:-$ROOT/build-tsan}")"
JOBS="${ZELVO_TSAN_JOBS:-2}"
TEST_JOBS="${ZELVO_TSAN_TESTS:-2}"
TIMEOUT="${ZELVO_TSAN_TIMEOUT:-900}"

scripts/install-deps.sh test

# The engine's coroutine code needs clang (g++ 12 miscompiles some co_await
# expressions); TSan needs clang's runtime anyway.
export CC=${CC:-clang} CXX=${CXX:-clang++}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=OFF -DZELVO_TSAN=ON \
  > /dev/null
cmake --build "$BUILD" -j "$JOBS"

REPORTS="$BUILD/tsan-reports"
rm -rf "$REPORTS" && mkdir -p "$REPORTS"
# halt_on_error=0: every race of a run is reported, not only the first.
# log_path: one file per process, so reports of the harness processes the
# tests start are counted as well.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:suppressions=$ROOT/bench/tsan.supp:print_suppressions=1:log_path=$REPORTS/tsan"

exclude=()
if [[ "${ZELVO_TSAN_BROWSER:-0}" != 1 ]]; then exclude=(-LE browser); fi
select=()
if [[ -n "${ZELVO_TSAN_REGEX:-}" ]]; then select=(-R "$ZELVO_TSAN_REGEX"); fi

# The tests carry their own TIMEOUT properties, sized for plain builds, which
# `ctest --timeout` does not override. The discovered test lists are written
# into the build directory on every build, so raising the limits there touches
# only this run.
find "$BUILD/engine" -name '*_tests.cmake' -exec \
  sed -i -E "s/ TIMEOUT [0-9]+/ TIMEOUT $TIMEOUT/g" {} +

start=$(date +%s)
set +e
ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS" --timeout "$TIMEOUT" \
  "${exclude[@]}" "${select[@]}" 2>&1 | tee "$BUILD/tsan-ctest.log"
ctest_status=${PIPESTATUS[0]}
set -e
elapsed=$(($(date +%s) - start))

echo
echo "=== ThreadSanitizer summary ($BUILD, ${elapsed}s) ==="
grep -E '^[0-9]+% tests passed' "$BUILD/tsan-ctest.log" || true
shopt -s nullglob
files=("$REPORTS"/tsan.*)
reports=0
if ((${#files[@]})); then
  reports=$(cat "${files[@]}" | grep -c '^WARNING: ThreadSanitizer:' || true)
fi
suppressed=0
if ((${#files[@]})); then
  suppressed=$(cat "${files[@]}" | awk '/^[0-9]+ [a-z_]+:/ { n += $1 } END { print n + 0 }')
fi
echo "processes with reports: $(grep -l '^WARNING: ThreadSanitizer:' "${files[@]}" /dev/null | wc -l)"
echo "TSan reports: $reports (suppressed as third-party: $suppressed)"
if ((reports > 0)); then
  echo "kinds:"
  cat "${files[@]}" | grep '^WARNING: ThreadSanitizer:' | sed 's/ (pid=[0-9]*)//' | sort | uniq -c
  echo "first project frame of each report:"
  cat "${files[@]}" |
    awk '/^WARNING: ThreadSanitizer:/ { want = 1; next }
         want && / #[0-9]+ / && /engine\/|tools\// { sub(/^ +#[0-9]+ /, ""); sub(/ \(.*$/, ""); print; want = 0 }' |
    sort | uniq -c | sort -rn
  echo "reports: $REPORTS"
fi
if ((ctest_status != 0 || reports > 0)); then exit 1; fi
