#!/usr/bin/env python3
"""A program of another project, in Python, over the installed `lpk`
package and nothing else; the same commands as list_and_extract.c:

  list_and_extract.py list ARCHIVE                lists the entries
  list_and_extract.py extract ARCHIVE ENTRY FILE  puts the entry's replay at FILE
  list_and_extract.py cat ARCHIVE ENTRY           reads the whole archive into
                                                  memory and writes the entry's
                                                  replay to standard output
  list_and_extract.py pack ARCHIVE REPLAY...      packs the replays into the
                                                  archive, creating it when it
                                                  is missing

The package finds the shared library through LPK_LIBRARY, or where the
system keeps its libraries. Exit status 0 on success, 1 on a failure, 2 on
a usage error.
"""

import sys

import lpk

PROGRAM = "list_and_extract"


def fail(text):
    print(f"{PROGRAM}: {text}", file=sys.stderr)
    return 1


def printable(name):
    """A stored name's bytes are the archive's, so shown made safe: bytes
    outside printable ASCII become "?"."""
    raw = name.encode("utf-8", "surrogateescape")
    return "".join(chr(byte) if 0x20 <= byte < 0x7F else "?" for byte in raw)


def shown_date(date):
    return date.strftime("%Y-%m-%d %H:%M") if date else "no date"


def list_entries(path):
    with lpk.open(path) as archive:
        for entry in archive:
            print(f"{printable(entry.name):<12} {entry.raw_size:>10} {entry.packed_size:>10}  "
                  f"{shown_date(entry.date)}")
    return 0


def extract_to_file(path, entry, target):
    # The library writes beside the file and renames it into place whole.
    with lpk.open(path) as archive:
        archive.extract(entry, target)
    return 0


def extract_from_memory(path, entry):
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError:
        return fail(f"{path}: cannot be read")
    with lpk.open(data) as archive:
        replay = archive.read(entry)
    try:
        sys.stdout.buffer.write(replay)
        sys.stdout.buffer.flush()
    except OSError:
        return fail("standard output refused the replay")
    return 0


def pack(path, replays):
    committed = lpk.pack(path, replays)
    done = "created" if committed == "created" else "updated"
    print(f"{path}: {done}, {len(replays)} replays")
    return 0


def usage():
    print(f"usage: {PROGRAM} list ARCHIVE\n"
          f"       {PROGRAM} extract ARCHIVE ENTRY FILE\n"
          f"       {PROGRAM} cat ARCHIVE ENTRY\n"
          f"       {PROGRAM} pack ARCHIVE REPLAY...", file=sys.stderr)
    return 2


def run(arguments):
    command = arguments[0] if arguments else ""
    if command == "list" and len(arguments) == 2:
        return list_entries(arguments[1])
    if command == "extract" and len(arguments) == 4:
        return extract_to_file(*arguments[1:])
    if command == "cat" and len(arguments) == 3:
        return extract_from_memory(*arguments[1:])
    if command == "pack" and len(arguments) >= 3:
        return pack(arguments[1], arguments[2:])
    return usage()


def main():
    try:
        return run(sys.argv[1:])
    except lpk.Error as failure:
        # The library's sentence names the archive or the replay concerned.
        return fail(str(failure))
    except OSError as failure:  # the shared library cannot be loaded
        return fail(str(failure))


if __name__ == "__main__":
    sys.exit(main())
