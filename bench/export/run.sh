#!/usr/bin/env bash
# Extraction of many pictures that share one name, against as many with names of their own.
# Usage: bench/export/run.sh BUILD_DIR [N]
set -euo pipefail
"$1/bench/same-names" "${2:-20000}"
