#!/usr/bin/env bash
# Runs every benchmark program of a build folder.
set -euo pipefail
DIR="${1:-build/release}"
for b in "$DIR"/bench/*_bench; do
    echo "== $(basename "$b")"
    "$b"
done
