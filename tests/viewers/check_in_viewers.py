#!/usr/bin/python3
"""Opens picture files in programs that are not ours and compares what each shows with a reference.

A file we write may look right in our own window and still show black, colour-inverted or upside
down everywhere else (a four-component JPEG, say). This opens every written file in Pillow,
ImageMagick (`convert`), djpeg (JPEG files only, known by their bytes) and headless Chromium, and
compares each rendering with the reference picture, normally our own decoded picture written
losslessly by `decoded-pictures CACHE OUTDIR` (OUTDIR/<position>.png, named in OUTDIR/index.tsv).

Usage:
    check_in_viewers.py [--work DIR] [--viewers pillow,imagemagick,djpeg,chromium] PAIRS.tsv
    check_in_viewers.py --self-test DIR REFERENCE.png REAL_FILE

PAIRS.tsv: one line per written file, `written_file<TAB>reference_picture`; relative paths are
taken from the folder of PAIRS.tsv; empty lines and lines starting with '#' are skipped. Any file
Pillow reads may be a reference (our PNGs in practice). For example, after saving pictures through
the window into ~/saved:
    decoded-pictures cache.db ~/refs    # ~/refs/<position>.png; ~/refs/index.tsv gives each
                                        # position's names (fileName: the name a saved file takes)
    printf '%s\t%s\n' ~/saved/photo.jpg ~/refs/3.png >  pairs.tsv
    printf '%s\t%s\n' ~/saved/photo.bmp ~/refs/3.png >> pairs.tsv
    check_in_viewers.py --work ~/viewers pairs.tsv

Output: one line per file and program, `PASS|FAIL <program> <file>: <measure>`, then a summary;
exit 0 when every rendering matches, 1 listing the failures, 2 for wrong usage, 77 when a
program is not installed. The work folder (default: `viewers` beside PAIRS.tsv) keeps the
Chromium page and screenshot(s) and, under failures/, each failing rendering beside its
reference, for a person to look at.

How a rendering is judged: both pictures are laid on white (as a page shows transparency); they
must have the same width and height, and the mean absolute difference of each channel (0 to 255)
must stay under a limit (measured over the 3,588 pictures of the shared real caches):
  - A lossy file (JPEG) may meet a decoder that computes the inverse DCT or upsamples colour its
    own way, so both pictures are first blurred with a 3x3 box and the limit is 6. Pillow,
    ImageMagick, djpeg and Chromium all showed the 2,720 stored JPEGs exactly as we decode them
    (0.00); djpeg with a float IDCT differs by 0.56 at most, a decoder without smoothed
    upsampling (djpeg -nosmooth or -fast) by 3.5 for 99% of them (9.5 for one tiny icon), and
    a quality-95 4:4:4 re-encode of our picture (as the window saves a JPEG) by 2.0 at most.
    Wrong pictures are far off: black 15 or more (but for two pictures nearly black already),
    inverted 28 or more, upside down 12 for 95% of the pictures and 42 for half of them; only
    pictures that are almost the same upside down (2%: blank, symmetric icons) fall under 6.
  - A lossless file (PNG, BMP) of a lossless reference must show the same pixels, compared
    unblurred with a limit of 1: Pillow and Chromium showed 0.00; ImageMagick blends
    half-transparent pixels onto white with its own rounding, up to 0.59.
"""

import argparse
import html
import json
import os
import shutil
import subprocess
import sys

try:
    from PIL import Image, ImageChops, ImageFilter, ImageOps, ImageStat
except ImportError:
    print("SKIP: Pillow (python3-pil) is not installed")
    sys.exit(77)

# The worst channel's mean absolute difference allowed (0 to 255); the docstring gives the
# measurements behind them.
LOSSY_LIMIT = 6.0
LOSSLESS_LIMIT = 1.0

VIEWERS = ("pillow", "imagemagick", "djpeg", "chromium")
PROGRAMS = {"imagemagick": "convert", "djpeg": "djpeg", "chromium": "chromium"}

