#!/usr/bin/env python3
"""Builds puzzles.txt, the import form of the puzzle file, from puzzles.src.

Each phrase is wrapped greedily into lines of at most 18 characters (at most four lines); the
numbers run from 1 in the order of the source, and line_breaks hold the offsets of the spaces
that start lines 2, 3 and 4. A phrase that is another one but for an article or a plural is
refused as well (see near()). Run from anywhere: python3 data/make_puzzles.py; with --check it
writes nothing and fails when puzzles.txt is not what it would write.
"""
import argparse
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


ARTICLES = {"A", "AN", "THE"}


def near(phrase):
    """The form two phrases share when they differ only by articles or plurals: articles
    (A, AN, THE) dropped wherever they stand, then of each word of three letters or more a
    trailing IES made Y and a trailing ES, S or E cut off (so BOX, BOXES and HOUSE, HOUSES and
    BERRY, BERRIES meet)."""
    words = [w for w in phrase.split(" ") if w not in ARTICLES] or phrase.split(" ")
    return " ".join(re.sub(r"(?<=..)(ES|S|E)$", "", re.sub(r"(?<=.)IES$", "Y", w)) for w in words)


def build(source):
    """The text of puzzles.txt and the number of categories, or the list of problems."""
    puzzles, problems, seen, near_seen, category = [], [], set(), {}, None
    for number, raw in enumerate(source.splitlines(), 1):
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
        elif near(line) in near_seen:
            first = near_seen[near(line)]
            problems.append(f"line {number}: {line!r} is line {first[0]}'s {first[1]!r} "
                            "but for an article or a plural")
        seen.add(line)
        near_seen.setdefault(near(line), (number, line))
        breaks, at = [], 0
        for text in lines[:-1]:
            at += len(text)
            breaks.append(at)
            at += 1
        puzzles.append((line, category, (breaks + [0, 0, 0, 0])[:4]))
    if problems:
        return None, 0, problems
    out = ["# The shipped puzzles (made by make_puzzles.py from puzzles.src; edit that file).",
           "# number\tphrase\tcategory\tline_breaks[0]\tline_breaks[1]\tline_breaks[2]\tline_breaks[3]"]
    for n, (phrase, category, breaks) in enumerate(puzzles, 1):
        out.append("\t".join([str(n), phrase, category] + [str(b) for b in breaks]))
    return "\n".join(out) + "\n", len({c for _, c, _ in puzzles}), []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail unless puzzles.txt is up to date")
    parser.add_argument("--source", type=pathlib.Path, default=HERE / "puzzles.src")
    parser.add_argument("--output", type=pathlib.Path, default=HERE / "puzzles.txt")
    args = parser.parse_args()
    text, categories, problems = build(args.source.read_text())
    if problems:
        sys.exit("\n".join(f"{args.source.name} {p}" for p in problems))
    count = text.count("\n") - 2
    if args.check:
        if not args.output.exists() or args.output.read_text() != text:
            sys.exit(f"{args.output} is not what {args.source.name} makes: "
                     "run python3 data/make_puzzles.py")
        print(f"{args.output.name} is up to date: {count} puzzles in {categories} categories")
        return
    args.output.write_text(text)
    print(f"{count} puzzles in {categories} categories written to {args.output}")


if __name__ == "__main__":
    main()
