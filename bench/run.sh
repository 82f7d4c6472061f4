#!/usr/bin/env bash
# Runs every benchmark under bench/*/run.sh against the given build folder.
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")"
for script in */run.sh; do
    echo "== ${script%/run.sh}"
    bash "$script" "$build"
done
