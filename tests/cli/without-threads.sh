#!/usr/bin/env bash
# vistrel-cli where no thread can be started (a process limit of one, as in a tight container):
# list, list --json, timeline and extract still do all their work, on the one thread they have,
# and give what they give with threads. Needs a user other than root to run as (the limit does
# not bind root); skipped (77) without one.
# Usage: without-threads.sh VISTREL_CLI WRITER
set -uo pipefail
cli=$1
writer=$2
user=nobody
if [[ $(id -u) -ne 0 ]] || ! id "$user" >/dev/null 2>&1 || ! command -v prlimit >/dev/null; then
    echo "SKIP: needs root, a user '$user' and prlimit"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# Enough entries that a listing would read them on several threads.
/usr/bin/python3 "$writer" "$work/thumbs.db" 1200 >/dev/null || exit 1
chmod 644 "$work/thumbs.db"
# The binary and its folder must be reachable by that user.
as_user() { runuser -u "$user" -- "$@"; }
if ! as_user test -x "$cli"; then
    cp "$cli" "$work/vistrel-cli" && chmod 755 "$work/vistrel-cli"
    cli=$work/vistrel-cli
fi
failed=0
for command in "list" "list --json --hash md5,sha1,sha256" "timeline"; do
    # shellcheck disable=SC2086
    as_user "$cli" $command "$work/thumbs.db" >"$work/threads.out" 2>&1
    with=$?
    # shellcheck disable=SC2086
    as_user prlimit --nproc=1 "$cli" $command "$work/thumbs.db" >"$work/alone.out" 2>&1
    alone=$?
    if [[ $with -ne 0 || $alone -ne $with ]] || ! cmp -s "$work/threads.out" "$work/alone.out"; then
        echo "FAIL: $command without threads (exit $alone, with threads $with):"
        head -c 400 "$work/alone.out"
        failed=1
    else
        echo "ok: $command ($(wc -c <"$work/alone.out") bytes, the same as with threads)"
    fi
done
mkdir -m 777 "$work/out"
as_user "$cli" extract -q "$work/thumbs.db" -o "$work/out/threads" || failed=1
if ! as_user prlimit --nproc=1 "$cli" extract -q "$work/thumbs.db" -o "$work/out/alone"; then
    echo "FAIL: extract without threads"
    failed=1
elif ! cmp -s "$work/out/threads/manifest.csv" "$work/out/alone/manifest.csv" ||
    [[ $(find "$work/out/alone" -type f | wc -l) -ne $(find "$work/out/threads" -type f | wc -l) ]]; then
    echo "FAIL: extract without threads wrote other files or another manifest"
    failed=1
else
    echo "ok: extract ($(find "$work/out/alone" -type f | wc -l) files, the same manifest as with threads)"
fi
exit $failed
