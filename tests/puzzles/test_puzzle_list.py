#!/usr/bin/env python3
"""Checks the shipped puzzle list: puzzles.txt is what make_puzzles.py makes, the list is big
and varied enough, and the script refuses what must not ship, naming the source line."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".").resolve()
SCRIPT = SOURCE / "data" / "make_puzzles.py"


def run(*args):
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True)


class ShippedList(unittest.TestCase):
    def test_committed_list_is_what_the_script_makes(self):
        done = run("--check")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_counts(self):
        rows = [r.split("\t") for r in (SOURCE / "data" / "puzzles.txt").read_text().splitlines()
                if r and not r.startswith("#")]
        self.assertGreaterEqual(len(rows), 1000)
        self.assertEqual([int(r[0]) for r in rows], list(range(1, len(rows) + 1)))
        categories = {r[2] for r in rows}
        self.assertGreaterEqual(len(categories), 20, sorted(categories))
        self.assertTrue(all(len(c) <= 20 for c in categories))


class Refusals(unittest.TestCase):
    def build(self, source):
        with tempfile.TemporaryDirectory() as tmp:
            src, out = pathlib.Path(tmp, "puzzles.src"), pathlib.Path(tmp, "puzzles.txt")
            src.write_text(source)
            done = run("--source", str(src), "--output", str(out))
            return done, out.read_text() if out.exists() else None

    def test_refused_with_the_line(self):
        cases = [
            ("too long", "ABCDEFGHIJKLMNOPQRS", "line 3: does not fit"),
            ("five lines", " ".join(["ABCDEFGHIJKLMNOP"] * 5), "line 3: does not fit"),
            ("twice", "SALT AND PEPPER", "line 3: the phrase comes twice"),
            ("article", "THE SALT AND A PEPPER", "line 3: 'THE SALT AND A PEPPER' is line 2's"),
            ("plural", "SALTS AND PEPPERS", "line 3: 'SALTS AND PEPPERS' is line 2's"),
            ("lower case", "Salt and vinegar", "line 3: capitals and single spaces only"),
            ("double space", "SALT  AND VINEGAR", "line 3: capitals and single spaces only"),
        ]
        for name, phrase, message in cases:
            with self.subTest(name):
                done, written = self.build(f"[FOOD]\nSALT AND PEPPER\n{phrase}\n")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertIsNone(written, "nothing is written when a line is refused")

    def test_plurals_of_every_kind_meet(self):
        for first, second in [("A BOX OF TOYS", "BOXES OF TOY"), ("THE OLD HOUSE", "OLD HOUSES"),
                              ("WILD BERRY", "WILD BERRIES"), ("AN APPLE", "APPLES")]:
            with self.subTest(second):
                done, _ = self.build(f"[X]\n{first}\n{second}\n")
                self.assertIn("but for an article or a plural", done.stderr)

    def test_other_phrases_pass_and_wrap(self):
        done, written = self.build("[FOOD]\nSALT AND PEPPER\nSALT AND VINEGAR\n"
                                   "[PLACE]\nTHE GREAT BARRIER REEF\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = [r for r in written.splitlines() if not r.startswith("#")]
        self.assertEqual(rows, ["1\tSALT AND PEPPER\tFOOD\t0\t0\t0\t0",
                                "2\tSALT AND VINEGAR\tFOOD\t0\t0\t0\t0",
                                "3\tTHE GREAT BARRIER REEF\tPLACE\t17\t0\t0\t0"])


if __name__ == "__main__":
    unittest.main()
