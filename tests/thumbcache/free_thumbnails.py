#!/usr/bin/python3
"""Deletes thumbnails from a thumbs.db the way Windows does, keeping their bytes, for the
recovery tests; and reads a recovered picture back out of a file on its own, to check a find.

    free_thumbnails.py free IN.db OUT.db [--free K]... [--put K[,K...]=FILE]... [--lose K]...
                       [--unlink K]... [--reuse-half K]... [--aim K=M]...
        --free K      stream K leaves the tree, its directory entry is cleared and its chain
                      freed (FAT or mini FAT); its bytes stay
        --put K,..=P  after freeing, payload P is written over the freed sectors of those
                      streams, in order. P is a file (a whole thumbnail stream: header and
                      picture); png:N, a stream holding a PNG of about N bytes of noise;
                      stream:K, a copy of live stream K; jpeg-only:K, stream K's picture
                      without its header; type1:FILE.db, the first numbered stream of that
                      (Windows 2000) cache
        --lose K      stream K leaves the tree; its entry and chain stay as they were
        --ghost K=M   stream K leaves the tree (its chain freed, its bytes left) and its entry
                      is made to name live stream M's sectors and size, as when they were
                      reused since
        --unlink K    as --free, but the entry keeps its name, start sector and size (marked unused)
        --scribble K  as --free, then K's sectors from two thirds on, but for the last, are
                      overwritten (they stay free), as when a later stream used them and was
                      deleted in turn: the picture's header and its end are left
        --tail K=P    the picture of payload P (without its stream header) is written after
                      the end of live stream K in its last sector
        --reuse-half K  as --free, then the second half of K's sectors is taken by a new chain
                      and filled with other bytes, as when a later stream reuses them
        --aim K=M     stream K leaves the tree (its chain freed, its bytes left) and its entry is
                      made to name the first sector of freed stream M and the length of what
                      --put wrote there, as a crafted file may make any number of entries do
      Prints, as JSON, what a search should find: per freed or lost stream its stream name,
      the file offset of its first sector and the SHA-256 of its picture (the bytes after the
      stream header, as long as the header says).

    free_thumbnails.py check FILE OFFSET [--mini]
        Reads the picture whose stream header starts at OFFSET (the start of a free sector,
        or with --mini of a free mini sector) over the free units that follow it in file
        order, opens it with Pillow and prints its SHA-256, size in bytes and dimensions.

Standard library and Pillow only; sectors of 512 or 4096 bytes; directories of one storage.
"""
import argparse
import hashlib
import io
import json
import struct
import sys

FREE = 0xFFFFFFFF
END = 0xFFFFFFFE
NOSTREAM = 0xFFFFFFFF


