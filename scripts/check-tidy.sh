#!/usr/bin/env bash
# Fails when clang-tidy, with the project's .clang-tidy, finds anything in the program's sources
# (src/; not the tests, fuzz targets or benchmarks) as the build in <build-dir> compiles them
# (its compile_commands.json, after that build has run, so that moc and uic output exists).
#
# The whole tree every time: a check limited to what changed since origin/main would check
# nothing in a fresh clone, where the two are the same. It takes minutes (nearly all of it
# parsing the Qt headers again for each file), so only the normal build runs it.
set -euo pipefail
build=$(cd "${1:?usage: check-tidy.sh <build-dir>}" && pwd)
cd "$(dirname "$0")/.."
root=$PWD
database=$build/compile_commands.json
if [[ ! -f $database ]]; then
    echo "no compile_commands.json in $build" >&2
    exit 1
fi

mapfile -t candidates < <(find src -name '*.cpp')

# Only what the build compiles has a command line to check with.
files=()
while IFS= read -r path; do
    [[ -n $path ]] || continue
    if grep -qF "\"file\": \"$root/$path\"" "$database"; then
        files+=("$root/$path")
    fi
done < <(printf '%s\n' "${candidates[@]+"${candidates[@]}"}" | sort -u)
if ((${#files[@]} == 0)); then
    echo "no source file of src/ is in $database: nothing was checked" >&2
    exit 1
fi
echo "${#files[@]} files"

jobs=${VISTREL_TIDY_JOBS:-2}
# clang-tidy 14 always colours its findings; a test log reads better without.
if command -v run-clang-tidy >/dev/null; then
    patterns=()
    for file in "${files[@]}"; do
        patterns+=("^$(printf '%s' "$file" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$")
    done
    run-clang-tidy -quiet -j "$jobs" -p "$build" "${patterns[@]}" 2>&1 | sed 's/\x1b\[[0-9;]*m//g'
else
    printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n 4 clang-tidy --quiet -p "$build" 2>&1 |
        sed 's/\x1b\[[0-9;]*m//g'
fi
echo "clang-tidy found nothing"
