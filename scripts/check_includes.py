#!/usr/bin/env python3
"""Checks every quoted #include of the tree against the "May include:" line
of the README.md that governs the including file.

A folder's README.md ends with one line

    May include: include/, lib/platform/, programs/classic/, programs/lappak/.

naming, from the repository's root, the folders (ending in "/", with all
that lies below them) and the single headers that its code may include. A
source file (.c, .cpp, .h, .hpp, .inc) is governed by the nearest folder
above it whose README.md has such a line. An include is resolved as the
compiler finds it: beside the including file, then under lib/, programs/,
include/ and the root; a header that the build makes from NAME.in counts
as lying where NAME.in lies.

Known violations that are being removed are listed in an exceptions file,
one "FILE: HEADER" a line (HEADER as the #include writes it); an exception
that no longer occurs is an error too, so that the list can only shrink.

Usage: check_includes.py [--root DIR] [--exceptions FILE]
(by default the tree this script lies in, and its
tests/docs/include_exceptions.txt)
Prints each violation as "FILE:LINE: includes X, which FOLDER/README.md does
not allow" and exits 1 when there is any.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".inc")
INCLUDE_ROOTS = ("lib", "programs", "include", "")
RULE_PREFIX = "May include: "
DEFAULT_EXCEPTIONS = "tests/docs/include_exceptions.txt"
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def is_skipped_folder(name):
    # Build trees, the web module's installed packages and hidden folders
    # hold no code of the project.
    return name.startswith(".") or name.startswith("build") or name in (
        "node_modules", "__pycache__")


def walk_tree(root):
    """Yields (folder, file names) from the root down, relative to the root."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if not is_skipped_folder(s))
        yield os.path.relpath(folder, root).replace(os.sep, "/"), sorted(files)


def exists_in_tree(root, path):
    full = os.path.join(root, path)
    return os.path.isfile(full) or os.path.isfile(full + ".in")


def parse_rule(root, readme, problems):
    """The entries of a README's "May include:" line, or None when it has none."""
    with open(os.path.join(root, readme), encoding="utf-8") as f:
        lines = f.read().splitlines()
    numbered = [(n, line) for n, line in enumerate(lines, 1) if line.startswith(RULE_PREFIX)]
    if not numbered:
        return None
    number, line = numbered[-1]
    where = f"{readme}:{number}"
    if len(numbered) > 1:
        problems.append(f"{where}: more than one '{RULE_PREFIX.strip()}' line")
    if any(rest.strip() for rest in lines[number:]):
        problems.append(f"{where}: the '{RULE_PREFIX.strip()}' line is not the README's last")
    body = line[len(RULE_PREFIX):]
    if not body.endswith("."):
        problems.append(f"{where}: the '{RULE_PREFIX.strip()}' line does not end with '.'")
    entries = [e.strip() for e in body.rstrip(".").split(",")]
    for entry in entries:
        if entry.endswith("/"):
            if not os.path.isdir(os.path.join(root, entry)):
                problems.append(f"{where}: names {entry}, which is no folder of the tree")
        elif not exists_in_tree(root, entry):
            problems.append(f"{where}: names {entry}, which is no file of the tree")
    return entries


def find_rules(root, problems):
    """Maps each governing folder ("" for the root) to its README and entries."""
    rules = {}
    for folder, files in walk_tree(root):
        if "README.md" not in files:
            continue
        readme = "README.md" if folder == "." else f"{folder}/README.md"
        entries = parse_rule(root, readme, problems)
        if entries is not None:
            rules["" if folder == "." else folder] = (readme, entries)
    return rules


def governing_folder(path, rules):
    folder = os.path.dirname(path)
    while True:
        if folder in rules:
            return folder
        if not folder:
            return None
        folder = os.path.dirname(folder)


def resolve(root, including_file, header):
    """The tree path the compiler would take for header, or None."""
    bases = [os.path.dirname(including_file)] + list(INCLUDE_ROOTS)
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, header)).replace(os.sep, "/")
        if not candidate.startswith("../") and exists_in_tree(root, candidate):
            return candidate
    return None


def is_allowed(path, entries):
    return any(path.startswith(e) if e.endswith("/") else path == e for e in entries)


def quoted_includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = QUOTED_INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def find_violations(root, rules):
    """Yields (file, line, header, message) for each include a rule forbids."""
    for folder, files in walk_tree(root):
        for name in files:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = name if folder == "." else f"{folder}/{name}"
            governor = governing_folder(path, rules)
            if governor is None:
                continue
            readme, entries = rules[governor]
            for number, header in quoted_includes(root, path):
                target = resolve(root, path, header)
                if target is None:
                    yield path, number, header, f"includes {header}, which is no file of the tree"
                elif not is_allowed(target, entries):
                    yield path, number, header, f"includes {header}, which {readme} does not allow"


def read_exceptions(root, exceptions_path, problems):
    """Maps (file, header) to the exceptions file's line that allows it."""
    exceptions = {}
    if exceptions_path is None:
        return exceptions
    shown = os.path.relpath(exceptions_path, root).replace(os.sep, "/")
    with open(exceptions_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            path, colon, header = (part.strip() for part in text.partition(":"))
            if not colon or not path or not header:
                problems.append(f"{shown}:{number}: not 'FILE: HEADER'")
            elif (path, header) in exceptions:
                problems.append(f"{shown}:{number}: {path}: {header} is listed twice")
            else:
                exceptions[(path, header)] = f"{shown}:{number}"
    return exceptions


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the repository's root")
    parser.add_argument("--exceptions",
                        help="the known violations, one 'FILE: HEADER' a line "
                        f"(default: {DEFAULT_EXCEPTIONS} under the root, where it exists)")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    if args.exceptions is None and os.path.isfile(os.path.join(root, DEFAULT_EXCEPTIONS)):
        args.exceptions = os.path.join(root, DEFAULT_EXCEPTIONS)

    problems = []
    rules = find_rules(root, problems)
    exceptions = read_exceptions(root, args.exceptions, problems)
    used = set()
    for path, number, header, message in find_violations(root, rules):
        if (path, header) in exceptions:
            used.add((path, header))
        else:
            problems.append(f"{path}:{number}: {message}")
    for key, where in exceptions.items():
        if key not in used:
            problems.append(f"{where}: stale exception: {key[0]} no longer includes {key[1]} "
                            "against its README's rule; delete the line")

    for problem in problems:
        print(problem)
    if problems:
        print(f"check_includes: {len(problems)} problem(s)")
        return 1
    print(f"check_includes: every include follows the May include lines of {len(rules)} "
          f"README(s), {len(exceptions)} known exception(s) aside")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