WHITE = (255, 255, 255)
# Headless Chromium draws a window lower than this with a cut viewport.
MIN_WINDOW = (400, 400)
# Past this the screenshot is split into several pages.
MAX_PAGE_HEIGHT = 6000
GAP = 10


class Failure(Exception):
    """A program could not show a file."""


def kind_of(path):
    """The picture format by the file's first bytes, not by its name."""
    with open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(b"\xff\xd8\xff"):
        return "jpeg"
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if head.startswith(b"BM"):
        return "bmp"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    return "unknown"


LOSSLESS = {"png", "bmp", "gif"}


def on_white(image):
    """An RGB picture of `image` laid on a white page."""
    if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info) \
            or (image.mode in ("RGB", "L") and "transparency" in image.info):
        rgba = image.convert("RGBA")
        page = Image.new("RGBA", rgba.size, WHITE + (255,))
        return Image.alpha_composite(page, rgba).convert("RGB")
    return image.convert("RGB")


def read_pnm(data, what):
    """A binary PGM (P5) or PPM (P6) with 8-bit samples, as an RGB picture."""
    fields = []
    position = 0
    while len(fields) < 4:
        while position < len(data) and data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        start = position
        while position < len(data) and not data[position:position + 1].isspace():
            position += 1
        if start == position:
            raise Failure(f"{what}: output is not a PNM picture")
        fields.append(data[start:position])
    position += 1  # the one whitespace byte before the samples
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic not in (b"P5", b"P6") or maxval != 255:
        raise Failure(f"{what}: output is {magic.decode(errors='replace')} with maximum {maxval}, "
                      "not 8-bit P5/P6")
    mode = "L" if magic == b"P5" else "RGB"
    size = width * height * (1 if mode == "L" else 3)
    samples = data[position:position + size]
    if len(samples) != size:
        raise Failure(f"{what}: output holds {len(samples)} of {size} sample bytes")
    return Image.frombytes(mode, (width, height), samples).convert("RGB")


def run(arguments, what):
    try:
        done = subprocess.run(arguments, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what}: timed out") from None
    if done.returncode != 0 or not done.stdout:
        message = done.stderr.decode(errors="replace").strip().splitlines()
        raise Failure(f"{what}: exit {done.returncode}: {message[-1] if message else 'no output'}")
    return done.stdout


def show_pillow(path):
    try:
        with Image.open(path) as image:
            image.load()
            return on_white(image)
    except (OSError, ValueError, SyntaxError) as e:
        raise Failure(f"Pillow: {e}") from None


def show_imagemagick(path):
    data = run(["convert", path + "[0]", "-background", "white", "-alpha", "remove", "-alpha", "off",
                "-colorspace", "sRGB", "-depth", "8", "ppm:-"], "ImageMagick")
    return read_pnm(data, "ImageMagick")


def show_djpeg(path):
    return read_pnm(run(["djpeg", "-pnm", path], "djpeg"), "djpeg")


def difference(shown, reference, lossy):
    """(the worst channel's mean absolute difference, a description), or (None, a size complaint).
    Lossy pictures are compared after a 3x3 box blur: decoders differ pixel by pixel where
    they round and upsample colour, not in what the picture shows."""
    if shown.size != reference.size:
        return None, f"size {shown.size[0]}x{shown.size[1]}, reference {reference.size[0]}x{reference.size[1]}"
    if lossy:
        shown, reference = shown.filter(ImageFilter.BoxBlur(1)), reference.filter(ImageFilter.BoxBlur(1))
    means = ImageStat.Stat(ImageChops.difference(shown, reference)).mean
    return max(means), ("blurred " if lossy else "") + "mean |diff| R %.2f G %.2f B %.2f" % tuple(means)


