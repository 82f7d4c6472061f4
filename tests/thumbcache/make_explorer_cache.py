#!/usr/bin/python3
"""Writes a Windows Vista-11 thumbnail cache ("CMMM") or its index ("IMMM") of a given format
version from the published layout, with a description of what it wrote beside it (OUTPUT.json).

    make_explorer_cache.py OUTPUT VERSION [--index] [--pictures FILE COUNT]

The cache holds four entries: a 32-bit BMP with padding, a JPEG long enough for the sampled data
checksum (its last 400-byte step is 2 bytes short of a sample), an entry without data whose id
string is a shell path and whose entry size runs past its fields, and a PNG; then zero-filled room.
The index holds eight slots, three of them used. With --pictures, the cache holds COUNT entries
instead, each with the JPEG of FILE as its data (and its width and height, from its frame header).
Written independently of the program's reader: its own CRC, its own offsets.
"""
import json
import struct
import sys

POLY = 0x92C64265D32139A4
TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ POLY if c & 1 else c >> 1
    TABLE.append(c)


def crc64(data, crc):
    for b in data:
        crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def data_checksum(data):
    if len(data) <= 1024:
        return crc64(data, 0)
    samples = b"".join(data[o:o + 4] for o in range(1024, len(data), 400))
    return crc64(data[:1024], 0) ^ crc64(samples, 0)


def bmp(width, height):
    pixels = bytes((x * 7 + y * 13 + c) & 0xFF for y in range(height) for x in range(width) for c in range(4))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def filler(head, size):
    return head + bytes((i * 31 + 7) & 0xFF for i in range(size - len(head)))


BUCKETS = {20: 5, 21: 5, 26: 9, 28: 9, 30: 9, 31: 11, 32: 14}

