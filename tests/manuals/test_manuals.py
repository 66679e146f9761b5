#!/usr/bin/env python3
"""Checks that the manuals in man/ name what the programs take: every setting of
etc/bbshost.toml and of the configuration table in host/server/config.cpp is in bbshost(8),
every setting the page names is one bbshost accepts, every command and option of bbshost's
and bbsdoor's command lines is in its page and nothing the pages list is gone, and groff
renders each page without a warning.

Usage: test_manuals.py SOURCE_DIR BBSHOST BBSDOOR
"""
import os
import re
import subprocess
import sys
import tempfile

problems = []


def problem(text):
    problems.append(text)


def roff_section(page, name):
    """The lines of one .SH section of a manual page."""
    lines, inside = [], False
    for line in page.splitlines():
        if line.startswith(".SH "):
            inside = line[4:].strip().strip('"') == name
        elif inside:
            lines.append(line)
    if not lines:
        problem(f"the manual has no section {name}")
    return lines


def plain(roff_line):
    """A roff line as text: no macro, no font changes, no quotes, '\\-' as '-'."""
    text = re.sub(r"^\.[A-Z]+\s*", "", roff_line)
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace('"', "")
    return " ".join(text.split())


def tags(lines):
    """The tag line of every .TP paragraph, as text."""
    return [plain(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


# Settings --------------------------------------------------------------------------------

def manual_settings(page):
    """SECTION.NAME of every setting of the CONFIGURATION section, and which sections are
    arrays of tables."""
    found, arrays, section = set(), set(), None
    lines = roff_section(page, "CONFIGURATION")
    for i, line in enumerate(lines):
        header = re.match(r"\.SS\s+(\[\[?)([a-z_.]+)\]\]?\s*$", line)
        if header:
            section = header.group(2)
            if header.group(1) == "[[":
                arrays.add(section)
        elif line.startswith(".TP") and section and i + 1 < len(lines):
            # ".BR address \", \" port": the names, without the quoted separators.
            tag = re.sub(r'"[^"]*"', " ", re.sub(r"^\.[A-Z]+", "", lines[i + 1]))
            for word in tag.split():
                if re.fullmatch(r"[a-z_]+", word):
                    found.add(f"{section}.{word}")
    return found, arrays


def toml_settings(text):
    """SECTION.NAME of every setting of the shipped file, those shown commented out included
    ("# fixed_time = 4242", "# [[rlogin.boards]]")."""
    found, sections, section = set(), set(), None
    for line in text.splitlines():
        line = re.sub(r"^#\s?", "", line.strip())
        header = re.fullmatch(r"\[\[?([a-z_.]+)\]\]?", line)
        if header:
            section = header.group(1)
            sections.add(section)
            continue
        key = re.match(r"([a-z_]+) = ", line)
        if key and section:
            found.add(f"{section}.{key.group(1)}")
    return found, sections


def source_settings(config_cpp):
    """SECTION.NAME of the configuration table in config.cpp, and the sections read apart from
    it (name == "rlogin")."""
    found, section = set(), None
    table = re.search(r"settings\(\) \{(.*?)return table;", config_cpp, re.S)
    if not table:
        problem("host/server/config.cpp: no settings() table found; update this test")
        return found, set()
    for match in re.finditer(r'\{"(\w+)",\s*(\{)?', table.group(1)):
        if match.group(2):
            section = match.group(1)
        elif section:
            found.add(f"{section}.{match.group(1)}")
    apart = set(re.findall(r'name == "(\w+)"', config_cpp))
    if not found:
        problem("host/server/config.cpp: the settings() table names no setting; update this test")
    return found, apart


def accepted(bbshost, setting, arrays, workdir):
    """Whether bbshost knows the setting: a value of a type no setting takes ({}) must be
    refused for its type, not as an unknown setting."""
    section, name = setting.rsplit(".", 1)
    header = f"[[{section}]]" if section in arrays else f"[{section}]"
    config = os.path.join(workdir, "probe.toml")
    with open(config, "w") as out:
        out.write(f"{header}\n{name} = {{}}\n")
    run = subprocess.run([bbshost, "--config", config, "user", "list"], cwd=workdir,
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 1:
        problem(f"bbshost took {setting} = {{}} (exit {run.returncode}): {run.stderr.strip()}")
    return f"{setting}: unknown setting" not in run.stderr


def check_settings(source, bbshost):
    with open(os.path.join(source, "man/bbshost.8")) as f:
        in_manual, arrays = manual_settings(f.read())
    with open(os.path.join(source, "etc/bbshost.toml")) as f:
        shipped, shipped_sections = toml_settings(f.read())
    with open(os.path.join(source, "host/server/config.cpp")) as f:
        in_table, apart = source_settings(f.read())
    for name in sorted(shipped - in_manual):
        problem(f"etc/bbshost.toml has {name}, man/bbshost.8 does not")
    for name in sorted(in_manual - shipped):
        problem(f"man/bbshost.8 has {name}, etc/bbshost.toml does not")
    for name in sorted(in_table - shipped):
        problem(f"host/server/config.cpp takes {name}, etc/bbshost.toml does not show it")
    for section in sorted(apart - shipped_sections):
        problem(f"host/server/config.cpp reads [{section}], etc/bbshost.toml has no such table")
    with tempfile.TemporaryDirectory() as workdir:
        section = sorted(in_manual)[0].rsplit(".", 1)[0] if in_manual else "host"
        if accepted(bbshost, f"{section}.no_such_setting", arrays, workdir):
            problem("bbshost took a made-up setting: the probe cannot tell settings apart")
        for name in sorted(in_manual):
            if not accepted(bbshost, name, arrays, workdir):
                problem(f"man/bbshost.8 has {name}, which bbshost calls an unknown setting")
    return len(in_manual)


# Commands --------------------------------------------------------------------------------

def help_text(program, words):
    run = subprocess.run([program, *words, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        problem(f"{' '.join([program, *words, '--help'])} failed: {run.stderr.strip()}")
    return run.stdout


def help_block(text, title):
    """The first words of the lines of one block of CLI11's help ("Subcommands:")."""
    block = re.search(rf"^{title}:\n((?:  .*\n?)*)", text, re.M)
    return [line.split()[0] for line in block.group(1).splitlines()] if block else []


def command_tree(bbshost, words=()):
    """{command words: its options} for every command bbshost runs."""
    text = help_text(bbshost, list(words))
    subcommands = help_block(text, "Subcommands")
    if not subcommands:
        options = set()
        for entry in help_block(text, "Options"):
            for option in re.sub(r"\{[^}]*\}", "", entry).split(","):
                if option.startswith("--") and option != "--help":
                    options.add(option)
        return {" ".join(words): options}
    tree = {}
    for sub in subcommands:
        tree.update(command_tree(bbshost, (*words, sub)))
    return tree


def check_commands(source, bbshost):
    with open(os.path.join(source, "man/bbshost.8")) as f:
        page = f.read()
    tree = {path: options for path, options in command_tree(bbshost).items() if path}
    described = {}
    for tag in tags(roff_section(page, "COMMANDS")):
        for part in tag.split(", "):
            words = re.match(r"[a-z]+(?: [a-z]+)*", part)
            if words:
                described.setdefault(words.group(0), []).append(part)
    for path in sorted(set(tree) - set(described)):
        problem(f"bbshost {path} is not in the COMMANDS of man/bbshost.8")
    for path in sorted(set(described) - set(tree)):
        problem(f"man/bbshost.8 describes bbshost {path}, which bbshost does not have")
    for path, options in sorted(tree.items()):
        text = " ".join(described.get(path, []))
        for option in sorted(options):
            if path in described and not re.search(rf"{re.escape(option)}(?![a-z-])", text):
                problem(f"bbshost {path} {option} is not in man/bbshost.8")
    return len(tree)


def check_door(source, bbsdoor):
    with open(os.path.join(source, "man/bbsdoor.8")) as f:
        page = f.read()
    usage = help_text(bbsdoor, [])
    taken = set(re.findall(r"--[a-z][a-z-]*", usage))
    described = set()
    for tag in tags(roff_section(page, "OPTIONS")):
        described.update(re.findall(r"--[a-z][a-z-]*", tag))
    synopsis = set(re.findall(r"--[a-z][a-z-]*", " ".join(plain(line) for line in
                                                           roff_section(page, "SYNOPSIS"))))
    if not taken:
        problem("bbsdoor --help names no option")
    for option in sorted(taken - described):
        problem(f"bbsdoor {option} is not in the OPTIONS of man/bbsdoor.8")
    for option in sorted(described - taken):
        problem(f"man/bbsdoor.8 describes {option}, which bbsdoor --help does not name")
    for option in sorted(taken - synopsis):
        problem(f"bbsdoor {option} is not in the SYNOPSIS of man/bbsdoor.8")


def check_rendering(source):
    pages = sorted(f for f in os.listdir(os.path.join(source, "man")) if re.search(r"\.\d$", f))
    for name in pages:
        run = subprocess.run(["groff", "-ww", "-z", "-man", os.path.join(source, "man", name)],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0 or run.stderr.strip():
            problem(f"groff warns of man/{name}: {run.stderr.strip()}")
    return len(pages)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, bbshost, bbsdoor = (os.path.abspath(arg) for arg in sys.argv[1:])
    settings = check_settings(source, bbshost)
    commands = check_commands(source, bbshost)
    check_door(source, bbsdoor)
    pages = check_rendering(source)
    for text in problems:
        print(text)
    if problems:
        sys.exit(1)
    print(f"{settings} settings, {commands} bbshost commands, bbsdoor's options, "
          f"{pages} pages rendered")


if __name__ == "__main__":
    main()
