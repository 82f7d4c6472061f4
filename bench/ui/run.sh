#!/usr/bin/env bash
# Opening a 20,000-thumbnail cache into the main window (offscreen platform) beside the
# thumbnail database's own open of the same file, in the same run (alternating passes;
# medians). Usage: bench/ui/run.sh <build folder>
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
shared=${VISTREL_SHARED_DIR:-$here/../../../shared}
cache=$build/bench-data/thumbs-20000.db
passes=7
if [[ ! -f $cache ]]; then
    mkdir -p "$(dirname "$cache")"
    /usr/bin/python3 "$shared/tools/make_thumbsdb.py" "$cache" 20000 >/dev/null
fi
cmake --build "$build" --target ui-open >/dev/null
# The window reads a folder's Thumbs.db: give the cache one of its own.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
ln -s "$cache" "$folder/Thumbs.db"
cat "$cache" >/dev/null # warm the page cache

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
results=$(QT_QPA_PLATFORM=offscreen "$build/bench/ui-open" "$folder" $passes)
database_ms=$(awk '{ print $1 }' <<<"$results" | median)
window_ms=$(awk '{ print $2 }' <<<"$results" | median)
rows=$(awk 'END { print $3 }' <<<"$results")
echo "cache: $cache ($(stat -c %s "$cache") bytes, $rows rows listed)"
echo "database alone (TAxThumbsDB): ${database_ms} ms (median of $passes)"
echo "open into the window:         ${window_ms} ms (median of $passes)"
echo "window over database:         +$(echo "scale=1; ($window_ms - $database_ms) * 100 / $database_ms" | bc)%"
