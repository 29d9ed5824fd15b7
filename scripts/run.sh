#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, runs the benchmarks and starts the
# standalone harmony engine (Sorivanta Standalone).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
bash scripts/build.sh "$BUILD/release" -DCMAKE_BUILD_TYPE=Release
bash scripts/bench.sh "$BUILD/release"

APP="$BUILD/release/deliverables/Sorivanta_artefacts/Release/Standalone/Sorivanta Standalone"
if [ ! -x "$APP" ]; then
    echo "run: the standalone program was not built ($APP)" >&2
    exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: built everything, but there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)," >&2
    echo "     so the standalone program cannot open its window. Start it on a desktop with:" >&2
    echo "     \"$APP\"" >&2
    exit 2
fi
echo "run: starting Sorivanta Standalone"
exec "$APP"