class Cfb:
    def __init__(self, data):
        self.data = bytearray(data)
        self.ss = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        fat_count, self.dir_start = struct.unpack_from("<II", data, 0x2C)
        self.minifat_start, self.minifat_count = struct.unpack_from("<II", data, 0x3C)
        difat = list(struct.unpack_from("<109I", data, 0x4C))[:fat_count]
        self.fat_sectors = difat
        self.fat = []
        for s in difat:
            self.fat += list(struct.unpack_from("<%dI" % (self.ss // 4), data, self.off(s)))
        self.dir_chain = self.chain(self.dir_start)
        self.minifat_chain = self.chain(self.minifat_start) if self.minifat_count else []
        self.minifat = []
        for s in self.minifat_chain:
            self.minifat += list(struct.unpack_from("<%dI" % (self.ss // 4), data, self.off(s)))
        root = self.entry(0)
        self.mini_chain = self.chain(root["start"]) if root["size"] else []

    def off(self, sector):
        return (sector + 1) * self.ss

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        out = []
        while start not in (END, FREE) and len(out) <= len(table):
            out.append(start)
            start = table[start]
        return out

    def entry_offset(self, index):
        per = self.ss // 128
        return self.off(self.dir_chain[index // per]) + (index % per) * 128

    def entry_count(self):
        return len(self.dir_chain) * (self.ss // 128)

    def entry(self, index):
        o = self.entry_offset(index)
        raw = self.data[o:o + 128]
        length = struct.unpack_from("<H", raw, 0x40)[0]
        name = raw[:max(length - 2, 0)].decode("utf-16-le")
        return {"index": index, "name": name, "type": raw[0x42], "start": struct.unpack_from("<I", raw, 0x74)[0],
                "size": struct.unpack_from("<I", raw, 0x78)[0]}

    def find(self, name):
        for i in range(1, self.entry_count()):
            e = self.entry(i)
            if e["type"] == 2 and e["name"] == name:
                return e
        raise SystemExit("no stream %r" % name)

    def mini_off(self, unit):
        o = unit * 64
        return self.off(self.mini_chain[o // self.ss]) + o % self.ss

    # The units of a stream: ("mini" or "big", [unit...]), and each unit's file offset.
    def units_of(self, e):
        if e["size"] < 4096:
            return "mini", self.chain(e["start"], self.minifat)
        return "big", self.chain(e["start"])

    def unit_off(self, kind, unit):
        return self.mini_off(unit) if kind == "mini" else self.off(unit)

    def unit_size(self, kind):
        return 64 if kind == "mini" else self.ss

    def set_link(self, kind, unit, value):
        table, sectors = (self.minifat, self.minifat_chain) if kind == "mini" else (self.fat, self.fat_sectors)
        table[unit] = value
        per = self.ss // 4
        struct.pack_into("<I", self.data, self.off(sectors[unit // per]) + 4 * (unit % per), value)

    def relink_tree(self, removed):
        """The root's remaining children as one right-leaning chain in the format's name order."""
        keep = []
        for i in range(1, self.entry_count()):
            e = self.entry(i)
            if e["type"] in (1, 2) and i not in removed:
                keep.append(e)
        keep.sort(key=lambda e: (len(e["name"]), e["name"].upper()))
        for n, e in enumerate(keep):
            o = self.entry_offset(e["index"])
            self.data[o + 0x43] = 1  # black
            nxt = keep[n + 1]["index"] if n + 1 < len(keep) else NOSTREAM
            struct.pack_into("<III", self.data, o + 0x44, NOSTREAM, nxt, NOSTREAM)
        struct.pack_into("<I", self.data, self.entry_offset(0) + 0x4C, keep[0]["index"] if keep else NOSTREAM)


def picture_digest(stream):
    size, _, length = struct.unpack_from("<III", stream, 0)
    return hashlib.sha256(bytes(stream[size:size + length])).hexdigest()


def stream_bytes(cfb, e):
    kind, us = cfb.units_of(e)
    return b"".join(bytes(cfb.data[cfb.unit_off(kind, u):cfb.unit_off(kind, u) + cfb.unit_size(kind)])
                    for u in us)[:e["size"]]


def noise_png(size):
    """A PNG of random pixels (deterministic), whose file is about `size` bytes."""
    import random
    import zlib
    side = max(2, int((size / 3) ** 0.5))
    rng = random.Random(size)
    rows = b"".join(b"\0" + bytes(rng.randrange(256) for _ in range(3 * side)) for _ in range(side))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def payload_of(cfb, recipe):
    """The bytes to write and the SHA-256 of the picture in them."""
    kind, _, arg = recipe.partition(":")
    if kind == "png":
        picture = noise_png(int(arg))
        stream = struct.pack("<III", 12, 1, len(picture)) + picture
    elif kind == "stream":
        stream = stream_bytes(cfb, cfb.find(arg))
    elif kind == "jpeg-only":
        stream = stream_bytes(cfb, cfb.find(arg))
        return stream[12:], hashlib.sha256(stream[12:]).hexdigest()
    elif kind == "type1":
        other = Cfb(open(arg, "rb").read())
        stream = stream_bytes(other, other.find("1"))
    else:
        stream = open(recipe, "rb").read()
    return stream, picture_digest(stream)


def run_free(args):
    cfb = Cfb(open(args.input, "rb").read())
    plan = {}  # name -> action
    for k in args.free:
        plan[k] = "free"
    for k in args.unlink:
        plan[k] = "unlink"
    for k in args.lose:
        plan[k] = "lose"
    for k in args.reuse_half:
        plan[k] = "reuse-half"
    for k in args.scribble:
        plan[k] = "scribble"
    ghosts = dict(recipe.split("=") for recipe in args.ghost)
    for k in ghosts:
        plan[k] = "ghost"
    aims = dict(recipe.split("=") for recipe in args.aim)
    for k in aims:
        plan[k] = "aim"
    entries = {k: cfb.find(k) for k in plan}
    units = {k: cfb.units_of(e) for k, e in entries.items()}
    expected = []
    for k, action in plan.items():
        e = entries[k]
        kind, us = units[k]
        stream = b"".join(bytes(cfb.data[cfb.unit_off(kind, u):cfb.unit_off(kind, u) + cfb.unit_size(kind)])
                          for u in us)[:e["size"]]
        o = cfb.entry_offset(e["index"])
        if action in ("free", "unlink", "reuse-half", "scribble", "ghost", "aim"):
            for u in us:
                cfb.set_link(kind, u, FREE)
        if action in ("free", "reuse-half", "scribble"):
            cfb.data[o:o + 128] = bytes(0x40) + struct.pack("<H", 0) + bytes(128 - 0x42)
            struct.pack_into("<III", cfb.data, o + 0x44, NOSTREAM, NOSTREAM, NOSTREAM)
        elif action == "unlink":
            cfb.data[o + 0x42] = 0
        if action == "reuse-half":
            taken = us[len(us) // 2:]
            for n, u in enumerate(taken):
                cfb.set_link(kind, u, taken[n + 1] if n + 1 < len(taken) else END)
                at = cfb.unit_off(kind, u)
                cfb.data[at:at + cfb.unit_size(kind)] = bytes([0x5A]) * cfb.unit_size(kind)
        elif action == "ghost":
            live = cfb.find(ghosts[k])
            struct.pack_into("<I", cfb.data, o + 0x74, live["start"])
            struct.pack_into("<I", cfb.data, o + 0x78, live["size"])
            expected.append({"stream": k, "offset": cfb.unit_off(kind, us[0]), "mini": kind == "mini",
                             "sha256": picture_digest(stream)})
        elif action == "scribble":
            for u in us[2 * len(us) // 3:-1]:
                at = cfb.unit_off(kind, u)
                cfb.data[at:at + cfb.unit_size(kind)] = bytes([0x5A]) * cfb.unit_size(kind)
        elif action != "aim":
            expected.append({"stream": k, "offset": cfb.unit_off(kind, us[0]), "mini": kind == "mini",
                             "sha256": picture_digest(stream)})
    cfb.relink_tree({entries[k]["index"] for k in plan})
    payloads = [payload_of(cfb, recipe.partition("=")[2]) for recipe in args.put]
    put_length = {}
    for recipe, (payload, digest) in zip(args.put, payloads):
        names, _, path = recipe.partition("=")
        span = []
        for k in names.split(","):
            span += [(units[k][0], u) for u in units[k][1]]
        if sum(cfb.unit_size(kind) for kind, _ in span) < len(payload):
            raise SystemExit("%s does not fit in the sectors of %s" % (path, names))
        first = names.split(",")[0]
        put_length[first] = len(payload)
        expected = [x for x in expected if x["stream"] not in names.split(",")]
        expected.append({"stream": first, "offset": cfb.unit_off(*span[0]), "mini": span[0][0] == "mini",
                         "sha256": digest})
        at = 0
        for kind, u in span:
            part = payload[at:at + cfb.unit_size(kind)]
            o = cfb.unit_off(kind, u)
            cfb.data[o:o + len(part)] = part
            at += len(part)
            if at >= len(payload):
                break
    for k, target in aims.items():
        if target not in put_length:
            raise SystemExit("--aim %s=%s: nothing was put at %s" % (k, target, target))
        o = cfb.entry_offset(entries[k]["index"])
        struct.pack_into("<I", cfb.data, o + 0x74, units[target][1][0])
        struct.pack_into("<I", cfb.data, o + 0x78, put_length[target])
    for recipe in args.tail:
        name, _, what = recipe.partition("=")
        stream, _ = payload_of(cfb, what)
        picture = stream[struct.unpack_from("<I", stream, 0)[0]:]
        e = cfb.find(name)
        kind, us = cfb.units_of(e)
        used = e["size"] % cfb.unit_size(kind)
        if kind != "big" or used + len(picture) > cfb.unit_size(kind):
            raise SystemExit("%s does not fit after the end of stream %s" % (what, name))
        at = cfb.unit_off(kind, us[-1]) + used
        cfb.data[at:at + len(picture)] = picture
        expected.append({"stream": name, "offset": at, "mini": False,
                         "sha256": hashlib.sha256(picture).hexdigest()})
    open(args.output, "wb").write(bytes(cfb.data))
    json.dump(sorted(expected, key=lambda x: x["offset"]), sys.stdout)


def run_check(args):
    from PIL import Image
    cfb = Cfb(open(args.file, "rb").read())
    kind = "mini" if args.mini else "big"
    table = cfb.minifat if args.mini else cfb.fat
    count = len(cfb.mini_chain) * cfb.ss // 64 if args.mini else len(cfb.fat)
    free = [u for u in range(min(count, len(table))) if table[u] == FREE]
    start = [u for u in free if cfb.unit_off(kind, u) == args.offset]
    if not start:
        raise SystemExit("no free unit starts at %d" % args.offset)
    following = [u for u in free if u >= start[0]]
    data = b"".join(bytes(cfb.data[cfb.unit_off(kind, u):cfb.unit_off(kind, u) + cfb.unit_size(kind)])
                    for u in following)
    size, _, length = struct.unpack_from("<III", data, 0)
    picture = data[size:size + length]
    image = Image.open(io.BytesIO(picture))
    image.load()
    json.dump({"sha256": hashlib.sha256(picture).hexdigest(), "bytes": len(picture),
               "width": image.size[0], "height": image.size[1]}, sys.stdout)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    free = sub.add_parser("free")
    free.add_argument("input")
    free.add_argument("output")
    for option in ("free", "unlink", "lose", "ghost", "aim", "reuse_half", "scribble", "put", "tail"):
        free.add_argument("--" + option.replace("_", "-"), action="append", default=[])
    check = sub.add_parser("check")
    check.add_argument("file")
    check.add_argument("offset", type=int)
    check.add_argument("--mini", action="store_true")
    args = parser.parse_args()
    run_free(args) if args.command == "free" else run_check(args)


if __name__ == "__main__":
    main()
