#!/usr/bin/env bash
# Runs two builds' vistrel-cli on the same caches and compares everything they write: standard
# output, standard error and exit status of every command, and for extract and report every
# file and folder of the output folder (name, type, mode, size, modification time, contents).
# A change that must leave the program's output as it was passes when nothing differs.
# Each difference is printed with its command, its input and the first differing lines.
# Usage: scripts/compare-programs.sh OLD_BIN_DIR NEW_BIN_DIR [OUT_DIR]
#   Each BIN_DIR is a build's bin folder: vistrel-cli runs the report with the
#   vistrel-cli-pictures beside it.
#   OUT_DIR (default /tmp/compare-programs) keeps the generated caches in OUT_DIR/data for the
#   next run; everything else the script writes there is removed when it ends.
#   COMPARE_JOBS (default 6) inputs are compared at once.
# Exit status: 0 no difference, 1 some output differs (or a comparison could not run), 2 usage.
set -euo pipefail

usage() {
    echo "usage: $0 OLD_BIN_DIR NEW_BIN_DIR [OUT_DIR]  (each BIN_DIR holding vistrel-cli)" >&2
    exit 2
}
[[ $# -eq 2 || $# -eq 3 ]] || usage
for dir in "$1" "$2"; do
    [[ -x $dir/vistrel-cli && -f $dir/vistrel-cli ]] || { echo "$0: no vistrel-cli in $dir" >&2; usage; }
done
here=$(dirname "$(realpath "$0")")
shared=$(realpath "${VISTREL_SHARED_DIR:-$here/../../shared}")
out_dir=${3:-/tmp/compare-programs}
mkdir -p "$out_dir/data"
out_dir=$(realpath "$out_dir")
data=$out_dir/data
old_bin=$(realpath "$1")
new_bin=$(realpath "$2")
started=$SECONDS

# Generated caches: the size the benchmarks read, a small one, and damaged or unusual ones.
# Made once: a run finds them in OUT_DIR/data.
recipes=(
    "bench-20000.db 20000"
    "bench-1000.db 1000"
    "truncated.db 1000 --damage truncate=0.6"
    "missing-and-orphan.db 1000 --damage missing-stream=7 --damage orphan-stream=12"
    "bad-catalog.db 1000 --damage bad-entry-length=30 --damage count-mismatch=1200"
    "bad-jpegs.db 1000 --damage jpeg-no-eoi=3 --damage jpeg-garbage=4 --damage header-size-mismatch=6"
    "bad-fat.db 1000 --damage fat-loop=5 --damage fat-out-of-range=10"
    "no-catalog.db 1000 --no-catalog"
    "v4-full-paths.db 1000 --sector-size 4096 --full-paths --mixed-ext --aspect mixed"
)
for recipe in "${recipes[@]}"; do
    read -r -a words <<<"$recipe"
    name=${words[0]}
    [[ -f $data/$name ]] && continue
    # Written beside and renamed, so that an interrupted run leaves no half cache to reuse.
    /usr/bin/python3 "$shared/tools/make_thumbsdb.py" "$data/$name.part" "${words[@]:1}" >/dev/null
    mv "$data/$name.part" "$data/$name"
done

work=$(mktemp -d "$out_dir/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
mkdir "$work/home" "$work/tmp" "$work/results"
# Both builds run in the same surroundings, none of them the caller's: a private home and
# temporary folder, a UTF-8 locale (cache names are Unicode), and a time zone away from UTC
# with a quarter hour in it, so that a date taken as local time instead of UTC shows.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share TMPDIR=$work/tmp
export LC_ALL=C.UTF-8 TZ=Asia/Kathmandu QT_QPA_PLATFORM=offscreen
export old_bin new_bin work data

# Every file and folder below $1 with its type, mode, modification time, and for files the
# size and number of links (extract links a picture stored twice), one per line by name.
# Times between $2 and $3 (the run's start and end, in seconds) read "run-time": folders,
# manifest.csv, the report and entries the catalog does not date are dated when they are
# written. The margin allows for the file system's coarse clock.
tree_listing() {
    local tree=$1 start=$2 end=$3
    [[ -e $tree ]] || { echo "(no output folder)"; return; }
    (cd "$tree" && find . -mindepth 1 \( -type d -printf '%P/\t%y\t%m\t-\t%T@\n' \) -o \
        \( -type l -printf '%P -> %l\t%y\t%m\t-\t%T@\n' \) -o -printf '%P\t%y\t%m\t%s\t%T@\t%n\n') |
        awk -F'\t' -v OFS='\t' -v start="$start" -v end="$end" \
            '{ if ($5 + 0 >= start - 1 && $5 + 0 <= end + 1) $5 = "run-time"; print }' | LC_ALL=C sort
}
export -f tree_listing

# The report tells when it was made, in report.html and in the first column of report.csv;
# only that time is replaced. Its output folder's path is not in it.
normalise_report_time() {
    local tree=$1 time='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z'
    [[ -f $tree/report.html ]] && sed -i -E "s/<p>Made $time \(UTC\)/<p>Made (report time) (UTC)/" "$tree/report.html"
    [[ -f $tree/report.csv ]] && sed -i -E "s/^$time,/(report time),/" "$tree/report.csv"
    return 0
}
export -f normalise_report_time

# Runs one build ($1: old or new) with the arguments after it in the job folder $job; @OUT@
# among them becomes the output folder. Both builds are given the same output folder's path
# (each run's folder is moved aside after it), so their messages need no normalising. A run
# that hangs is stopped after 5 minutes, which its exit status (124) then shows.
run_build() {
    local build=$1 bin start end status=0
    shift
    [[ $build == old ]] && bin=$old_bin || bin=$new_bin
    rm -rf "$job/out"
    start=$(date +%s.%N)
    (cd "$job" && timeout 300 "$bin/vistrel-cli" "${@//@OUT@/$job/out}" >"$job/$build.stdout" 2>"$job/$build.stderr") ||
        status=$?
    end=$(date +%s.%N)
    echo "$status" >"$job/$build.status"
    tree_listing "$job/out" "$start" "$end" >"$job/$build.listing"
    if [[ -e $job/out ]]; then
        mv "$job/out" "$job/$build.tree"
        normalise_report_time "$job/$build.tree"
    fi
}
export -f run_build

# Where two files differ: cmp's first differing byte and the text around it in each (a JSON
# line runs to megabytes), then diff's first lines cut at 200 characters; for binary files
# cmp's line alone.
show_difference() {
    local old=$1 new=$2 first lines from
    first=$(cmp "$old" "$new" 2>&1 | head -n 1) || true
    lines=$(diff "$old" "$new" | head -n 12 | cut -c 1-200) || true
    first=${first//"$old"/old} first=${first//"$new"/new}
    echo "    cmp: ${first#cmp: }"
    # "differ: byte N, line L" (N differs) or "EOF on old after byte N, line L" (N + 1 differs)
    if [[ $first =~ byte\ ([0-9]+) ]]; then
        from=${BASH_REMATCH[1]}
        [[ $first == *EOF* ]] && from=$((from + 1))
    fi
    if [[ $lines == "Binary files "* ]]; then
        return
    fi
    if [[ -n ${from:-} ]]; then
        from=$((from > 60 ? from - 60 : 1))
        echo "    old: $(tail -c "+$from" "$old" | head -c 140 | sed -z 's/\n/\\n/g')"
        echo "    new: $(tail -c "+$from" "$new" | head -c 140 | sed -z 's/\n/\\n/g')"
    fi
    printf '%s\n' "$lines" | sed 's/^/    /'
}
export -f show_difference

# Runs both builds with the arguments given and appends to $result one line saying whether
# they agree, and under a difference its details.
compare_command() {
    local what="vistrel-cli $*${paths[*]:+ ${paths[*]}}" part differed=0 line name old_tree new_tree
    what=${what//@OUT@/OUT}
    run_build old "$@" "${paths[@]}"
    run_build new "$@" "${paths[@]}"
    for part in status stdout stderr listing; do
        if ! cmp -s "$job/old.$part" "$job/new.$part"; then
            [[ $differed -eq 1 ]] || echo "DIFFERS: $what" >>"$result"
            differed=1
            echo "  $part (< old, > new):" >>"$result"
            show_difference "$job/old.$part" "$job/new.$part" >>"$result"
        fi
    done
    old_tree=$job/old.tree new_tree=$job/new.tree
    if [[ -d $old_tree && -d $new_tree ]]; then
        # Names only in one tree show in the listing; here the contents of the files in both.
        local shown=0
        while IFS= read -r line; do
            [[ $line == "Files $old_tree/"*" differ" ]] || continue
            [[ $differed -eq 1 ]] || echo "DIFFERS: $what" >>"$result"
            differed=1
            # "Files OLD/NAME and NEW/NAME differ": the name is the same in both halves.
            line=${line#"Files $old_tree/"}
            line=${line%" differ"}
            name=${line:0:$(((${#line} - ${#new_tree} - 6) / 2))}
            if ((shown++ < 3)); then
                echo "  file $name (< old, > new):" >>"$result"
                show_difference "$old_tree/$name" "$new_tree/$name" >>"$result"
            else
                echo "  file $name" >>"$result"
            fi
        done < <(diff -rq --no-dereference "$old_tree" "$new_tree" || true)
    fi
    [[ $differed -eq 1 ]] || echo "same: $what" >>"$result"
    rm -rf "$job"/old.* "$job"/new.*
}
export -f compare_command

# One input: "NUMBER<TAB>KIND<TAB>PATH<TAB>PATH...", KIND saying which commands it gets.
compare_input() {
    local number kind fields
    IFS=$'\t' read -r -a fields <<<"$1"
    number=${fields[0]} kind=${fields[1]} paths=("${fields[@]:2}")
    job=$work/job-$number result=$work/results/$number
    mkdir "$job"
    : >"$result"
    case $kind in
    each)
        compare_command list
        compare_command list --json --hash md5,sha1,sha256
        compare_command list --no-recover
        compare_command timeline
        compare_command extract -o @OUT@
        compare_command extract --raw -o @OUT@
        compare_command report -o @OUT@
        ;;
    recursive)
        compare_command list -r --json --hash md5,sha1,sha256
        compare_command timeline -r
        ;;
    usage)
        paths=()
        compare_command --version
        compare_command --help
        for command in list extract report timeline; do compare_command "$command" --help; done
        compare_command list
        compare_command list --hash crc32 "$data/bench-1000.db"
        compare_command extract "$data/bench-1000.db"
        ;;
    esac
    rm -rf "$job"
    echo "done" >>"$result"
    if grep -q "^DIFFERS" "$result"; then echo "differs: ${paths[*]:-usage}"; fi
}
export -f compare_input

# The inputs, the largest first so that they do not finish last alone.
{
    for recipe in "${recipes[@]}"; do printf 'each\t%s\n' "$data/${recipe%% *}"; done
    printf 'usage\n'
    printf 'recursive\t%s\n' "$shared/fixtures/real" "$shared/corpus" "$shared/fixtures/explorer-win7"
    find "$shared/fixtures/real" "$shared/corpus" "$shared/fixtures/thumbcache" "$shared/fixtures/explorer-win7" \
        -type f -name '*.db' | LC_ALL=C sort | sed 's/^/each\t/'
    # The folder's caches given together are joined with their index; the folder itself names
    # none of them as Explorer does, so it is compared too, as the error it gives.
    mapfile -t caches < <(find "$shared/fixtures/thumbcache" -type f -name '*.db' | LC_ALL=C sort)
    (IFS=$'\t' && echo "each"$'\t'"${caches[*]}")
    printf 'each\t%s\n' "$shared/fixtures/thumbcache"
    find "$shared/fixtures/explorer-win7" -mindepth 1 -maxdepth 1 -type d | LC_ALL=C sort | sed 's/^/each\t/'
} | awk '{ print NR "\t" $0 }' >"$work/inputs"

inputs=$(wc -l <"$work/inputs")
echo "comparing $old_bin and $new_bin on $inputs inputs" >&2
# shellcheck disable=SC2016 # $1 is the argument xargs passes to the inner shell
xargs -d '\n' -n 1 -P "${COMPARE_JOBS:-6}" bash -euo pipefail -c 'compare_input "$1"' _ <"$work/inputs" >&2 || true

commands=0 differing=0 unfinished=0
for number in $(seq "$inputs"); do
    file=$work/results/$number
    if [[ ! -f $file ]] || [[ $(tail -n 1 "$file") != "done" ]]; then
        echo "NOT RUN: input $(sed -n "${number}p" "$work/inputs" | cut -f 2- | tr '\t' ' ')"
        unfinished=$((unfinished + 1))
        continue
    fi
    commands=$((commands + $(grep -c -E '^(same|DIFFERS):' "$file" || true)))
    differing=$((differing + $(grep -c '^DIFFERS:' "$file" || true)))
    grep -v -E '^(same: |done$)' "$file" || true
done
echo "$commands commands on $inputs inputs, $differing differ, $unfinished inputs not compared" \
    "($((SECONDS - started)) s)"
[[ $differing -eq 0 && $unfinished -eq 0 ]]
