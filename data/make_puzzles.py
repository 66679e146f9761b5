#!/usr/bin/env python3
"""Builds puzzles.txt, the import form of the puzzle file, from puzzles.src.

Each phrase is wrapped greedily into lines of at most 18 characters (at most four lines); the
numbers run from 1 in the order of the source, and line_breaks hold the offsets of the spaces
that start lines 2, 3 and 4. Run from anywhere: python3 data/make_puzzles.py
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
LINE, LINES, CATEGORY = 18, 4, 20


def wrap(phrase):
    lines = []
    for word in phrase.split(" "):
        if lines and len(lines[-1]) + 1 + len(word) <= LINE:
            lines[-1] += " " + word
        else:
            lines.append(word)
    return lines


def main():
    puzzles, problems, seen, category = [], [], set(), None
    for number, raw in enumerate((HERE / "puzzles.src").read_text().splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            category = line.strip("[]")
            if not re.fullmatch(r"[A-Z][A-Z ]*", category) or len(category) > CATEGORY:
                problems.append(f"line {number}: bad category {category!r}")
            continue
        lines = wrap(line)
        if category is None or not re.fullmatch(r"[A-Z]+( [A-Z]+)*", line):
            problems.append(f"line {number}: capitals and single spaces only: {line!r}")
        elif len(lines) > LINES or max(map(len, lines)) > LINE:
            problems.append(f"line {number}: does not fit {LINES} lines of {LINE}: {line!r}")
        elif line in seen:
            problems.append(f"line {number}: the phrase comes twice: {line!r}")
        seen.add(line)
        breaks, at = [], 0
        for text in lines[:-1]:
            at += len(text)
            breaks.append(at)
            at += 1
        puzzles.append((line, category, (breaks + [0, 0, 0, 0])[:4]))
    if problems:
        sys.exit("\n".join(problems))
    out = ["# The shipped puzzles (made by make_puzzles.py from puzzles.src; edit that file).",
           "# number\tphrase\tcategory\tline_breaks[0]\tline_breaks[1]\tline_breaks[2]\tline_breaks[3]"]
    for n, (phrase, category, breaks) in enumerate(puzzles, 1):
        out.append("\t".join([str(n), phrase, category] + [str(b) for b in breaks]))
    (HERE / "puzzles.txt").write_text("\n".join(out) + "\n")
    print(f"{len(puzzles)} puzzles written to {HERE / 'puzzles.txt'}")


if __name__ == "__main__":
    main()
