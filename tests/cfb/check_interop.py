#!/usr/bin/python3
"""Every stream of every real cache, and of caches made by the independent fixture writer,
must read byte-identical through our engine (cfb-dump) and through python3-olefile.

usage: check_interop.py CFB_DUMP SHARED_DIR WORK_DIR
Exit 0 when all agree, 1 with the differences listed, 77 when olefile is missing."""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Generated caches: (file name, make_thumbsdb.py arguments, what the file shows).
GENERATED = [
    ("builtin.db", ["40"], "builtin writer, mini and regular streams"),
    ("gsf.db", ["40", "--writer", "gsf"], "libgsf's container"),
    ("gsf-many.db", ["600", "--writer", "gsf"], "libgsf's right-chain directory, many entries"),
    ("sector4096.db", ["60", "--sector-size", "4096"], "major version 4"),
    ("degenerate.db", ["3000", "--tree", "degenerate"], "3000 entries in one right chain"),
    ("difat.db", ["1700", "--big-every", "1", "--big-pad", "4400"], "over 7 MB: FAT sectors listed by the DIFAT"),
    ("difat4096.db", ["1700", "--big-every", "1", "--big-pad", "4400", "--sector-size", "4096"],
     "version 4, larger stream set"),
]


def listing(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return result.stdout


def difat_sector_count(path):
    with open(path, "rb") as f:
        header = f.read(0x4C)
    return struct.unpack_from("<I", header, 0x48)[0]  # header: number of DIFAT sectors


def main(cfb_dump, shared, work):
    try:
        import olefile  # noqa: F401 (only to know it is there)
    except ImportError:
        print("python3-olefile is not installed")
        return 77
    os.makedirs(work, exist_ok=True)
    maker = os.path.join(shared, "tools", "make_thumbsdb.py")
    files = []
    for folder in ("fixtures/real", "corpus"):
        base = os.path.join(shared, folder)
        files += sorted(os.path.join(base, name) for name in os.listdir(base) if name.endswith(".db"))
    failures = []
    for name, arguments, _ in GENERATED:
        path = os.path.join(work, name)
        if not os.path.exists(path):
            subprocess.run([sys.executable, maker, path] + arguments, check=True, stdout=subprocess.DEVNULL)
        files.append(path)
    if difat_sector_count(os.path.join(work, "difat.db")) == 0:
        failures.append("difat.db: the generated file needs no DIFAT sector, so it tests nothing")

    olefile_dump = os.path.join(HERE, "olefile_dump.py")
    compared = streams = 0
    for path in files:
        ours = listing([cfb_dump, path])
        theirs = listing([sys.executable, olefile_dump, path])
        if os.path.getsize(path) == 0:
            # olefile and we both refuse the empty cache; ours must say "not a compound file".
            if not ours.startswith("error\t80030050\t"):
                failures.append("%s: expected STG_E_FILEALREADYEXISTS, got %r" % (path, ours))
            continue
        compared += 1
        streams += ours.count("\n")
        if ours != theirs:
            failures.append("%s differs:\n  ours:    %s\n  olefile: %s" % (path, ours[:300], theirs[:300]))
    print("%d files, %d streams compared" % (compared, streams))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
