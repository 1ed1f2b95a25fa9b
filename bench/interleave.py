#!/usr/bin/env python3
"""Times commands interleaved: round after round, each command once a round.

    interleave.py --runs N --out OUT [--core C] -- NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]

Every round runs each command once, starting one command later than the
round before, so that no command always runs first (after a cold cache) or
always after the same neighbour; on a noisy machine the commands then see
the same noise. The first round is a warm-up and is not counted. PREPARE
(run untimed just before its COMMAND, may be empty) and COMMAND are bash
command lines. With --core, each COMMAND runs pinned to that core: this
script pins itself to it for the command's run, and the command inherits it.

A COMMAND of the simple form `[cd DIR &&] PROGRAM ARGUMENT... [> FILE]`,
without quotes, escapes or other shell syntax, runs directly, without a
shell: only the program itself is timed, not the start of a bash (about
2 ms of CPU here) that both sides of a comparison would otherwise pay.
Words with wildcards are expanded as bash would (sorted; left as they are
when nothing matches). Any other COMMAND runs under `bash -c`.

Measured per run: wall-clock time, and CPU time (user + system) of the
command and everything it waited for (getrusage of the children). Written
to OUT tab-separated, one line per command: the median and the minimum of each.
A failing command stops everything with its error output.
"""

import argparse
import csv
import glob
import os
import resource
import statistics
import subprocess
import sys
import time


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, required=True, help="counted rounds")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted rounds first")
    parser.add_argument("--out", required=True, help="where the statistics go (tab-separated)")
    parser.add_argument("--core", type=int, help="pin every command to this core")
    parser.add_argument("triples", nargs="+", metavar="NAME PREPARE COMMAND")
    args = parser.parse_args(argv)
    if len(args.triples) % 3 != 0:
        parser.error("commands come as NAME PREPARE COMMAND")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    args.commands = [tuple(args.triples[i:i + 3]) for i in range(0, len(args.triples), 3)]
    return args


def bash(line):
    return subprocess.run(["bash", "-c", line], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def run_bash(line, what):
    done = bash(line)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(f"interleave.py: {what} failed (exit status {done.returncode}): {line}")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# Characters that make a word more than a plain word to bash; wildcards
# are not among them (see expand).
SHELL_SYNTAX = set("&|;<>()$`{}!#~")
WILDCARDS = set("*?[")
# Words bash takes itself where a program would stand, not a program of
# the same name.
SHELL_OWN = {"!", ".", ":", "[[", "alias", "break", "builtin", "case", "cd", "command",
             "continue", "coproc", "declare", "eval", "exec", "exit", "export", "for",
             "function", "if", "local", "read", "readonly", "return", "select", "set",
             "shift", "source", "time", "trap", "typeset", "ulimit", "umask", "unset",
             "until", "wait", "while"}


def direct_form(line):
    """(directory or None, argv, output file or None) for a command line of
    the simple form, else None."""
    if any(c in line for c in "\"'\\\n"):
        return None
    words = line.split()
    directory = output = None
    if len(words) >= 3 and words[0] == "cd" and words[2] == "&&":
        directory, words = words[1], words[3:]
    if len(words) >= 2 and words[-2] == ">":
        output, words = words[-1], words[:-2]
    if not words or "=" in words[0] or words[0] in SHELL_OWN:
        return None
    places = [place for place in (directory, output) if place is not None]
    if any(set(word) & SHELL_SYNTAX for word in words + places):
        return None
    if any(set(place) & WILDCARDS for place in places):
        return None
    return directory, [part for word in words for part in expand(word, directory)], output


def expand(word, directory):
    if not set(word) & WILDCARDS:
        return [word]
    base = directory or "."
    found = sorted(glob.glob(word, root_dir=base))
    return found or [word]


def run_command(command):
    direct = direct_form(command)
    if direct is None:
        return bash(command)
    directory, argv, output = direct
    target = subprocess.DEVNULL
    try:
        if output:
            target = open(os.path.join(directory or ".", output), "wb")
        return subprocess.run(argv, cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=target, stderr=subprocess.PIPE)
    except OSError as error:
        sys.exit(f"interleave.py: cannot run {command}: {error}")
    finally:
        if target is not subprocess.DEVNULL:
            target.close()


def time_once(core, name, prepare, command):
    if prepare:
        run_bash(prepare, f"the preparation of {name}")
    everywhere = os.sched_getaffinity(0)
    if core is not None:
        os.sched_setaffinity(0, {core})
    cpu_before = children_cpu()
    start = time.perf_counter()
    try:
        done = run_command(command)
    finally:
        wall = time.perf_counter() - start
        cpu = children_cpu() - cpu_before
        os.sched_setaffinity(0, everywhere)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(f"interleave.py: {name} failed (exit status {done.returncode}): {command}")
    return wall, cpu


def main(argv):
    args = parse(argv)
    count = len(args.commands)
    walls = [[] for _ in range(count)]
    cpus = [[] for _ in range(count)]
    for round_number in range(args.warmup + args.runs):
        for step in range(count):
            index = (round_number + step) % count
            wall, cpu = time_once(args.core, *args.commands[index])
            if round_number >= args.warmup:
                walls[index].append(wall)
                cpus[index].append(cpu)
    with open(args.out, "w", newline="") as out:
        writer = csv.writer(out, delimiter="\t", lineterminator="\n")
        writer.writerow(["name", "runs", "wall_median", "wall_min", "cpu_median", "cpu_min"])
        for index, (name, _, _) in enumerate(args.commands):
            writer.writerow([name, args.runs,
                             f"{statistics.median(walls[index]):.6f}", f"{min(walls[index]):.6f}",
                             f"{statistics.median(cpus[index]):.6f}", f"{min(cpus[index]):.6f}"])


if __name__ == "__main__":
    main(sys.argv[1:])
