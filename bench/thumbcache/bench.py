#!/usr/bin/python3
"""Benchmarks of reading and extracting whole caches, each beside a floor measured in the same run.

    bench.py BUILD_DIR

- list: `vistrel-cli list` (the table) of a 20,000-entry cache, against `cat` of the same file;
  `list --json`, which adds a SHA-256 of every picture and of the file, beside it, and beside
  `openssl dgst -sha256` of the file, which it cannot beat
- extract: `vistrel-cli extract` of it, against unpacking the same files from a tar archive
- recovery: `list` with and without the search for deleted thumbnails (--no-recover)
- memory: peak resident size of `list` and of `list --json`, against the file's size, and of
  `extract` at 20k and 100k entries
- olecfexport (libolecf-utils), which exports every stream of the same cache, against
  `list --json`, when it is installed
Each command and its floor run in turns, so that a busy spell of the shared machine slows both.
- scaling: list time per entry, and the peak memory of list --json, at 1k, 10k, 50k and 100k entries
- Explorer cache: `list` and `list --json` of the shared thumbcache_32.db (3 MB, 777 bitmaps),
  against `cat` of it
Caches are made once with the shared fixture writer and kept in BUILD_DIR/bench-data.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.environ.get("VISTREL_WRITER", os.path.join(HERE, "..", "..", "..", "shared", "tools", "make_thumbsdb.py"))


def cache(data, count):
    path = os.path.join(data, "thumbs-%d.db" % count)
    if not os.path.exists(path):
        subprocess.run([sys.executable, WRITER, path, str(count)], check=True, stdout=subprocess.DEVNULL)
    return path


def best_of(repeats, command, prepare=None):
    """Fastest wall time of `repeats` runs (the least disturbed by the shared machine)."""
    best = None
    for _ in range(repeats):
        if prepare:
            prepare()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def best_in_turns(repeats, commands, prepare=None):
    """The fastest wall time of each command, the commands run in turns `repeats` times."""
    best = [None] * len(commands)
    for _ in range(repeats):
        for i, command in enumerate(commands):
            if prepare:
                prepare()
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            best[i] = elapsed if best[i] is None else min(best[i], elapsed)
    return best


def peak_rss_kib(command):
    """Peak resident size of one run of `command`, in KiB, measured in a fresh child."""
    probe = ("import resource,subprocess,sys;"
             "subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL);"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe] + command, check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    cli = os.path.join(build, "bin", "vistrel-cli")
    data = os.path.join(build, "bench-data")
    os.makedirs(data, exist_ok=True)

    # The listings read on as many threads as there are cores to run on (at most 8).
    print("cores to run on: %d" % len(os.sched_getaffinity(0)))
    big = cache(data, 20000)
    size = os.path.getsize(big)
    cat_time, list_time, json_time = best_in_turns(7, [["cat", big], [cli, "list", big],
                                                       [cli, "list", "--json", big]])
    print("list 20k entries (%.1f MB): %.3f s; cat %.3f s; ratio %.1fx (goal <= 4x)"
          % (size / 1e6, list_time, cat_time, list_time / cat_time))
    print("list --json (adds a SHA-256 of every picture): %.3f s; ratio %.1fx (goal <= 5x)"
          % (json_time, json_time / cat_time))
    openssl = shutil.which("openssl")
    if openssl:
        # The JSON carries the SHA-256 of the whole file, one digest over every byte in turn: no
        # number of cores makes that faster than the machine's SHA-256 of the file on one of them.
        sha_time, json_again = best_in_turns(7, [[openssl, "dgst", "-sha256", big], [cli, "list", "--json", big]])
        print("  beside it, openssl dgst -sha256 of the file: %.3f s, %.1fx cat; list --json %.2fx that"
              % (sha_time, sha_time / cat_time, json_again / sha_time))
    olecfexport = shutil.which("olecfexport")
    if olecfexport:
        work = tempfile.mkdtemp(dir=data)
        try:
            # One run: it takes seconds where the listing takes a fraction of one.
            start = time.perf_counter()
            subprocess.run([olecfexport, "-t", os.path.join(work, "export"), big], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            export_time = time.perf_counter() - start
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("olecfexport of the same cache: %.2f s; list --json %.1fx faster (goal >= 300x)"
              % (export_time, export_time / json_time))
    else:
        print("olecfexport: not installed (Debian: libolecf-utils), not compared")
    # The search of the file's free space for deleted thumbnails runs by default; a cache with
    # nothing to find should barely pay for it.
    recover_time, plain_time = best_in_turns(7, [[cli, "list", big], [cli, "list", "--no-recover", big]])
    print("list with the search for deleted thumbnails: %.3f s; --no-recover %.3f s; ratio %.2fx (goal <= 1.10x)"
          % (recover_time, plain_time, recover_time / plain_time))

    work = tempfile.mkdtemp(dir=data)
    try:
        out = os.path.join(work, "out")
        subprocess.run([cli, "extract", big, "-o", out], check=True, stdout=subprocess.DEVNULL)
        archive = os.path.join(work, "pictures.tar")
        subprocess.run(["tar", "cf", archive, "-C", out, "."], check=True)

        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        extract_time, tar_time = best_in_turns(
            5, [[cli, "extract", big, "-o", out], ["tar", "xf", archive, "-C", out]], fresh)
        print("extract 20k entries: %.3f s; tar x %.3f s; ratio %.2fx (goal <= 1.1x)"
              % (extract_time, tar_time, extract_time / tar_time))
        # The pictures are written as they are read, not held: what grows is the manifest and the
        # names taken.
        extract_peaks = {}
        for count in (20000, 100000):
            fresh()
            extract_peaks[count] = peak_rss_kib([cli, "extract", "-q", cache(data, count), "-o", out]) * 1024
        print("peak memory of extract: %s"
              % ", ".join("%dk %.1f MB" % (count // 1000, peak / 1e6) for count, peak in sorted(extract_peaks.items())))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # Neither listing keeps the pictures: the JSON hashes each as it is read.
    for label, command in (("list", [cli, "list", big]), ("list --json", [cli, "list", "--json", big])):
        peak = peak_rss_kib(command) * 1024
        print("peak memory of %s: %.1f MB for a %.1f MB file; above the file: %.1f MB (goal: list --json <= 32 MB in all)"
              % (label, peak / 1e6, size / 1e6, (peak - size) / 1e6))

    peaks = {}
    table_peaks = {}
    for count in (1000, 10000, 50000, 100000):
        path = cache(data, count)
        seconds = best_of(3, [cli, "list", path])
        print("list %6d entries: %.3f s, %.1f us per entry" % (count, seconds, seconds / count * 1e6))
        peaks[count] = peak_rss_kib([cli, "list", "--json", path]) * 1024
        table_peaks[count] = peak_rss_kib([cli, "list", path]) * 1024
    # The listing holds no entry once written: what still grows with the cache is the compound
    # file's own tables (directory, FAT, mini FAT) and the Catalog, each read whole.
    print("peak memory of list --json by entries: %s; %.2f KB more per entry from 10k to 100k"
          % (", ".join("%dk %.1f MB" % (count // 1000, peak / 1e6) for count, peak in sorted(peaks.items())),
             (peaks[100000] - peaks[10000]) / 90000 / 1e3))
    # The table holds each row's text (no entry) until its columns' widths are known.
    print("peak memory of list (the table) by entries: %s; %.2f KB more per entry from 10k to 100k"
          % (", ".join("%dk %.1f MB" % (count // 1000, peak / 1e6) for count, peak in sorted(table_peaks.items())),
             (table_peaks[100000] - table_peaks[10000]) / 90000 / 1e3))

    explorer = os.path.join(HERE, "..", "..", "..", "shared", "fixtures", "thumbcache", "fmt32-thumbcache_32.db")
    if os.path.exists(explorer):
        size = os.path.getsize(explorer)
        cat_time, start_time, list_time, json_time = best_in_turns(
            15, [["cat", explorer], [cli, "--version"], [cli, "list", explorer], [cli, "list", "--json", explorer]])
        print("Explorer cache thumbcache_32.db (%.1f MB, 777 entries): list %.3f s, list --json %.3f s; "
              "cat %.3f s; ratios %.1fx, %.1fx (goal: a few times)" % (size / 1e6, list_time, json_time, cat_time,
                                                                       list_time / cat_time, json_time / cat_time))
        # Much of it is the program's start (loading Qt Core and the libraries under it), which no
        # reading can save.
        print("  of which starting vistrel-cli (--version): %.3f s, %.1fx cat; list beyond the start: %.1fx cat"
              % (start_time, start_time / cat_time, (list_time - start_time) / cat_time))


if __name__ == "__main__":
    main()
