"""What Pillow makes of pictures: reads records of u32 length + file bytes from stdin until its
end, and writes for each u32 width, u32 height, then width * height RGBA pixels, top row first
(all little-endian). Exits 3 when Pillow is not installed."""
import io
import struct
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit(3)

data = sys.stdin.buffer.read()
out = sys.stdout.buffer
offset = 0
while offset < len(data):
    (length,) = struct.unpack_from("<I", data, offset)
    picture = Image.open(io.BytesIO(data[offset + 4 : offset + 4 + length])).convert("RGBA")
    offset += 4 + length
    out.write(struct.pack("<II", picture.width, picture.height))
    out.write(picture.tobytes())
