#!/usr/bin/env python3
"""Files our compound-file writer makes, read back by tools that share no code with it.

Runs cfb_write_samples into a folder, then for every file in its manifest.json:
  - olefile, at its strictest (every defect it knows raises), must list the same storages and
    streams and read the same bytes (SHA-256), class ids, state bits and times;
  - each storage's children must form a red-black search tree in the format's name order
    (links and colours as olefile parsed them, order and balance checked here);
  - the FAT must mark its own sectors and the DIFAT's, chain every other sector, cover the whole
    file and hold no sector more than it needs; header counts must match the layout;
  - gsf (libgsf) must list the same names and `gsf cat` the same bytes.

Usage: check_read_back.py <cfb_write_samples> <work folder>
Exit 0: all good; 1: a mismatch (each one printed); 77: olefile or gsf is missing.
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import uuid

try:
    import olefile
except ImportError:
    print("SKIP: python3-olefile is not installed for", sys.executable)
    sys.exit(77)
if shutil.which("gsf") is None:
    print("SKIP: gsf (libgsf-bin) is not on the PATH")
    sys.exit(77)

FREESECT, ENDOFCHAIN, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
NOSTREAM = 0xFFFFFFFF

# FAT and DIFAT sector counts worked out by hand for the files that sit on a boundary
# (see the comments beside them in WriteSamples.cpp).
EXPECTED_TABLES = {
    "fat-one-sector-full-v3.cfb": (1, 0),
    "fat-two-sectors-v3.cfb": (2, 0),
    "fat-109-sectors-full-v3.cfb": (109, 0),
    "difat-one-sector-v3.cfb": (110, 1),
    "difat-one-sector-full-v3.cfb": (236, 1),
    "difat-two-sectors-v3.cfb": (237, 2),
}

problems = []


def problem(where, text):
    problems.append(f"{where}: {text}")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def name_key(name):
    """The format's name order: length in UTF-16 units, then the units upper-cased one by one."""
    units = struct.unpack(f"<{len(name.encode('utf-16-le')) // 2}H", name.encode("utf-16-le"))
    upper = []
    for unit in units:
        mapped = unit
        if not 0xD800 <= unit <= 0xDFFF:
            up = chr(unit).upper()
            if len(up) == 1 and ord(up) <= 0xFFFF:  # simple case mapping only, as the format says
                mapped = ord(up)
        upper.append(mapped)
    return (len(units), upper)


def raw_clsid(text):
    """olefile shows a class id as a GUID string; the manifest has the 16 bytes as stored."""
    return uuid.UUID(text).bytes_le.hex() if text else "00" * 16


def check_tree(where, ole, storage):
    """In-order names strictly increasing, black root, no red under red, equal black heights."""
    if storage.sid_child == NOSTREAM:
        return
    entries = ole.direntries
    visited = set()

    def walk(sid, parent_red):  # returns (black height, in-order names)
        if sid == NOSTREAM:
            return 1, []
        if sid in visited or sid >= len(entries) or entries[sid] is None:
            raise ValueError(f"entry {sid} reached twice or missing")
        visited.add(sid)
        entry = entries[sid]
        red = entry.color == 0
        if red and parent_red:
            raise ValueError(f"red entry {entry.name!r} under a red entry")
        left_height, left = walk(entry.sid_left, red)
        right_height, right = walk(entry.sid_right, red)
        if left_height != right_height:
            raise ValueError(f"black heights {left_height} and {right_height} under {entry.name!r}")
        return left_height + (0 if red else 1), left + [entry.name] + right

    try:
        if entries[storage.sid_child].color != 1:
            raise ValueError("the tree's root is red")
        _, names = walk(storage.sid_child, False)
    except ValueError as e:
        problem(where, f"children of {storage.name!r}: {e}")
        return
    keys = [name_key(n) for n in names]
    if any(a >= b for a, b in zip(keys, keys[1:])):
        problem(where, f"children of {storage.name!r} are not in the format's name order: {names}")


