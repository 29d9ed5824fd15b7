#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds everything into DIR.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DIR="$1"; shift
JOBS="${JOBS:-$(nproc)}"
# Builds in any clone share the compiler cache: paths inside the clone are hashed relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S "$ROOT" -B "$DIR" "$@" >/dev/null
cmake --build "$DIR" -j "$JOBS"
