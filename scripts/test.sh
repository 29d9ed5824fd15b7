#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then runs the DSP and
# processor tests again under AddressSanitizer + UndefinedBehaviorSanitizer and the threading
# tests under ThreadSanitizer.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh

BUILD="${BUILD_DIR:-$ROOT/build}"
export CTEST_OUTPUT_ON_FAILURE=1
JOBS="${JOBS:-$(nproc)}"

# Runs ctest and adds its counts to the totals printed at the end.
PASSED=0
FAILED=0
run_ctest() {
    local log
    log="$(mktemp)"
    local status=0
    ctest "$@" 2>&1 | tee "$log" || status=$?
    local summary
    summary="$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)"
    rm -f "$log"
    if [ -n "$summary" ]; then
        local failed total
        failed="$(echo "$summary" | awk '{print $1}')"
        total="$(echo "$summary" | awk '{print $NF}')"
        PASSED=$((PASSED + total - failed))
        FAILED=$((FAILED + failed))
    fi
    if [ "$status" -ne 0 ]; then
        echo "total: $PASSED passed, $FAILED failed"
        exit "$status"
    fi
}

echo "== Release build and all tests"
bash scripts/build.sh "$BUILD/release" -DCMAKE_BUILD_TYPE=Release
run_ctest --test-dir "$BUILD/release" -j "$JOBS" --timeout 600

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DSORIVANTA_SANITIZE=ON \
    -DSORIVANTA_BUILD_PLUGINS=OFF -DSORIVANTA_BUILD_BENCH=OFF
run_ctest --test-dir "$BUILD/asan" -j "$JOBS" --timeout 900 -LE "host|tsan"

if [ -n "$(ls "$ROOT"/tests/*/*tsan*_test.cpp 2>/dev/null)" ]; then
    echo "== ThreadSanitizer"
    bash scripts/build.sh "$BUILD/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORIVANTA_TSAN=ON \
        -DSORIVANTA_BUILD_PLUGINS=OFF -DSORIVANTA_BUILD_BENCH=OFF
    export TSAN_OPTIONS="halt_on_error=1"
    run_ctest --test-dir "$BUILD/tsan" -j "$JOBS" --timeout 900 -L tsan
fi
echo "== all test stages passed"
echo "total: $PASSED passed, $FAILED failed"