def check_with_olefile(path, where, recipe):
    with olefile.OleFileIO(path, raise_defects=olefile.DEFECT_UNSURE) as ole:
        expected = {e["path"]: e for e in recipe["entries"]}
        listed = {"/".join(p) for p in ole.listdir(streams=True, storages=True)}
        if listed != set(expected):
            problem(where, f"olefile lists {sorted(listed ^ set(expected))} differently")
        if ole.sectorsize != recipe["sectorSize"]:
            problem(where, f"olefile sees {ole.sectorsize}-byte sectors")

        root = ole.root
        want = recipe["root"]
        if (root.createTime, root.modifyTime) != (0, int(want["modificationTime"])):
            problem(where, f"root times {root.createTime}, {root.modifyTime}")
        if raw_clsid(root.clsid) != want["clsid"] or root.dwUserFlags != want["stateBits"]:
            problem(where, f"root class {root.clsid} / state bits {root.dwUserFlags:#x}")
        check_tree(where, ole, root)

        for name, entry in expected.items():
            if name not in listed:
                continue
            sid = ole._find(name)
            dirent = ole.direntries[sid]
            if entry["type"] == "stream":
                data = ole.openstream(name).read()
                if len(data) != entry["size"] or ole.get_size(name) != entry["size"]:
                    problem(where, f"olefile: {name} has {len(data)} bytes, expected {entry['size']}")
                elif sha256(data) != entry["sha256"]:
                    problem(where, f"olefile: {name} bytes differ")
                if (dirent.createTime, dirent.modifyTime, dirent.clsid, dirent.dwUserFlags) != (0, 0, "", 0):
                    problem(where, f"stream {name} carries a class, state bits or times")
            else:
                got = (raw_clsid(dirent.clsid), dirent.dwUserFlags,
                       dirent.createTime, dirent.modifyTime)
                if got != (entry["clsid"], entry["stateBits"], int(entry["creationTime"]),
                           int(entry["modificationTime"])):
                    problem(where, f"storage {name}: class, state bits, times {got}")
                check_tree(where, ole, dirent)


