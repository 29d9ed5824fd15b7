#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: pictures of both editors, taken from real windows on a virtual display:
#   docs/harmony-editor.png  the standalone program's window with the harmony editor
#   docs/tuner-editor.png    the tuner plug-in's editor, loaded through the framework's VST3 hosting
# BUILD_DIR defaults to build/release (as scripts/test.sh leaves it); it must hold the standalone
# program, the tuner's VST3 bundle and tests/plugin_editor_window.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/release}" && pwd)"
STANDALONE="$BUILD/deliverables/Sorivanta_artefacts/Release/Standalone/Sorivanta Standalone"
TUNE="$BUILD/deliverables/SorivantaTune_artefacts/Release/VST3/Sorivanta Tune.vst3"
TOOL="$BUILD/tests/plugin_editor_window"

for f in "$STANDALONE" "$TOOL"; do
    [ -x "$f" ] || { echo "screenshots: missing $f (build first)"; exit 1; }
done
[ -d "$TUNE" ] || { echo "screenshots: missing $TUNE (build first)"; exit 1; }
for cmd in xvfb-run import xdotool; do
    command -v "$cmd" >/dev/null || { echo "screenshots: $cmd is not installed (bash scripts/setup.sh)"; exit 1; }
done

mkdir -p "$ROOT/docs"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Runs inside the virtual display. Fresh settings and presets in a throw-away HOME; the pointer is
# parked in a corner so that no tooltip covers the editor.
cat > "$WORK/shoot.sh" <<'INNER'
set -euo pipefail
STANDALONE="$1"; TUNE="$2"; TOOL="$3"; OUT="$4"; WORK="$5"
xdotool mousemove 1599 1199

"$STANDALONE" > "$WORK/standalone.log" 2>&1 &
PID=$!
WID="$(timeout 20 xdotool search --sync --onlyvisible --name '^Sorivanta$' | head -1)"
sleep 1
xdotool mousemove 1599 1199
sleep 3
import -window "$WID" "$OUT/harmony-editor.png"
kill "$PID"; wait "$PID" 2>/dev/null || true

"$TOOL" "$TUNE" 30 > "$WORK/tool.log" 2>&1 &
PID=$!
for _ in $(seq 100); do grep -q '^shown' "$WORK/tool.log" && break; sleep 0.1; done
SIZE="$(sed -n 's/^shown \([0-9]*\) x \([0-9]*\)$/\1x\2/p' "$WORK/tool.log")"
[ -n "$SIZE" ] || { cat "$WORK/tool.log"; kill "$PID"; exit 1; }
sleep 1
xdotool mousemove 1599 1199
sleep 3
import -window root -crop "$SIZE+0+0" +repage "$OUT/tuner-editor.png"
kill "$PID"; wait "$PID" 2>/dev/null || true
INNER

HOME="$WORK" xvfb-run -a -s "-screen 0 1600x1200x24" \
    bash "$WORK/shoot.sh" "$STANDALONE" "$TUNE" "$TOOL" "$ROOT/docs" "$WORK"
echo "screenshots: wrote docs/harmony-editor.png and docs/tuner-editor.png"
