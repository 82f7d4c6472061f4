#!/usr/bin/python3
"""Writes pictures with vistrel-cli and has check_in_viewers.py judge them against our decode.

    run_viewer_checks.py extract   --cli CLI --decoded DECODED --work DIR CACHE...
    run_viewer_checks.py report    --cli CLI --decoded DECODED --work DIR CACHE...
    run_viewer_checks.py self-test --cli CLI --decoded DECODED --work DIR CACHE

Each cache is copied into a temporary folder first (reading a cache locks it). For each,
`decoded-pictures` writes our decoded pictures into DIR/<cache>/reference; then
  extract:   `vistrel-cli extract COPY -o DIR/<cache>/extract`; each written file is paired with
             the entry whose name it carries, compared without case, the same extension first,
             then another (a Windows 2000 "photo.jpg" is written as "photo.png"), taking the
             writer's "name (2)" copies in entry order;
  report:    `vistrel-cli report COPY -o DIR/<cache>/report`; each row of report.csv is the entry
             at the same position, its `picture` column the PNG written for it;
  self-test: the checker's own test, with the first ordinary JPEG that extract writes.
Every entry our decoder shows must have produced a file. DIR/pairs.tsv lists the pairs and
DIR/viewers holds the Chromium page, its screenshot and the failing renderings.
Exit 0 when all is well, 1 on any failure, 77 when a viewer program is missing.
"""

import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_in_viewers.py")


