#!/usr/bin/env bash
# The main job: installs what is missing, builds everything and runs the benchmarks.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
bash scripts/build.sh "$BUILD/release" -DCMAKE_BUILD_TYPE=Release
bash scripts/bench.sh "$BUILD/release"
