"""scripts/check_includes.py on small trees of its own: what it reports, what
it lets pass, and what it makes of the exceptions file and the README lines."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_includes.py")

# A library with a face, a part with a sub-folder of its own code, and a
# program that may take one single header of the face.
TREE = {
    "include/README.md": "# include/\n\nMay include: include/.\n",
    "include/face.h": '#include "face_version.h"\n',
    "include/face_version.h.in": "#define FACE_VERSION 1\n",
    "lib/README.md": "# lib/\n\nMay include: include/, lib/.\n",
    "lib/core/README.md": "# lib/core/\n\nMay include: lib/core/.\n",
    "lib/core/a.h": "#pragma once\n",
    "lib/core/b.cpp": '#include "core/a.h"\n#include "a.h"\n#include <vector>\n',
    "lib/core/inner/c.cpp": '#include "core/a.h"\n',
    "programs/app/README.md": "# programs/app/\n\nMay include: include/face.h, programs/app/.\n",
    "programs/app/util.h": "#pragma once\n",
    "programs/app/main.cpp": '#include "face.h"\n#include "app/util.h"\n',
}


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def check(files, exceptions=None):
    """Runs the checker on a tree of these files; its exit status and lines."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        command = [sys.executable, CHECKER, "--root", root]
        if exceptions is not None:
            make_tree(root, {"exceptions.txt": exceptions})
            command += ["--exceptions", os.path.join(root, "exceptions.txt")]
        run = subprocess.run(command, capture_output=True, text=True,
                             env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        return run.returncode, run.stdout.splitlines()[:-1]  # the summary line aside


# The tree with three includes that its READMEs forbid.
BROKEN = dict(TREE, **{
    # lib/ allows the face, lib/core/ does not: the nearer README rules.
    "lib/core/b.cpp": '#include "core/a.h"\n#include "face.h"\n',
    # A folder without a README of its own follows the one above it.
    "lib/core/inner/c.cpp": '#include <vector>\n\n#include "face.h"\n',
    "programs/app/main.cpp": '#include "face.h"\n#include "core/a.h"\n#include "gone.h"\n',
})
BROKEN_LINES = [
    "lib/core/b.cpp:2: includes face.h, which lib/core/README.md does not allow",
    "lib/core/inner/c.cpp:3: includes face.h, which lib/core/README.md does not allow",
    "programs/app/main.cpp:2: includes core/a.h, which programs/app/README.md does not allow",
    "programs/app/main.cpp:3: includes gone.h, which is no file of the tree",
]


class Includes(unittest.TestCase):
    def test_a_tree_that_keeps_its_rules_passes(self):
        # Own folder, include roots, a single allowed header, a header the
        # build makes from its .in, and angle includes, which are not checked.
        status, lines = check(TREE)
        self.assertEqual((status, lines), (0, []))

    def test_each_forbidden_include_is_reported_with_the_readme_it_breaks(self):
        status, lines = check(BROKEN)
        self.assertEqual(status, 1)
        self.assertEqual(lines, BROKEN_LINES)

    def test_a_sub_folder_with_a_readme_of_its_own_is_not_judged_by_its_parent(self):
        # lib/core/ may not include the face; its own part may.
        files = dict(TREE, **{
            "lib/core/face_user/README.md": "May include: include/, lib/core/.\n",
            "lib/core/face_user/d.cpp": '#include "face.h"\n#include "core/a.h"\n',
        })
        self.assertEqual(check(files), (0, []))


class Exceptions(unittest.TestCase):
    def test_listed_violations_pass(self):
        listed = ("# known, being removed\n\n"
                  "lib/core/b.cpp: face.h\n"
                  "lib/core/inner/c.cpp: face.h  # the part's sub-folder\n"
                  "programs/app/main.cpp: core/a.h\n"
                  "programs/app/main.cpp: gone.h\n")
        status, lines = check(BROKEN, listed)
        self.assertEqual((status, lines), (0, []))

    def test_an_exception_that_no_longer_occurs_is_reported(self):
        exceptions = "lib/core/b.cpp: face.h\nlib/core/b.cpp: core/a.h\n"
        status, lines = check(dict(TREE, **{"lib/core/b.cpp": '#include "face.h"\n'}), exceptions)
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "exceptions.txt:2: stale exception: lib/core/b.cpp no longer includes core/a.h "
            "against its README's rule; delete the line"])

    def test_malformed_and_repeated_lines_are_reported(self):
        exceptions = "lib/core/b.cpp face.h\nlib/core/b.cpp: face.h\nlib/core/b.cpp: face.h\n"
        status, lines = check(dict(TREE, **{"lib/core/b.cpp": '#include "face.h"\n'}), exceptions)
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "exceptions.txt:1: not 'FILE: HEADER'",
            "exceptions.txt:3: lib/core/b.cpp: face.h is listed twice",
        ])


class ReadmeLines(unittest.TestCase):
    def test_a_rule_that_cannot_be_read_as_written_is_reported(self):
        cases = [
            ("May include: lib/core/, lib/old/.\n",
             "lib/core/README.md:1: names lib/old/, which is no folder of the tree"),
            ("May include: lib/core/, lib/core/gone.h.\n",
             "lib/core/README.md:1: names lib/core/gone.h, which is no file of the tree"),
            ("May include: lib/core/\n",
             "lib/core/README.md:1: the 'May include:' line does not end with '.'"),
            ("May include: lib/core/.\n\nMore words.\n",
             "lib/core/README.md:1: the 'May include:' line is not the README's last"),
            ("May include: include/.\nMay include: lib/core/.\n",
             "lib/core/README.md:2: more than one 'May include:' line"),
        ]
        for readme, expected in cases:
            with self.subTest(readme=readme):
                status, lines = check(dict(TREE, **{"lib/core/README.md": readme}))
                self.assertEqual(status, 1)
                self.assertEqual(lines, [expected])


if __name__ == "__main__":
    unittest.main()