class Chromium:
    """Every file of a run on one page (or a few, for very many files), one screenshot each."""

    FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--force-color-profile=srgb", "--force-device-scale-factor=1", "--hide-scrollbars",
             "--virtual-time-budget=15000"]

    def __init__(self, work):
        self.work = work

    def layout(self, items):
        """Places each (path, reference size) in a box of its reference's size, left to right and
        top to bottom; returns pages of ([(index, x, y, width, height)], page width, page height)."""
        width_budget = max(1200, max((w for _, (w, _h) in items), default=0) + 2 * GAP)
        pages, page, x, y, row_height = [], [], GAP, GAP, 0
        for index, (_path, (w, h)) in enumerate(items):
            if x + w + GAP > width_budget and x > GAP:
                x, y, row_height = GAP, y + row_height + GAP, 0
            if y + h + GAP > MAX_PAGE_HEIGHT and page:
                pages.append(page)
                page, x, y, row_height = [], GAP, GAP, 0
            page.append((index, x, y, w, h))
            row_height = max(row_height, h)
            x += w + GAP
        if page:
            pages.append(page)
        return [(boxes, max(x + w for _, x, _, w, _ in boxes) + GAP, max(y + h for _, _, y, _, h in boxes) + GAP)
                for boxes in pages]

    def show_all(self, items):
        """A rendering (or a Failure) for each (path, reference size) in `items`."""
        results = [None] * len(items)
        for number, (boxes, width, height) in enumerate(self.layout(items), start=1):
            suffix = "" if number == 1 else f"-{number}"
            page = os.path.join(self.work, f"chromium-page{suffix}.html")
            shot = os.path.join(self.work, f"chromium-screenshot{suffix}.png")
            window = (max(width, MIN_WINDOW[0]), max(height, MIN_WINDOW[1]))
            tags = []
            for index, x, y, w, h in boxes:
                source = "file://" + os.path.abspath(items[index][0])
                # The box clips a larger picture; the sizes Chromium read come from the DOM.
                tags.append(f'<div style="left:{x}px;top:{y}px;width:{w}px;height:{h}px">'
                            f'<img id="p{index}" src="{html.escape(source)}"></div>')
            with open(page, "w", encoding="utf-8") as f:
                f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                        "html,body{margin:0;padding:0;background:#fff;overflow:hidden}"
                        "div{position:absolute;overflow:hidden}"
                        "img{position:absolute;left:0;top:0;image-rendering:pixelated;"
                        "image-orientation:from-image}</style></head><body>\n"
                        + "\n".join(tags) +
                        "\n<script>addEventListener('load', () => { document.body.dataset.sizes ="
                        " JSON.stringify([...document.images].map(i => [i.id, i.complete ? i.naturalWidth : 0,"
                        " i.complete ? i.naturalHeight : 0])); });</script></body></html>\n")
            profile = os.path.join(self.work, "chromium-profile")
            url = "file://" + os.path.abspath(page)
            if os.path.exists(shot):
                os.remove(shot)
            try:
                dom = subprocess.run(["chromium", *self.FLAGS, f"--user-data-dir={profile}", "--dump-dom", url],
                                     capture_output=True, timeout=180).stdout.decode(errors="replace")
                subprocess.run(["chromium", *self.FLAGS, f"--user-data-dir={profile}",
                                f"--window-size={window[0]},{window[1]}", f"--screenshot={shot}", url],
                               capture_output=True, timeout=180)
            except subprocess.TimeoutExpired:
                dom = ""
            sizes = {}
            marker = 'data-sizes="'
            if marker in dom:
                start = dom.index(marker) + len(marker)
                sizes = {i: (w, h) for i, w, h in json.loads(html.unescape(dom[start:dom.index('"', start)]))}
            if not os.path.exists(shot):
                for index, *_ in boxes:
                    results[index] = Failure("Chromium: no screenshot taken")
                continue
            with Image.open(shot) as screenshot:
                screenshot = screenshot.convert("RGB")
            for index, x, y, w, h in boxes:
                natural = sizes.get(f"p{index}")
                if natural is None:
                    results[index] = Failure("Chromium: the page did not report the picture's size")
                elif natural == (0, 0):
                    results[index] = Failure("Chromium: shows a broken picture")
                elif natural != (w, h):
                    results[index] = Failure(f"Chromium: size {natural[0]}x{natural[1]}, reference {w}x{h}")
                else:
                    results[index] = screenshot.crop((x, y, x + w, y + h))
        shutil.rmtree(os.path.join(self.work, "chromium-profile"), ignore_errors=True)
        return results


