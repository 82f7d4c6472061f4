#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it with the
# project's .clang-format; prints the places. `make format` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror
echo "every C++ file is formatted"
