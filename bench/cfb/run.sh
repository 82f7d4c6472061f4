#!/usr/bin/env bash
# Reading every stream of a 20,000-thumbnail cache, beside `cat` of the same file in the same
# run (warm cache, several passes; medians): in name order, and as the thumbnail database reads.
# Usage: bench/cfb/run.sh <build folder>
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
shared=${VISTREL_SHARED_DIR:-$here/../../../shared}
cache=$build/bench-cfb/thumbs-20000.db
passes=7
if [[ ! -f $cache ]]; then
    mkdir -p "$(dirname "$cache")"
    /usr/bin/python3 "$shared/tools/make_thumbsdb.py" "$cache" 20000 >/dev/null
fi
cmake --build "$build" --target cfb-read-all >/dev/null
cat "$cache" >/dev/null  # warm the page cache

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cat_ms=$(for _ in $(seq $passes); do
    start=$(date +%s%N); cat "$cache" >/dev/null; end=$(date +%s%N)
    echo "scale=3; ($end - $start) / 1000000" | bc
done | median)
read_ms=$("$build/bench/cfb-read-all" "$cache" $passes | awk '{ print $1 }' | median)
thumbs_ms=$("$build/bench/cfb-read-all" "$cache" $passes thumbnails | awk '{ print $1 }' | median)
size=$(stat -c %s "$cache")
echo "cache: $cache ($size bytes, 20000 thumbnail streams + Catalog)"
echo "cat:            ${cat_ms} ms (median of $passes)"
echo "read all (cfb): ${read_ms} ms (median of $passes)"
echo "ratio:          $(echo "scale=1; $read_ms / $cat_ms" | bc)x"
echo "read as thumbnails (\"1\", \"2\", ...; header words, then the rest): ${thumbs_ms} ms (median of $passes)"
echo "ratio:          $(echo "scale=1; $thumbs_ms / $cat_ms" | bc)x"