def read_pairs(pairs_file):
    folder = os.path.dirname(os.path.abspath(pairs_file))
    pairs = []
    with open(pairs_file, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != 2:
                raise SystemExit(f"{pairs_file}:{number}: expected `written<TAB>reference`")
            pairs.append(tuple(os.path.join(folder, cell) for cell in cells))
    return pairs


def missing_programs(viewers):
    return [PROGRAMS[v] for v in viewers if v in PROGRAMS and shutil.which(PROGRAMS[v]) is None]


def check(pairs, work, viewers):
    """Judges every pair in every viewer; returns (written, viewer, passed, text) for each
    rendering judged."""
    os.makedirs(work, exist_ok=True)
    failures_dir = os.path.join(work, "failures")
    shutil.rmtree(failures_dir, ignore_errors=True)
    references, kinds, results = [], [], []
    for written, reference in pairs:
        try:
            with Image.open(reference) as image:
                references.append((on_white(image), image.format))
        except OSError as e:
            raise SystemExit(f"{reference}: the reference cannot be read: {e}") from None
        kinds.append(kind_of(written) if os.path.isfile(written) else "absent")

    chromium_shown = {}
    if "chromium" in viewers:
        shown = [i for i in range(len(pairs)) if kinds[i] not in ("absent", "unknown")]
        renderings = Chromium(work).show_all([(pairs[i][0], references[i][0].size) for i in shown])
        chromium_shown = dict(zip(shown, renderings))

    for i, (written, reference) in enumerate(pairs):
        picture, reference_format = references[i]
        lossless = kinds[i] in LOSSLESS and (reference_format or "").lower() in LOSSLESS
        limit = LOSSLESS_LIMIT if lossless else LOSSY_LIMIT
        for viewer in viewers:
            if viewer == "djpeg" and kinds[i] != "jpeg":
                continue
            try:
                if kinds[i] == "absent":
                    raise Failure("the file does not exist")
                if kinds[i] == "unknown":
                    raise Failure("not a JPEG, PNG, BMP or GIF by its bytes")
                shown = {"pillow": show_pillow, "imagemagick": show_imagemagick, "djpeg": show_djpeg,
                         "chromium": lambda _path: chromium_shown[i]}[viewer](written)
                if isinstance(shown, Failure):
                    raise shown
                worst, text = difference(shown, picture, not lossless)
                passed = worst is not None and worst <= limit
                text = f"{kinds[i]}, {text} (limit {limit})" if worst is not None else f"{kinds[i]}, {text}"
                if not passed:
                    os.makedirs(failures_dir, exist_ok=True)
                    stem = f"{i}-{viewer}"
                    side = Image.new("RGB", (shown.width + picture.width + GAP, max(shown.height, picture.height)),
                                     (255, 0, 255))
                    side.paste(shown, (0, 0))
                    side.paste(picture, (shown.width + GAP, 0))
                    side.save(os.path.join(failures_dir, stem + "-shown-vs-reference.png"))
            except Failure as e:
                passed, text = False, f"{kinds[i]}, {e}"
            results.append((written, viewer, passed, text))
            print(f"{'PASS' if passed else 'FAIL'} {viewer:<11} {written}: {text}  [ref {reference}]")
    return results


def self_test(work, reference, real_file):
    """Proves the checker tells right from wrong with a real thumbnail: the real file and lossless
    copies pass everywhere; a black, an inverted, an upside-down and a cut copy, as JPEG, PNG and
    BMP, fail in every program."""
    variants = os.path.join(work, "variants")
    shutil.rmtree(variants, ignore_errors=True)
    os.makedirs(variants)
    with Image.open(reference) as image:
        picture = on_white(image)
    grey = picture.convert("L")
    grey_reference = os.path.join(variants, "grey-reference.png")
    grey.save(grey_reference)

    expected = []  # (written, reference, should pass)

    def add(name, image, should_pass, ref=reference, **options):
        path = os.path.join(variants, name)
        image.save(path, **options)
        expected.append((path, ref, should_pass))

    expected.append((real_file, reference, True))
    add("copy.png", picture, True)
    add("copy-24bit.bmp", picture, True)
    add("copy-32bit.bmp", picture.convert("RGBA"), True)
    add("grey-8bit-palette.bmp", grey, True, ref=grey_reference)
    # As the window saves a picture whose stored bytes other programs cannot show.
    add("reencoded-q95.jpg", picture, True, quality=95, subsampling=0)
    bad = {
        "black": Image.new("RGB", picture.size, (0, 0, 0)),
        "inverted": ImageOps.invert(picture),
        "upside-down": ImageOps.flip(picture),
        "cut": picture.crop((0, 0, picture.width, picture.height - 1)),
    }
    for name, image in bad.items():
        add(f"{name}.jpg", image, False, quality=95, subsampling=0)
        add(f"{name}.png", image, False)
        add(f"{name}.bmp", image, False)

    results = check([(w, r) for w, r, _ in expected], work, VIEWERS)
    wanted = {w: should for w, _, should in expected}
    wrong = [(w, v, text) for w, v, passed, text in results if passed != wanted[w]]

    # Decoders other than ours may compute the inverse DCT and upsample colour otherwise:
    # they must pass too.
    if kind_of(real_file) == "jpeg":
        for label, options in (("float IDCT", ["-dct", "float"]),
                               ("fast IDCT, no smoothing", ["-fast"])):
            worst, text = difference(read_pnm(run(["djpeg", "-pnm", *options, real_file], "djpeg"), "djpeg"),
                                     picture, True)
            passed = worst is not None and worst <= LOSSY_LIMIT
            text = f"jpeg, {text} (limit {LOSSY_LIMIT})"
            print(f"{'PASS' if passed else 'FAIL'} djpeg {' '.join(options)} {real_file}: {text}")
            results.append((real_file, f"djpeg ({label})", passed, text))
            if not passed:
                wrong.append((real_file, f"djpeg ({label})", text))
    judged = {(w, v) for w, v, _, _ in results}
    unjudged = [(w, v) for w in wanted for v in VIEWERS
                if (w, v) not in judged and not (v == "djpeg" and kind_of(w) != "jpeg")]
    print()
    for w, v, text in wrong:
        print(f"WRONG VERDICT {v} {w}: {'should pass' if wanted[w] else 'should fail'}: {text}")
    for w, v in unjudged:
        print(f"NOT JUDGED {v} {w}")
    good = sum(wanted.values())
    print(f"self-test: {good} right files and {len(wanted) - good} wrong ones, {len(results)} renderings judged, "
          f"{len(results) - len(wrong)} as expected, {len(wrong)} not, {len(unjudged)} not judged at all")
    return 1 if wrong or unjudged else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--self-test", nargs=3, metavar=("DIR", "REFERENCE", "REAL_FILE"))
    parser.add_argument("--work", help="folder for the Chromium page, screenshot and failures")
    parser.add_argument("--viewers", default=",".join(VIEWERS),
                        help="comma-separated subset of " + ",".join(VIEWERS))
    parser.add_argument("pairs", nargs="?", help="PAIRS.tsv")
    options = parser.parse_args()
    viewers = [v for v in options.viewers.split(",") if v]
    if any(v not in VIEWERS for v in viewers) or bool(options.self_test) == bool(options.pairs):
        parser.print_usage()
        return 2
    missing = missing_programs(VIEWERS if options.self_test else viewers)
    if missing:
        print(f"SKIP: not installed: {', '.join(missing)}")
        return 77

    if options.self_test:
        return self_test(*options.self_test)

    pairs = read_pairs(options.pairs)
    if not pairs:
        print(f"{options.pairs}: no pairs")
        return 1
    work = options.work or os.path.join(os.path.dirname(os.path.abspath(options.pairs)), "viewers")
    results = check(pairs, work, viewers)
    failed = [r for r in results if not r[2]]
    print()
    if failed:
        print("Failures:")
        for written, viewer, _, text in failed:
            print(f"  {viewer} {written}: {text}")
    print(f"{len(pairs)} files, {len(results)} renderings: {len(results) - len(failed)} passed, "
          f"{len(failed)} failed (work folder {work})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
