#!/usr/bin/python3
"""Builds a thumbs.db whose Catalog says what a test needs, packed by libgsf's `gsf createole`.

The thumbnails come from the shared fixture writer (--dump-dir); this script only rewrites the
Catalog and packs the streams, so the container is made by an independent tool, not by us.

    make_variant_cache.py OUT.db COUNT [--name K=TEXT] [--index K=N] [--count N]
                          [--cut-catalog BYTES] [--no-stream K] [--cut-stream K=BYTES]
K is the 1-based position of an entry in the catalog.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

WRITER = os.path.join(os.environ.get("VISTREL_SHARED_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared")),
                      "tools", "make_thumbsdb.py")


def pairs(values):
    out = {}
    for value in values:
        key, _, text = value.partition("=")
        out[int(key)] = text
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("count", type=int)
    parser.add_argument("--name", action="append", default=[])
    parser.add_argument("--index", action="append", default=[])
    parser.add_argument("--count-field", type=int)
    parser.add_argument("--cut-catalog", type=int)
    parser.add_argument("--no-stream", action="append", type=int, default=[])
    parser.add_argument("--cut-stream", action="append", default=[])
    args = parser.parse_args()

    names = pairs(args.name)
    indexes = {k: int(v) for k, v in pairs(args.index).items()}
    work = tempfile.mkdtemp()
    try:
        dump = os.path.join(work, "dump")
        subprocess.run([sys.executable, WRITER, os.path.join(work, "base.db"), str(args.count),
                        "--dump-dir", dump, "--unicode-every", "0"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(dump, "Catalog"), "rb") as f:
            catalog = f.read()
        header = bytearray(catalog[:16])
        entries = []
        offset = 16
        for _ in range(args.count):
            length, index, filetime = struct.unpack_from("<IIQ", catalog, offset)
            end = offset + 16
            while catalog[end:end + 2] != b"\0\0":
                end += 2
            entries.append([index, filetime, catalog[offset + 16:end].decode("utf-16-le")])
            offset = end + 4
        streams = {str(e[0])[::-1]: str(e[0])[::-1] for e in entries}
        for k, text in names.items():
            entries[k - 1][2] = text
        for k, number in indexes.items():
            entries[k - 1][0] = number
        if args.count_field is not None:
            struct.pack_into("<I", header, 4, args.count_field)
        body = bytearray(header)
        for index, filetime, name in entries:
            encoded = name.encode("utf-16-le", "surrogatepass")
            body += struct.pack("<IIQ", 16 + len(encoded) + 4, index, filetime) + encoded + b"\0\0\0\0"
        if args.cut_catalog is not None:
            body = body[:args.cut_catalog]
        with open(os.path.join(dump, "Catalog"), "wb") as f:
            f.write(body)
        for k, size in pairs(args.cut_stream).items():
            path = os.path.join(dump, str(k)[::-1])
            with open(path, "rb") as f:
                kept = f.read()[:int(size)]
            with open(path, "wb") as f:
                f.write(kept)
        for k in args.no_stream:
            os.remove(os.path.join(dump, str(k)[::-1]))
            del streams[str(k)[::-1]]
        members = ["Catalog"] + sorted(streams)
        out = os.path.abspath(args.output)
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["gsf", "createole", out] + members, cwd=dump, check=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
