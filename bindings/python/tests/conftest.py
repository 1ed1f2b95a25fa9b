"""What the tests run against: the build's shared library and programs.

LPK_BUILD names the build folder (the tree's build/ by default); the
library is taken from LPK_LIBRARY, or from that folder when it names none.
"""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("LPK_BUILD", ROOT / "build")).resolve()
os.environ.setdefault("LPK_LIBRARY", str(BUILD / "liblpk.so.1"))


class Tools:
    """The build's programs, run in a folder of the test's own."""

    def __init__(self, folder):
        self.folder = folder

    def run(self, program, *arguments, cwd=None):
        return subprocess.run([str(BUILD / program), *map(str, arguments)], cwd=cwd or self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True,
                              text=True, errors="replace").stdout

    def replay(self, name, seed, frames=200, *extra):
        """A replay made by rplgen, its path."""
        path = self.folder / name
        self.run("rplgen", "--seed", seed, "--frames", frames, *extra, path)
        return path

    def listing(self, archive):
        """lappak -v's rows: (name, raw size, packed size)."""
        rows = []
        lines = self.run("lappak", "-v", archive).splitlines()
        first = lines.index(next(line for line in lines if line.startswith("---"))) + 1
        for line in lines[first:]:
            if line.startswith("---"):
                break
            # A name may hold spaces: the other five columns are taken from the right.
            name, raw, packed = line.rsplit(None, 5)[:3]
            rows.append((name, int(raw), int(packed)))
        return rows


@pytest.fixture
def tools(tmp_path):
    return Tools(tmp_path)


@pytest.fixture
def season(tools):
    """An archive made by lappak of three replays, and the replays' paths."""
    replays = [tools.replay("first.rpl", 1), tools.replay("second.rpl", 2, 350),
               tools.replay("third.rpl", 3, 120, "--cars", 4)]
    archive = tools.folder / "season.lpk"
    tools.run("lappak", archive, *replays)
    return archive, replays