def check_sectors(path, where, recipe):
    """The FAT and DIFAT as laid out on disk, read straight from the bytes."""
    with open(path, "rb") as f:
        data = f.read()
    (major, shift, dir_count, fat_count, first_dir, first_minifat, minifat_count,
     first_difat, difat_count) = struct.unpack_from("<H2xH8xIII8xIIII", data, 0x1A)
    size = 1 << shift
    if (major, size) not in ((3, 512), (4, 4096)) or size != recipe["sectorSize"]:
        problem(where, f"major version {major} with {size}-byte sectors")
        return
    if len(data) % size:
        problem(where, f"file length {len(data)} is not whole sectors")
        return
    sectors = len(data) // size - 1
    sector = lambda n: data[size * (n + 1): size * (n + 2)]
    per_sector = size // 4

    fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))[:min(fat_count, 109)]
    difat_sectors = []
    next_difat = first_difat
    while next_difat != ENDOFCHAIN and len(difat_sectors) <= difat_count:
        difat_sectors.append(next_difat)
        slots = struct.unpack(f"<{per_sector}I", sector(next_difat))
        fat_sectors += [s for s in slots[:-1] if s != FREESECT]
        next_difat = slots[-1]
    if len(difat_sectors) != difat_count or len(fat_sectors) != fat_count:
        problem(where, f"DIFAT chain gives {len(difat_sectors)} DIFAT and {len(fat_sectors)} FAT sectors, "
                       f"header says {difat_count} and {fat_count}")
        return
    fat = []
    for s in fat_sectors:
        fat += struct.unpack(f"<{per_sector}I", sector(s))

    if len(fat) < sectors:
        problem(where, f"the FAT maps {len(fat)} sectors, the file has {sectors}")
        return
    if len(fat) - sectors >= per_sector:
        problem(where, f"a whole FAT sector is spare ({len(fat)} entries for {sectors} sectors)")
    if any(fat[s] != FATSECT for s in fat_sectors):
        problem(where, "a FAT sector is not marked FATSECT")
    if any(fat[s] != DIFSECT for s in difat_sectors):
        problem(where, "a DIFAT sector is not marked DIFSECT")
    if any(e != FREESECT for e in fat[sectors:]):
        problem(where, "the FAT points past the end of the file")
    if any(e == FREESECT or (e >= sectors and e < DIFSECT) for e in fat[:sectors]):
        problem(where, "a sector inside the file is free or links outside it")
    if (fat_count, difat_count) != EXPECTED_TABLES.get(recipe["file"], (fat_count, difat_count)):
        problem(where, f"{fat_count} FAT and {difat_count} DIFAT sectors, expected "
                       f"{EXPECTED_TABLES[recipe['file']]}")

    directory_chain, s = [], first_dir
    while s != ENDOFCHAIN and len(directory_chain) <= sectors:
        if s >= sectors:
            problem(where, f"the directory chain leads to sector {s:#x}, outside the file")
            return
        directory_chain.append(s)
        s = fat[s]
    if dir_count != (len(directory_chain) if major == 4 else 0):
        problem(where, f"header's directory sector count {dir_count} for a {len(directory_chain)}-sector directory")
    if (minifat_count == 0) != (first_minifat == ENDOFCHAIN):
        problem(where, f"mini FAT starts at {first_minifat:#x} with {minifat_count} sectors")
    # Unused directory slots: no name, type 0, empty links.
    entry_count = len(recipe["entries"]) + 1
    for slot in range(entry_count, len(directory_chain) * size // 128):
        raw = sector(directory_chain[slot * 128 // size])[slot * 128 % size:][:128]
        if raw[:0x44] != bytes(0x44) or struct.unpack_from("<3I", raw, 0x44) != (NOSTREAM,) * 3 \
                or raw[0x50:] != bytes(0x30):
            problem(where, f"unused directory slot {slot} is not empty")


GSF_LINE = re.compile(r"^([df])\s+(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+)?(\d+) (.*)$")


def check_with_gsf(path, where, recipe):
    listing = subprocess.run(["gsf", "list", path], capture_output=True)
    if listing.returncode != 0:
        problem(where, f"gsf list failed: {listing.stderr.decode(errors='replace')}")
        return
    listed = {}
    for line in listing.stdout.decode("utf-8").splitlines()[1:]:
        match = GSF_LINE.match(line)
        if not match:
            problem(where, f"gsf list printed {line!r}")
            continue
        if match.group(3) != "*root*":
            listed[match.group(3)] = ("stream" if match.group(1) == "f" else "storage", int(match.group(2)))
    # gsf lists a storage without children as a file of 0 bytes; its own `gsf createole` output
    # of an empty folder reads back the same way.
    parents = {e["path"].rpartition("/")[0] for e in recipe["entries"]}
    expected = {e["path"]: ("storage" if e["path"] in parents else "stream", e.get("size", 0))
                for e in recipe["entries"]}
    if listed != expected:
        diff = sorted(set(listed.items()) ^ set(expected.items()))
        problem(where, f"gsf lists differently: {diff[:6]}")

    # One `gsf cat` for all streams: the output is their bytes one after the other.
    streams = [e for e in recipe["entries"] if e["type"] == "stream"]
    for start in range(0, len(streams), 100):
        batch = streams[start:start + 100]
        cat = subprocess.run(["gsf", "cat", path] + [e["path"] for e in batch], capture_output=True)
        if cat.returncode != 0:
            problem(where, f"gsf cat failed: {cat.stderr.decode(errors='replace')}")
            return
        offset = 0
        for e in batch:
            piece = cat.stdout[offset:offset + e["size"]]
            offset += e["size"]
            if sha256(piece) != e["sha256"]:
                problem(where, f"gsf: {e['path']} bytes differ")
        if offset != len(cat.stdout):
            problem(where, f"gsf cat gave {len(cat.stdout)} bytes, expected {offset}")


def main():
    generator, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([generator, folder], check=True)
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)["files"]
    if not manifest:
        problem(folder, "the manifest lists no files")
    for recipe in manifest:
        path = os.path.join(folder, recipe["file"])
        before = len(problems)
        try:
            check_with_olefile(path, f"{recipe['file']} (olefile)", recipe)
        except Exception as e:  # olefile raises plain IOErrors for the defects it finds
            problem(f"{recipe['file']} (olefile)", f"{type(e).__name__}: {e}")
        check_sectors(path, f"{recipe['file']} (sectors)", recipe)
        check_with_gsf(path, f"{recipe['file']} (gsf)", recipe)
        streams = sum(e["type"] == "stream" for e in recipe["entries"])
        print(f"{recipe['file']}: {os.path.getsize(path)} bytes, {streams} streams, "
              f"{len(recipe['entries']) - streams} storages: {'ok' if len(problems) == before else 'FAILED'}")
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
