"""The benchmark timer's direct runs: which command lines run without a
shell, and that such a run does what bash would have done."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench"))
import interleave  # noqa: E402


class DirectForm(unittest.TestCase):
    def test_simple_lines_run_without_a_shell(self):
        cases = [
            ("cd /w && /b/lapunpak ours.lpk back/", ("/w", ["/b/lapunpak", "ours.lpk", "back/"], None)),
            ("zstd -d -q -c /w/a.zst > /w/a.back", (None, ["zstd", "-d", "-q", "-c", "/w/a.zst"], "/w/a.back")),
            ("cd /w && xz -d -c a.xz > a.back", ("/w", ["xz", "-d", "-c", "a.xz"], "a.back")),
            ("  gzip   -9  ", (None, ["gzip", "-9"], None)),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(interleave.direct_form(line), expected)

    def test_anything_more_goes_to_bash(self):
        lines = [
            "zstd -d -c a > b && sync -f b",
            "a >> b",
            "a>b",
            "a 2> b",
            "a < b",
            "a | b",
            "a; b",
            "X=1 prog",
            "prog $HOME",
            "prog `date`",
            "prog 'a b'",
            'prog "a b"',
            "prog a\\ b",
            "for f in *; do x; done",
            "cd /w",
            "cd /w && ",
            "cd /w && cd /v && prog",
            "time prog",
            "exec prog",
            "> b",
            "prog > *.out",
            "cd /w* && prog",
            "prog ~/a",
            "prog {a,b}",
            "prog &",
        ]
        for line in lines:
            with self.subTest(line=line):
                self.assertIsNone(interleave.direct_form(line))


class DirectRun(unittest.TestCase):
    def test_a_direct_run_matches_bash(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ["b.rpl", "a.rpl", "c.txt"]:
                with open(os.path.join(folder, name), "w") as f:
                    f.write(name)
            for line in ["cd {0} && echo *.rpl > listed", "cd {0} && echo *.none > listed",
                         "cat {0}/a.rpl {0}/b.rpl > {0}/listed"]:
                line = line.format(folder)
                with self.subTest(line=line):
                    self.assertIsNotNone(interleave.direct_form(line))
                    subprocess.run(["bash", "-c", line], check=True)
                    with open(os.path.join(folder, "listed"), "rb") as f:
                        by_bash = f.read()
                    os.remove(os.path.join(folder, "listed"))
                    self.assertEqual(interleave.run_command(line).returncode, 0)
                    with open(os.path.join(folder, "listed"), "rb") as f:
                        self.assertEqual(f.read(), by_bash)

    def test_a_failing_program_reports_its_status(self):
        self.assertEqual(interleave.run_command("false").returncode, 1)


if __name__ == "__main__":
    unittest.main()
