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

echo "== Release build and all tests"
bash scripts/build.sh "$BUILD/release" -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$BUILD/release" -j "$JOBS" --timeout 600

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DSORIVANTA_SANITIZE=ON \
    -DSORIVANTA_BUILD_PLUGINS=OFF -DSORIVANTA_BUILD_BENCH=OFF
ctest --test-dir "$BUILD/asan" -j "$JOBS" --timeout 900 -LE "host|tsan"

if [ -n "$(ls "$ROOT"/tests/*/*tsan*_test.cpp 2>/dev/null)" ]; then
    echo "== ThreadSanitizer"
    bash scripts/build.sh "$BUILD/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORIVANTA_TSAN=ON \
        -DSORIVANTA_BUILD_PLUGINS=OFF -DSORIVANTA_BUILD_BENCH=OFF
    TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$BUILD/tsan" -j "$JOBS" --timeout 900 -L tsan
fi
echo "== all test stages passed"
