#!/usr/bin/python3
"""`vistrel-cli list --json` against the independent reading in expected.jsonl, for every cache
of the given folders: the same catalog entries in the same order with the same index, name,
stored size, byte count and SHA-256; missing streams reported as missing; the same orphan
streams; every Windows 7 stream byte-exact; a file that is not a compound file refused cleanly.

    check_list_against_expected.py VISTREL_CLI FOLDER [FOLDER ...]
"""
import datetime
import json
import os
import subprocess
import sys

FILETIME_OF_1970 = 116444736000000000


def utc_text(filetime):
    """The modification time a FILETIME stands for as the listing writes it: whole seconds, and
    all seven decimals when it has a sub-second part (years up to 9999; None for 0, the
    catalog's "no time")."""
    if filetime == 0:
        return None
    seconds, fraction = divmod(filetime, 10_000_000)
    when = datetime.datetime(1601, 1, 1) + datetime.timedelta(seconds=seconds)
    return when.strftime("%Y-%m-%dT%H:%M:%S") + (".%07dZ" % fraction if fraction else "Z")


def check_cache(cli, folder, expected):
    path = os.path.join(folder, expected["file"])
    run = subprocess.run([cli, "list", "--json", path], capture_output=True, timeout=120)
    problems = []
    if expected.get("error"):
        # Not a compound file: refused with exit status 1 and the file named.
        if run.returncode != 1:
            problems.append("exit status %d, expected 1" % run.returncode)
        if path.encode() not in run.stderr:
            problems.append("the error does not name the file: %r" % run.stderr[:200])
        return problems
    if run.returncode != 0:
        return ["exit status %d: %s" % (run.returncode, run.stderr.decode(errors="replace")[:300])]
    lines = run.stdout.decode("utf-8").splitlines()
    if len(lines) != 1:
        return ["%d lines of JSON for one cache" % len(lines)]
    got = json.loads(lines[0])
    catalog = got["catalog"]
    if expected["catalog"] is None:
        if catalog is not None:
            problems.append("catalog %r, expected none" % catalog)
    else:
        for key in ("signature", "count", "width", "height"):
            if catalog[key] != expected["catalog"][key]:
                problems.append("catalog %s: %r, expected %r" % (key, catalog[key], expected["catalog"][key]))
    kinds = [e["kind"] for e in got["entries"]]
    # Catalog entries first, then orphans and Windows 7 streams.
    if kinds != sorted(kinds, key=lambda k: k != "catalog"):
        problems.append("catalog entries are not listed first")
    ours = [e for e in got["entries"] if e["kind"] == "catalog"]
    theirs = expected["entries"]
    if len(ours) != len(theirs):
        problems.append("%d entries, expected %d" % (len(ours), len(theirs)))
    for position, (mine, want) in enumerate(zip(ours, theirs)):
        where = "entry %d" % position
        if mine["index"] != want["index"] or mine["name"] != want["name"] or mine["id"] != want["index"]:
            problems.append("%s: %r/%r, expected %r/%r" % (where, mine["index"], mine["name"], want["index"], want["name"]))
        if not want["present"]:
            if mine["status"] != "missing" or mine["sha256"] is not None or mine["bytes"] != 0:
                problems.append("%s: stream missing, reported %r" % (where, mine))
            continue
        for key, want_key in (("size", "size_field"), ("bytes", "bytes"), ("sha256", "sha256")):
            if mine[key] != want[want_key]:
                problems.append("%s: %s %r, expected %r" % (where, key, mine[key], want[want_key]))
        if mine["filetime"] != want["filetime"]:
            problems.append("%s: filetime %r, expected %r" % (where, mine["filetime"], want["filetime"]))
        if want["filetime"] < 2650467744000000000 and mine["modified"] != utc_text(want["filetime"]):
            problems.append("%s: modified %r, expected %r (FILETIME %d)"
                            % (where, mine["modified"], utc_text(want["filetime"]), want["filetime"]))
        if mine["status"] == "missing":
            problems.append("%s: reported missing" % where)

    orphans = sorted(e["name"] for e in got["entries"] if e["kind"] == "orphan")
    if orphans != sorted(expected.get("orphans", [])):
        problems.append("orphans %r, expected %r" % (orphans, expected.get("orphans")))
    for e in got["entries"]:
        if e["kind"] == "orphan" and e["status"] != "orphan":
            problems.append("orphan %s: status %r" % (e["name"], e["status"]))

    win7 = {e["name"]: e for e in got["entries"] if e["kind"] == "win7"}
    wanted = {w["stream"]: w for w in expected.get("win7", [])}
    if sorted(win7) != sorted(wanted):
        problems.append("Windows 7 streams %r, expected %r" % (sorted(win7)[:5], sorted(wanted)[:5]))
    for name in sorted(set(win7) & set(wanted)):
        mine, want = win7[name], wanted[name]
        for key, want_key in (("size", "size_field"), ("bytes", "bytes"), ("sha256", "sha256")):
            if mine[key] != want[want_key]:
                problems.append("%s: %s %r, expected %r" % (name, key, mine[key], want[want_key]))
        if mine["id"] != name or mine["stream"] != name:
            problems.append("%s: id %r, stream %r" % (name, mine["id"], mine["stream"]))
    return problems


def main():
    cli = sys.argv[1]
    failures = 0
    checked = 0
    for folder in sys.argv[2:]:
        with open(os.path.join(folder, "expected.jsonl"), encoding="utf-8") as lines:
            for line in lines:
                expected = json.loads(line)
                problems = check_cache(cli, folder, expected)
                checked += 1
                if problems:
                    failures += 1
                    print("FAIL %s:\n  %s" % (expected["file"], "\n  ".join(problems[:10])))
    print("%d caches checked, %d differ" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
