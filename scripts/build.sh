#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds everything into DIR.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$1"; shift
JOBS="${JOBS:-$(nproc)}"
cmake -S "$ROOT" -B "$DIR" "$@" >/dev/null
cmake --build "$DIR" -j "$JOBS"
