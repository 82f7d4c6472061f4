#!/usr/bin/env bash
# Reading and extracting whole caches with vistrel-cli, beside cat and tar in the same run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VISTREL_WRITER="$here/../../../shared/tools/make_thumbsdb.py" /usr/bin/python3 "$here/bench.py" "${1:-build}"
