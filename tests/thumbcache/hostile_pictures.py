#!/usr/bin/python3
"""Writes pictures made to cost a reader dear, or to pass a loose check of their format, for the
tests of the search for deleted thumbnails and of the report. Standard library only.

    hostile_pictures.py KIND OUTPUT [--stream]
        progressive:SIDE:SCANS  a grey progressive JPEG of SIDE x SIDE pixels: its DC scan, then
                                SCANS - 1 AC scans that each code nothing but one run of empty
                                blocks, then stray bytes before its end marker. libjpeg goes over
                                every block in every scan, then warns of the stray bytes.
        cut:SIDE                a grey baseline JPEG declaring SIDE x SIDE pixels whose scan ends
                                after a few bytes (about 125 bytes in all): libjpeg warns that the
                                data ends early and decodes every row regardless.
        png-chunk-type          a 1 x 1 grey PNG with an ancillary chunk typed FF FF FF FF (whose
                                CRC is right, as crc32 of four FF bytes is FF FF FF FF): libpng
                                refuses a chunk type that is not four letters.
        png-second-plte         a 1 x 1 palette PNG with two PLTE chunks: libpng refuses the second.
    --stream  writes a thumbnail stream instead: the 12-byte header (12, 1, the picture's length)
              and the picture.
"""
import argparse
import struct
import sys
import zlib


class Bits:
    """Entropy-coded bits, as JPEG stores them: 0xFF followed by a stuffed 0x00, the last byte
    padded with 1 bits."""

    def __init__(self):
        self.out = bytearray()
        self.value = 0
        self.count = 0

    def put(self, code, length):
        for shift in range(length - 1, -1, -1):
            self.value = (self.value << 1) | ((code >> shift) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.value)
                if self.value == 0xFF:
                    self.out.append(0)
                self.value = 0
                self.count = 0

    def flush(self):
        if self.count:
            self.put((1 << (8 - self.count)) - 1, 8 - self.count)
        return bytes(self.out)


def segment(marker, body):
    return b"\xFF" + bytes([marker]) + struct.pack(">H", 2 + len(body)) + body


def huffman_table(table_class, symbols, length):
    """Every symbol with a code of `length` bits, numbered in order."""
    counts = [0] * 16
    counts[length - 1] = len(symbols)
    return segment(0xC4, bytes([table_class << 4]) + bytes(counts) + bytes(symbols))


def grey_jpeg_start(frame_marker, side):
    return (b"\xFF\xD8" + segment(0xDB, b"\x00" + b"\x01" * 64) +
            segment(frame_marker, struct.pack(">BHHB", 8, side, side, 1) + b"\x01\x11\x00"))


def progressive(side, scans):
    blocks = ((side + 7) // 8) ** 2
    # The DC table codes only "no difference" (1 bit); the AC table codes the 15 end-of-band
    # runs EOB0 to EOB14, 4 bits each.
    out = bytearray(grey_jpeg_start(0xC2, side))
    out += huffman_table(0, [0], 1) + huffman_table(1, [r << 4 for r in range(15)], 4)
    dc = Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    out += segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + dc.flush()
    for _ in range(scans - 1):
        ac = Bits()
        left = blocks
        while left:
            run = min(left, 32767)
            r = run.bit_length() - 1
            ac.put(r, 4)
            ac.put(run - (1 << r), r)
            left -= run
        out += segment(0xDA, b"\x01\x01\x00\x01\x3F\x00") + ac.flush()
    # Enough stray bytes that some are left over once the decoder has read ahead for its last bits.
    out += b"\x5A" * 16 + b"\xFF\xD9"
    return bytes(out)


def cut(side):
    # Each block a DC of "no difference" and an end of block, 1 bit each; the data stops after
    # eight bytes, far short of the blocks the frame declares.
    out = bytearray(grey_jpeg_start(0xC0, side))
    out += huffman_table(0, [0], 1) + huffman_table(1, [0], 1)
    out += segment(0xDA, b"\x01\x01\x00\x00\x3F\x00") + b"\x00" * 8 + b"\xFF\xD9"
    return bytes(out)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(colour_type, before_pixels):
    pixels = zlib.compress(b"\x00\x00")  # one row: filter none, one sample
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, colour_type, 0, 0, 0)) +
            before_pixels + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def picture_of(kind):
    name, _, rest = kind.partition(":")
    if name == "progressive":
        side, scans = (int(x) for x in rest.split(":"))
        return progressive(side, scans)
    if name == "cut":
        return cut(int(rest))
    if name == "png-chunk-type":
        return png(0, chunk(b"\xFF\xFF\xFF\xFF", b""))
    if name == "png-second-plte":
        return png(3, chunk(b"PLTE", b"\x10\x20\x30") + chunk(b"PLTE", b"\x40\x50\x60"))
    raise SystemExit("unknown picture %r" % kind)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind")
    parser.add_argument("output")
    parser.add_argument("--stream", action="store_true")
    args = parser.parse_args()
    picture = picture_of(args.kind)
    if args.stream:
        picture = struct.pack("<III", 12, 1, len(picture)) + picture
    with open(args.output, "wb") as out:
        out.write(picture)
    json_size = len(picture)
    sys.stdout.write("%d\n" % json_size)


if __name__ == "__main__":
    main()
