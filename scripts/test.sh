#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test, then runs the DSP and
# processor tests again under AddressSanitizer + UndefinedBehaviorSanitizer and the threading
# tests under ThreadSanitizer, and both plug-in validators on both bundles.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh

BUILD="${BUILD_DIR:-$ROOT/build}"
# The builds need about 11 GB together (9 GB on CI); a full disk shows up as link errors, so say
# so first.
mkdir -p "$BUILD"
df -h "$BUILD" | tail -1 | awk '{print "disk free for the builds: " $4}'

export CTEST_OUTPUT_ON_FAILURE=1
JOBS="${JOBS:-$(nproc)}"

# Editor and window tests need a display: a virtual one. Without xvfb-run they could not run, and
# a test that did not run must not pass, so the command stops here.
if ! command -v xvfb-run >/dev/null; then
    echo "FAILED: xvfb-run not found (package xvfb); the editor and host tests need its virtual display"
    exit 1
fi
# A forked child of a test can outlive it: the framework's X11 code starts gsettings, and under
# ThreadSanitizer (GCC 12's runtime) such a child can stick in the runtime's allocator lock before
# it runs the program, spinning for good. Nothing waits for it, but it would hold a core through
# the later stages and outlive this command. Each stage's ctest runs in a session of its own, and
# whatever is left of that session when ctest is done goes; nothing else is touched (a program the
# developer started from the build folder, say).
end_leftovers() {
    local session="$1" left wait
    # xvfb-run's display server is on its way out.
    for wait in 1 2 3 4 5 6 7 8 9 10; do
        pgrep -x -s "$session" Xvfb >/dev/null || break
        sleep 0.2
    done
    left="$(pgrep -l -s "$session" | awk '{print $2}' | sort | uniq -c | awk '{printf " %s (%s)", $2, $1}' || true)"
    if [ -n "$left" ]; then
        pkill -9 -s "$session" || true
        echo "note: ended what the stage's tests left running:$left"
    fi
}

# Runs ctest and adds its counts to the totals printed at the end. Every stage builds the
# plug-ins, so a host test it selects that did not run (skipped itself, or disabled) fails the
# stage: ctest alone does not count those as failures.
PASSED=0
FAILED=0
run_ctest() {
    local log
    log="$(mktemp)"
    local status=0
    local session_file
    session_file="$(mktemp)"
    # The output goes to the log and is shown from there: a leftover holding it holds nothing up.
    setsid -w bash -c 'echo $$ > "$0"; exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest "$@"' \
        "$session_file" "$@" > "$log" 2>&1 &
    local stage=$!
    tail -n +1 -f --pid="$stage" "$log" &
    local shown=$!
    wait "$stage" || status=$?
    wait "$shown" || true
    end_leftovers "$(cat "$session_file")"
    rm -f "$session_file"
    local summary
    summary="$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)"
    local not_run
    # Skipped and disabled tests; ctest itself fails on those it could not start ("Not Run"). When
    # it selected disabled tests only, it prints no summary of them, just their progress lines.
    not_run="$(sed -n -e 's/^[[:space:]]*[0-9]* - \([^ ]*\) (\(Skipped\|Disabled\))$/\1/p' \
        -e 's/^.*Test[[:space:]]*#[0-9]*: \([^ ]*\) .*Not Run (Disabled).*$/\1/p' "$log" | sort -u)"
    rm -f "$log"
    if [ -n "$summary" ]; then
        local failed total
        failed="$(echo "$summary" | awk '{print $1}')"
        total="$(echo "$summary" | awk '{print $NF}')"
        PASSED=$((PASSED + total - failed - $(echo "$not_run" | wc -w)))
        FAILED=$((FAILED + failed))
    fi
    local host_tests host_not_run=""
    # (ctest -N adds " (Disabled)" to the names of disabled tests)
    host_tests="$(ctest "$@" -N -L host | sed -n 's/^[[:space:]]*Test[[:space:]]*#[0-9]*: \([^ ]*\).*/\1/p')"
    for name in $not_run; do
        if printf '%s\n' "$host_tests" | grep -qx "$name"; then
            host_not_run="$host_not_run $name"
        fi
    done
    if [ -z "$host_tests" ]; then
        echo "FAILED: this stage selects no host tests (label host); are the plug-ins built?"
        status=1
    elif [ -n "$host_not_run" ]; then
        echo "FAILED: host tests did not run:$host_not_run"
        FAILED=$((FAILED + $(echo "$host_not_run" | wc -w)))
        status=1
    fi
    if [ "$status" -ne 0 ]; then
        echo "total: $PASSED passed, $FAILED failed"
        exit "$status"
    fi
}