# hash, id string, v20 extension, padding, data, width, height, slack after the data, cache type
ENTRIES = [
    (0x75156E7C457A5C70, "75156e7c457a5c70", "bmp", 2, bmp(4, 3), 4, 3, 0),
    (0x0A3797401E0B109F, "a3797401e0b109f", "jpg", 0,
     filler(b"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 1024 + 3 * 400 + 2), 160, 120, 0),
    (0x0924BC51F9B84EE8, "::{645FF040-5081-101B-9F08-00AA002F954E}", "", 0, b"", 0, 0, 7),
    (0xD027D979DC873659, "d027d979dc873659", "png", 4, filler(b"\x89PNG\r\n\x1a\n", 1500), 40, 30, 0),
]
FORMATS = {b"BM": "bmp", b"\xFF\xD8": "jpeg", b"\x89P": "png"}


def entry_bytes(version, hash_, ident, extension, padding, data, width, height, slack):
    ident_bytes = ident.encode("utf-16-le")
    if version == 20:
        fixed = 56
    elif version == 21:
        fixed = 48
    else:
        fixed = 56
    size = fixed + len(ident_bytes) + padding + len(data) + slack
    head = b"CMMM" + struct.pack("<IQ", size, hash_)
    sizes = struct.pack("<III", len(ident_bytes), padding, len(data))
    if version == 20:
        head += (extension.encode("utf-16-le") + b"\0" * 8)[:8] + sizes + struct.pack("<I", 0)
    elif version == 21:
        head += sizes + struct.pack("<I", 0)
    else:
        head += sizes + struct.pack("<III", width, height, 0)
    head += struct.pack("<Q", data_checksum(data))
    head += struct.pack("<Q", crc64(head, 0xFFFFFFFFFFFFFFFF))
    assert len(head) == fixed
    return head + ident_bytes + b"\0" * padding + data + b"\0" * slack, fixed


def jpeg_size(data):
    """Width and height from the frame header (SOF0 to SOF2) of a JPEG."""
    at = 2
    while at + 9 < len(data):
        marker, length = data[at + 1], struct.unpack_from(">H", data, at + 2)[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack_from(">HH", data, at + 5)
            return width, height
        at += 2 + length
    raise SystemExit("no frame header")


def picture_entries(path, count):
    data = open(path, "rb").read()
    width, height = jpeg_size(data)
    return [(0x1000 + n, "%016x" % (0x1000 + n), "jpg", 0, data, width, height, 0) for n in range(count)]


def write_cache(version, entries=ENTRIES):
    cache_type = 1
    body = b""
    described = []
    for hash_, ident, extension, padding, data, width, height, slack in entries:
        raw, fixed = entry_bytes(version, hash_, ident, extension, padding, data, width, height, slack)
        offset = 24 + len(body)
        described.append({
            "offset": offset, "size": len(raw), "hash": "%016x" % hash_, "id": ident,
            "extension": extension if version == 20 else "",
            "data_offset": offset + fixed + len(ident.encode("utf-16-le")) + padding, "data_size": len(data),
            "width": width if version > 21 else 0, "height": height if version > 21 else 0,
            "format": FORMATS.get(data[:2], "none") if data else "none",
        })
        body += raw
    available = 24 + len(body)
    if version <= 21:
        header = b"CMMM" + struct.pack("<IIIII", version, cache_type, 24, available, len(entries))
    else:
        header = b"CMMM" + struct.pack("<IIIII", version, cache_type, 0, 24, available)
    room = b"\0" * 512
    return header + body + room, {"version": version, "cache_type": cache_type, "first": 24,
                                  "available": available, "entries": described}


def write_index(version):
    buckets = BUCKETS[version]
    total = 8
    used_slots = {1: (0x75156E7C457A5C70, 0x00000002, 0x01CA1B2C3D4E5F60),
                  4: (0x0A3797401E0B109F, 0x08008002, 0x01D0000000000001),
                  6: (0xD027D979DC873659, 0x80000002, 0)}
    if version <= 21:
        header = b"IMMM" + struct.pack("<IIIII", version, 0, len(used_slots), total, 0)
        entry_size = 40 if version == 20 else 32
    else:
        header = b"\x0f\x00\x3c\x28" + b"IMMM" + struct.pack("<IQII", version, 94, len(used_slots), total)
        header += struct.pack("<%dI" % buckets, *([0x100000] * buckets))
        header += struct.pack("<%dI" % buckets, *([1] * buckets)) + struct.pack("<I", 0)
        entry_size = {31: 64, 32: 72}.get(version, 56)
    table = b""
    described = []
    for slot in range(total):
        offset = len(header) + len(table)
        if slot not in used_slots:
            table += b"\0" * entry_size
            continue
        hash_, flags, filetime = used_slots[slot]
        # Present in bucket 0 and the last one; the rest absent, alternately as 0 and 0xFFFFFFFF.
        offsets = [0xFFFFFFFF if b % 2 else 0 for b in range(buckets)]
        offsets[0] = 24 + slot * 1000
        offsets[-1] = 0x123458 + slot
        if version == 20:
            raw = struct.pack("<QQI", hash_, filetime, flags)
        else:
            raw = struct.pack("<QI", hash_, flags)
            if version > 21:
                raw += struct.pack("<I", 0x5A5A5A5A)
        raw += struct.pack("<%dI" % buckets, *offsets)
        raw += b"\0" * (entry_size - len(raw))
        assert len(raw) == entry_size
        table += raw
        described.append({"offset": offset, "hash": "%016x" % hash_, "flags": flags,
                          "last_modified": "%016x" % (filetime if version == 20 else 0), "buckets": offsets})
    return header + table, {"version": version, "signature_offset": 0 if version <= 21 else 4,
                            "used": len(used_slots), "total": total, "entries_offset": len(header),
                            "entry_size": entry_size, "entries": described}


def main():
    output, version = sys.argv[1], int(sys.argv[2])
    entries = ENTRIES
    if "--pictures" in sys.argv[3:]:
        at = sys.argv.index("--pictures")
        entries = picture_entries(sys.argv[at + 1], int(sys.argv[at + 2]))
    data, description = write_index(version) if "--index" in sys.argv[3:] else write_cache(version, entries)
    with open(output, "wb") as f:
        f.write(data)
    with open(output + ".json", "w") as f:
        json.dump(description, f, indent=1)


if __name__ == "__main__":
    main()
