#!/usr/bin/env bash
# Renders each manual page as man does and fails on any warning groff or man gives.
# Usage: check-manual-pages.sh PAGE...
# Needs: man-db, groff-base.
set -euo pipefail
command -v man >/dev/null || { echo "FAIL: man is missing (make test-deps installs man-db)" >&2; exit 1; }
failed=0
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || { echo "FAIL $page: man failed"; failed=1; }
    if [[ -n $warnings ]]; then
        echo "FAIL $page:"
        echo "$warnings"
        failed=1
    else
        echo "ok   $page: $(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l) lines, no warnings"
    fi
done
exit "$failed"
