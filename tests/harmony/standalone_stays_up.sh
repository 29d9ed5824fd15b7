#!/usr/bin/env bash
# Starts the standalone program under a virtual display with a throw-away HOME and checks that it
# is still running a few seconds later, then closes it.
set -u
BIN="$1"
SECONDS_UP="${2:-4}"
[ -x "$BIN" ] || { echo "no program at $BIN"; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed"; exit 1; }

HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT

# xvfb-run keeps the program in the foreground; the timeout ends it after the wait.
# Exit 124 means it was still running when the timeout came, which is the pass condition.
HOME="$HOME_DIR" timeout --signal=TERM --kill-after=5 "$SECONDS_UP" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$BIN" > "$HOME_DIR/out.log" 2>&1
rc=$?
if [ "$rc" -eq 124 ]; then
    echo "standalone stayed up for ${SECONDS_UP} s"
    ls "$HOME_DIR/.config" 2>/dev/null
    exit 0
fi
echo "standalone exited early with status $rc"
cat "$HOME_DIR/out.log"
exit 1
