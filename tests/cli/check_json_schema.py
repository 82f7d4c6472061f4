#!/usr/bin/python3
"""`vistrel-cli list --json` against the schema table in the README: every line one object, one per
PATH in the order given (unreadable ones included, as "status": "error", with the entries listed
before the failure where it came part way); every field of every
object named in the table for that object, of the type the table gives; every field the table
marks "always" present; the file's digests last; ids unique within each cache. Runs every cache
of the given folders in one listing, with files that cannot be read among them, and again with
every digest.

    check_json_schema.py VISTREL_CLI README FOLDER [FOLDER ...]
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

TYPES = {
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "null": lambda v: v is None,
}


def schema_table(readme):
    """{object: {field: (type names, always)}} from the README's table."""
    table = {}
    with open(readme, encoding="utf-8") as text:
        rows = [line for line in text if line.startswith("| ")]
    header = next(i for i, row in enumerate(rows) if row.startswith("| Object | Field | Type |"))
    for row in rows[header + 1:]:
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        if len(cells) < 4 or set(cells[0]) <= set("-"):
            continue
        obj, fields, types, present = cells[:4]
        kinds = types.split(" or ")
        unknown = [k for k in kinds if k not in TYPES]
        if unknown:
            raise SystemExit("README: unknown type %r for %s" % (unknown, fields))
        for field in re.findall(r"`([a-z0-9_]+)`", fields):
            table.setdefault(obj, {})[field] = (kinds, present == "always")
    return table


def check_object(table, name, value, where, problems):
    fields = table.get(name)
    if fields is None:
        problems.append("%s: no table for %r objects" % (where, name))
        return
    if not isinstance(value, dict):
        problems.append("%s: %r is not an object" % (where, value))
        return
    for field, item in value.items():
        if field not in fields:
            problems.append("%s: field %r is not in the table for %s" % (where, field, name))
        elif not any(TYPES[k](item) for k in fields[field][0]):
            problems.append("%s: %s is %r, not %s" % (where, field, item, " or ".join(fields[field][0])))
    for field, (_, always) in fields.items():
        if always and field not in value:
            problems.append("%s: %s misses %r" % (where, name, field))


def check_line(table, cache, path, digests, problems):
    where = path
    check_object(table, "cache", cache, where, problems)
    if cache.get("file") != path:
        problems.append("%s: line names %r" % (where, cache.get("file")))
    if cache.get("schema") != 2:
        problems.append("%s: schema %r" % (where, cache.get("schema")))
    for digest in ("md5", "sha1", "sha256"):
        if (digest in cache) != (digest in digests):
            problems.append("%s: %s %s" % (where, digest, "missing" if digest in digests else "not asked for"))
    # The file's digests end the line, in the order asked for (json keeps the order read).
    if list(cache)[-len(digests):] != digests:
        problems.append("%s: the line ends with %r, not the file's digests" % (where, list(cache)[-len(digests):]))
    # A cache that failed part way keeps the entries listed before the failure; its damage is
    # not told.
    if cache.get("status") == "error":
        if not cache.get("error") or "damage" in cache:
            problems.append("%s: an error without its message, or with damage" % where)
        if "entries" not in cache:
            return
    elif cache.get("status") != "ok" or "entries" not in cache or "damage" not in cache:
        problems.append("%s: status %r without entries and damage" % (where, cache.get("status")))
        return
    index = "thumbcache_index" in cache
    for key in ("catalog", "thumbcache", "thumbcache_index"):
        if isinstance(cache.get(key), dict):
            check_object(table, key, cache[key], "%s %s" % (where, key), problems)
    ids = set()
    for position, entry in enumerate(cache["entries"]):
        here = "%s entry %d" % (where, position)
        check_object(table, "index entry" if index else "entry", entry, here, problems)
        if entry.get("id") in ids:
            problems.append("%s: id %r given twice" % (here, entry.get("id")))
        ids.add(entry.get("id"))
        for digest in digests:
            if not index and digest not in entry:
                problems.append("%s: no %s" % (here, digest))
    for position, damage in enumerate(cache.get("damage", [])):
        check_object(table, "damage", damage, "%s damage %d" % (where, position), problems)
    for position, row in enumerate(cache.get("not_in_index", [])):
        check_object(table, "not_in_index", row, "%s not_in_index %d" % (where, position), problems)


def main():
    cli, readme, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    table = schema_table(readme)
    caches = sorted(p for folder in folders for p in glob.glob(os.path.join(folder, "*.db")))
    problems = []
    with tempfile.TemporaryDirectory() as work:
        garbage = os.path.join(work, "Thumbs.db")
        with open(garbage, "wb") as made:
            made.write(b"not a compound file")
        # Unreadable paths among the caches: each still has its line, in its place.
        paths = [os.path.join(work, "missing.db"), caches[0], garbage] + caches[1:]
        for digests in (["sha256"], ["md5", "sha1", "sha256"]):
            command = [cli, "list", "--json"] + (["--hash", ",".join(digests)] if len(digests) > 1 else []) + paths
            run = subprocess.run(command, capture_output=True, timeout=900)
            lines = run.stdout.decode("utf-8").split("\n")
            if lines[-1] != "":
                problems.append("the output does not end with a line break")
            lines = lines[:-1]
            if run.returncode != 1:
                problems.append("exit status %d with unreadable files among the paths" % run.returncode)
            if len(lines) != len(paths):
                problems.append("%d lines for %d paths" % (len(lines), len(paths)))
            errors = 0
            for path, line in zip(paths, lines):
                try:
                    cache = json.loads(line)
                except ValueError as error:
                    problems.append("%s: not one JSON object on its line: %s" % (path, error))
                    continue
                errors += cache.get("status") == "error"
                check_line(table, cache, path, digests, problems)
            if errors < 2:
                problems.append("%d error lines, expected at least the two unreadable files" % errors)
    for problem in problems[:40]:
        print("FAIL", problem)
    print("%d caches listed against %d schema fields, %d problems"
          % (len(caches), sum(len(f) for f in table.values()), len(problems)))
    return 1 if problems or not caches else 0


if __name__ == "__main__":
    sys.exit(main())
