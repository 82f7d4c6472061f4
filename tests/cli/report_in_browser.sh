#!/usr/bin/env bash
# Opens a report in headless Chromium and checks that the browser shows every picture; leaves a
# screenshot of the page beside the report for a person to look at.
#   report_in_browser.sh VISTREL_CLI CACHE WORK_FOLDER
set -euo pipefail
cli=$1 cache=$2 work=$3
browser=$(command -v chromium || true)
if [[ -z $browser ]]; then
    echo "SKIP: chromium is not installed"
    exit 77
fi
rm -rf "$work"
"$cli" report "$cache" -o "$work/report"

# A copy of the page that counts, once everything has loaded, the pictures the browser could
# not show, and writes the count into the page for --dump-dom to print.
check="$work/report/check.html"
sed 's|</body>|<script>addEventListener("load", () => { const all = [...document.images]; document.body.dataset.result = "pictures " + all.length + " broken " + all.filter(i => !i.complete \|\| i.naturalWidth === 0).length; });</script></body>|' \
    "$work/report/report.html" > "$check"
flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile" --virtual-time-budget=10000)
result=$("$browser" "${flags[@]}" --dump-dom "file://$check" 2>/dev/null | grep -o 'data-result="[^"]*"' || true)
"$browser" "${flags[@]}" --window-size=1200,2400 --screenshot="$work/report.png" "file://$work/report/report.html" \
    >/dev/null 2>&1 || true
echo "browser: $result; screenshot: $work/report.png"
expected=$(grep -c '<img ' "$work/report/report.html")
[[ $result == "data-result=\"pictures $expected broken 0\"" ]]
