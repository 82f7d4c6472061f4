#!/usr/bin/env python3
"""Checks that vistrel-cli's manual page and its --help name the same commands and options.

Only the names are compared, not the wording: the commands (the word after "vistrel-cli" in
the usage lines of --help, and in the SYNOPSIS of the page and the entries of its COMMANDS
section) and every option written out anywhere in either text (--long and -x).
Usage: check-cli-manual.py VISTREL_CLI MANUAL_PAGE
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[A-Za-z])(?![\w-])")
COMMAND = re.compile(r"^\s*vistrel-cli ([a-z][a-z-]*)\b")


def help_names(program):
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    usage = text.split("\n\n", 1)[0]  # "Usage:" and its lines, up to the first blank line
    commands = {m.group(1) for line in usage.splitlines() if (m := COMMAND.match(line))}
    return commands, set(OPTION.findall(text))


def roff_text(path):
    """The page's text with escapes for dashes and fonts undone and comments left out, each
    line without its leading macro."""
    lines = []
    for line in open(path, encoding="utf-8"):
        if line.startswith('.\\"'):
            continue
        line = line.replace("\\-", "-").replace("\\&", "")
        line = re.sub(r"\\f[BIRP]", "", line)
        lines.append(line.rstrip("\n"))
    return lines


def manual_names(path):
    lines = roff_text(path)
    sections = {}
    current = None
    for line in lines:
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            sections[current] = []
        elif current:
            sections[current].append(line)
    synopsis = set()
    for line in sections.get("SYNOPSIS", []):
        words = re.sub(r"^\.[A-Z]+\s*", "", line)
        if m := COMMAND.match(words):
            synopsis.add(m.group(1))
    # Each command's entry: a .TP line, then the command in bold.
    entries = set()
    body = sections.get("COMMANDS", [])
    for tag, line in zip(body, body[1:]):
        if tag == ".TP" and (m := re.match(r"^\.B ([a-z][a-z-]*)$", line)):
            entries.add(m.group(1))
    options = set()
    for line in lines:
        if not line.startswith((".TH", ".SH")):
            options |= set(OPTION.findall(line))
    return synopsis, entries, options


def main():
    program, page = sys.argv[1], sys.argv[2]
    commands, options = help_names(program)
    synopsis, entries, page_options = manual_names(page)
    problems = []

    def compare(what, in_help, in_page):
        if in_help - in_page:
            problems.append("%s in --help, not in the page: %s" % (what, " ".join(sorted(in_help - in_page))))
        if in_page - in_help:
            problems.append("%s in the page, not in --help: %s" % (what, " ".join(sorted(in_page - in_help))))

    if not commands or not options:
        problems.append("found no commands or no options in --help: has its layout changed?")
    compare("commands (SYNOPSIS)", commands, synopsis)
    compare("commands (COMMANDS section)", commands, entries)
    compare("options", options, page_options)
    if problems:
        print("%s and %s disagree:" % (page, program))
        for problem in problems:
            print("  " + problem)
        sys.exit(1)
    print("%d commands and %d options, the same in both: %s; %s"
          % (len(commands), len(options), " ".join(sorted(commands)), " ".join(sorted(options))))


main()
