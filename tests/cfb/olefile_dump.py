#!/usr/bin/python3
"""Lists every stream of a compound file as python3-olefile reads it: one line per stream,
"<path with / between elements>\t<size>\t<sha256>", sorted by path; the same format cfb-dump prints.
A file olefile refuses prints one line "error\t<reason>" and exits 1."""
import hashlib
import sys

import olefile


def main(path):
    # olefile walks a storage's child tree by recursion, one level per sibling; libgsf-style
    # trees (one long right chain) of a few thousand entries exceed Python's default limit.
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 50000))
    try:
        ole = olefile.OleFileIO(path)
    except Exception as error:  # olefile raises several types for files it refuses
        print("error\t%s" % error)
        return 1
    lines = []
    for entry in ole.listdir(streams=True, storages=False):
        data = ole.openstream(entry).read()
        lines.append("%s\t%d\t%s" % ("/".join(entry), len(data), hashlib.sha256(data).hexdigest()))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