def read_index(folder):
    with open(os.path.join(folder, "index.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    header = rows[0]
    return [dict(zip(header, row)) for row in rows[1:]]


def split_name(name):
    """("photo", ".jpg", 2) for "Photo (2).JPG": lower-cased stem, extension and copy number."""
    stem, extension = os.path.splitext(name.lower())
    match = re.fullmatch(r"(.*) \((\d+)\)", stem)
    if match and int(match.group(2)) > 1:
        return match.group(1), extension, int(match.group(2))
    return stem, extension, 1


def pair_extracted(entries, reference_folder, extract_folder):
    """Pairs each file in `extract_folder` with an entry; returns (pairs, problems, notes).

    The writer keeps an entry's name (made safe) or changes only its extension, and names a
    second file of the same name "name (2).ext", in entry order. So each entry takes, in entry
    order, the lowest-numbered copy of its own name; entries left over then take one of the same
    name under another extension. A catalog may hold "a.gif" and "a.jpg", so the exact name goes
    first. A wrong pairing cannot pass unseen: the pictures would differ."""
    # extract's own manifest.csv, and the recovered/ folder of deleted thumbnails, are no entry's.
    files = sorted(name for name in os.listdir(extract_folder)
                   if os.path.isfile(os.path.join(extract_folder, name)) and name != "manifest.csv") \
        if os.path.isdir(extract_folder) else []
    unclaimed = {name: split_name(name) for name in files}
    claimed = {}
    with_picture = [e for e in entries if e["status"] != "Missing"]
    for same_extension in (True, False):
        for entry in with_picture:
            if entry["position"] in claimed:
                continue
            stem, extension, _ = split_name(entry["fileName"])
            candidates = sorted((number, name) for name, (s, e, number) in unclaimed.items()
                                if s == stem and (e == extension) == same_extension)
            if candidates:
                name = candidates[0][1]
                claimed[entry["position"]] = name
                del unclaimed[name]

    pairs, problems, notes = [], [], []
    for entry in with_picture:
        where = f"entry {entry['position']} ({entry['storedName']}, {entry['format']}, {entry['status']})"
        name = claimed.get(entry["position"])
        if name is None:
            if entry["reference"]:
                problems.append(f"{where}: no file written for it in {extract_folder}")
        elif entry["reference"]:
            pairs.append((os.path.join(extract_folder, name), os.path.join(reference_folder, entry["reference"])))
        else:
            notes.append(f"{where}: {name} written, not judged: our decoder shows no picture for it")
    for name in sorted(unclaimed):
        problems.append(f"{os.path.join(extract_folder, name)}: written for no entry of the cache")
    return pairs, problems, notes


def pair_report(entries, reference_folder, report_folder):
    """Pairs the pictures of report.csv (one row per entry, in order) with the references."""
    pairs, problems = [], []
    csv_path = os.path.join(report_folder, "report.csv")
    if not os.path.isfile(csv_path):
        return pairs, [f"{csv_path}: not written"]
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    if len(rows) != len(entries):
        problems.append(f"{csv_path}: {len(rows)} rows for {len(entries)} entries")
    for entry, row in zip(entries, rows):
        where = f"entry {entry['position']} ({entry['storedName']}, {entry['format']})"
        if row["item"] != entry["index"]:
            problems.append(f"{where}: report row says item {row['item']}, the cache {entry['index']}")
            continue
        if entry["reference"] and not row["picture"]:
            problems.append(f"{where}: the report shows no picture for it")
        elif row["picture"] and not entry["reference"]:
            problems.append(f"{where}: the report shows {row['picture']}, our decoder no picture")
        elif entry["reference"]:
            pairs.append((os.path.join(report_folder, row["picture"]),
                          os.path.join(reference_folder, entry["reference"])))
    return pairs, problems


def run(arguments):
    print("$ " + " ".join(arguments), flush=True)
    return subprocess.run(arguments, stderr=subprocess.STDOUT).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("extract", "report", "self-test"))
    parser.add_argument("--cli", required=True)
    parser.add_argument("--decoded", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("caches", nargs="+")
    options = parser.parse_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    all_pairs, problems = [], []
    with tempfile.TemporaryDirectory(prefix="caches-", dir=work) as temporary:
        for cache in options.caches:
            name = os.path.splitext(os.path.basename(cache))[0]
            copy = os.path.join(temporary, os.path.basename(cache))
            shutil.copyfile(cache, copy)
            reference = os.path.join(work, name, "reference")
            if run([options.decoded, copy, reference]) != 0:
                problems.append(f"{cache}: decoded-pictures failed")
                continue
            entries = read_index(reference)
            if options.mode == "report":
                output = os.path.join(work, name, "report")
                if run([options.cli, "report", copy, "-o", output]) != 0:
                    problems.append(f"{cache}: vistrel-cli report failed")
                pairs, found = pair_report(entries, reference, output)
            else:
                output = os.path.join(work, name, "extract")
                if run([options.cli, "extract", copy, "-o", output]) != 0:
                    problems.append(f"{cache}: vistrel-cli extract failed")
                pairs, found, notes = pair_extracted(entries, reference, output)
                for note in notes:
                    print(f"note: {cache}: {note}")
            print(f"{cache}: {len(entries)} entries, {sum(1 for e in entries if e['reference'])} decoded by us, "
                  f"{len(pairs)} files paired")
            problems += [f"{cache}: {p}" for p in found]
            all_pairs += pairs

    if options.mode == "self-test":
        # A photo: the first stored JPEG that is not the folder's own picture ("{GUID}").
        jpeg = next(((w, r) for w, r in all_pairs
                     if not os.path.basename(w).startswith("{") and open(w, "rb").read(3) == b"\xff\xd8\xff"),
                    None)
        if problems or jpeg is None:
            print("\n".join(problems) or "no stored JPEG photo was extracted to test the checker with")
            return 1
        return run([sys.executable, CHECKER, "--self-test", os.path.join(work, "viewers"), jpeg[1], jpeg[0]])

    pairs_file = os.path.join(work, "pairs.tsv")
    with open(pairs_file, "w", encoding="utf-8") as f:
        f.writelines(f"{w}\t{r}\n" for w, r in all_pairs)
    code = run([sys.executable, CHECKER, "--work", os.path.join(work, "viewers"), pairs_file])
    if code == 77:
        return 77
    if problems:
        print("\nPairing problems:")
        for problem in problems:
            print("  " + problem)
    print(f"{len(all_pairs)} files checked; checker exit {code}; {len(problems)} pairing problems")
    return 1 if code != 0 or problems else 0


if __name__ == "__main__":
    sys.exit(main())