echo "== Release build and all tests"
bash scripts/build.sh "$BUILD/release" -DCMAKE_BUILD_TYPE=Release
run_ctest --test-dir "$BUILD/release" -j "$JOBS" --timeout 600

# Steinberg's validator (extensive mode) and pluginval (strictness 10, editor tests included) on
# both bundles, each run with a throw-away HOME. CI has shared/ beside the clone.
echo "== Plug-in validators"
VALIDATORS="${SORIVANTA_VALIDATORS:-$ROOT/../shared/tools/vst3-validators}"
BUNDLES=(
    "$BUILD/release/deliverables/Sorivanta_artefacts/Release/VST3/Sorivanta.vst3"
    "$BUILD/release/deliverables/SorivantaTune_artefacts/Release/VST3/Sorivanta Tune.vst3"
)
run_validator() {
    local name="$1"; shift
    local home log status=0 start
    home="$(mktemp -d)"
    log="$BUILD/validators/$name.log"
    start=$SECONDS
    HOME="$home" timeout --kill-after=10 900 "$@" > "$log" 2>&1 || status=$?
    rm -rf "$home"
    if [ "$status" -eq 0 ]; then
        echo "passed: $name ($((SECONDS - start)) s)"
        PASSED=$((PASSED + 1))
    else
        echo "FAILED: $name (exit $status, $((SECONDS - start)) s); log $log, its end:"
        tail -40 "$log"
        FAILED=$((FAILED + 1))
    fi
}
# Without them the other stages still run, but the command fails at the end: a check that did not
# run must not look passed.
VALIDATORS_MISSING=0
if [ ! -x "$VALIDATORS/validator" ] || [ ! -x "$VALIDATORS/pluginval" ]; then
    echo "NOT RUN: the plug-in validators: no executable validator and pluginval in $VALIDATORS"
    echo "         (set SORIVANTA_VALIDATORS to the folder that holds them); the command will fail"
    VALIDATORS_MISSING=1
else
    mkdir -p "$BUILD/validators"
    VALIDATOR_FAILED_BEFORE=$FAILED
    for bundle in "${BUNDLES[@]}"; do
        name="$(basename "$bundle" .vst3 | tr ' ' '_')"
        run_validator "validator-$name" "$VALIDATORS/validator" -e "$bundle"
        run_validator "pluginval-$name" xvfb-run -a -s "-screen 0 1280x1024x24" \
            "$VALIDATORS/pluginval" --strictness-level 10 --validate "$bundle"
    done
    if [ "$FAILED" -ne "$VALIDATOR_FAILED_BEFORE" ]; then
        echo "total: $PASSED passed, $FAILED failed"
        exit 1
    fi
fi

# The plug-ins are built instrumented too, and the host tests load them: the DAW session test
# (tests/deliverables) drives both through the plain VST3 interfaces from a GUI thread and two
# audio threads, and the unload test checks with LeakSanitizer what a module leaves behind.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DSORIVANTA_SANITIZE=ON -DSORIVANTA_BUILD_PLUGINS=ON \
    -DSORIVANTA_BUILD_BENCH=OFF
run_ctest --test-dir "$BUILD/asan" -j "$JOBS" --timeout 900 -LE tsan

# On CI the instrumented build (about 8 GB, most of it the test programs) goes once its stage has
# passed, so that a small disk still holds the next one.
if [ "${CI:-}" = "true" ]; then
    rm -rf "$BUILD/asan"
fi

echo "== ThreadSanitizer"
bash scripts/build.sh "$BUILD/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORIVANTA_TSAN=ON -DSORIVANTA_BUILD_PLUGINS=ON \
    -DSORIVANTA_BUILD_BENCH=OFF
# The stage is the tests labelled tsan; none means the stage would pass without checking anything.
if [ "$(ctest --test-dir "$BUILD/tsan" -N -L tsan | grep -c '^ *Test *#')" -eq 0 ]; then
    echo "FAILED: no test carries the label tsan (tests/*/*tsan*_test.cpp); the ThreadSanitizer stage has nothing to run"
    echo "total: $PASSED passed, $((FAILED + 1)) failed"
    exit 1
fi
export TSAN_OPTIONS="halt_on_error=1"
# The threading tests, and the host tests that drive the plug-ins from several threads.
run_ctest --test-dir "$BUILD/tsan" -j "$JOBS" --timeout 900 -L "tsan|threads"
if [ "$VALIDATORS_MISSING" -ne 0 ]; then
    echo "FAILED: the plug-in validators were not run (see above)"
    echo "total: $PASSED passed, $((FAILED + 1)) failed"
    exit 1
fi
echo "== all test stages passed"
echo "total: $PASSED passed, $FAILED failed"
