#!/usr/bin/env python3
"""Times commands interleaved: round after round, each command once a round.

    interleave.py --runs N --out OUT [--core C] -- NAME PREPARE COMMAND [NAME PREPARE COMMAND ...]

Every round runs each command once, starting one command later than the
round before, so that no command always runs first (after a cold cache) or
always after the same neighbour; on a noisy machine the commands then see
the same noise. The first round is a warm-up and is not counted. PREPARE
(run untimed just before its COMMAND, may be empty) and COMMAND are bash
command lines. With --core, each COMMAND runs pinned to that core with
`taskset -c C` (when taskset exists).

Measured per run: wall-clock time, and CPU time (user + system) of the
command and everything it waited for (getrusage of the children). Written
to OUT tab-separated, one line per command: the median and the minimum of each.
A failing command stops everything with its error output.
"""

import argparse
import csv
import resource
import shutil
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


def run_bash(line, what):
    done = subprocess.run(["bash", "-c", line], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(f"interleave.py: {what} failed (exit status {done.returncode}): {line}")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def time_once(pin, name, prepare, command):
    if prepare:
        run_bash(prepare, f"the preparation of {name}")
    cpu_before = children_cpu()
    start = time.perf_counter()
    done = subprocess.run(pin + ["bash", "-c", command], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    cpu = children_cpu() - cpu_before
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(f"interleave.py: {name} failed (exit status {done.returncode}): {command}")
    return wall, cpu


def main(argv):
    args = parse(argv)
    pin = []
    if args.core is not None and shutil.which("taskset"):
        pin = ["taskset", "-c", str(args.core)]
    count = len(args.commands)
    walls = [[] for _ in range(count)]
    cpus = [[] for _ in range(count)]
    for round_number in range(args.warmup + args.runs):
        for step in range(count):
            index = (round_number + step) % count
            wall, cpu = time_once(pin, *args.commands[index])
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
