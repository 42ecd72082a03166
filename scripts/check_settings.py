#!/usr/bin/env python3
"""Fails when a setting is described two ways.

engine/src/help.cpp's table is the source: name, default, range and meaning
of every setting. The README's two settings tables (the backend's, then the
engine stand-in's) must list the same settings in the same order with the
same cells, backticks aside; every setting the backend (audio/) or the
engine stand-in (engine/src/) creates with Cvar_Get must be in the table's
matching half with the table's default, and the table may name nothing
that nobody creates.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HELP = ROOT / "engine/src/help.cpp"
README = ROOT / "README.md"
OWNERS = {"backend": ROOT / "audio", "engine": ROOT / "engine/src"}

LITERAL = r'"((?:[^"\\]|\\.)*)"'
CVAR_GET = re.compile(r"\bCvar_Get\(\s*" + LITERAL + r"\s*,\s*" + LITERAL, re.S)


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def help_table():
    """{"backend": [(name, default, range, meaning)], "engine": [...]}"""
    source = HELP.read_text()
    body = re.search(r"kSettings\[\]\s*=\s*\{(.*?)\n\};", source, re.S)
    if body is None:
        sys.exit(f"{HELP.relative_to(ROOT)}: no kSettings table")
    halves = {"backend": [], "engine": []}
    # Entries may span lines, and a cell may be split into adjacent literals.
    half = None
    for chunk in re.split(r"(//[^\n]*)", body.group(1)):
        if chunk.startswith("//"):
            if "sound backend" in chunk:
                half = "backend"
            elif "engine stand-in" in chunk:
                half = "engine"
            continue
        for entry in re.findall(r"\{(.*?)\}\s*,", chunk, re.S):
            cells = [
                "".join(unescape(t) for t in re.findall(LITERAL, cell))
                for cell in re.split(r',(?=(?:[^"]*"[^"]*")*[^"]*$)', entry)
            ]
            if half is None or len(cells) != 4:
                sys.exit(f"{HELP.relative_to(ROOT)}: cannot read the entry {{{entry.strip()}}}")
            halves[half].append(tuple(cells))
    return halves


def readme_tables():
    """The two tables of the README's Settings section, as rows of cells."""
    text = README.read_text()
    section = re.search(r"^### Settings\n(.*?)(?=^#)", text, re.S | re.M)
    if section is None:
        sys.exit("README.md: no ### Settings section")
    tables, rows = [], None
    for line in section.group(1).splitlines():
        if line.startswith("|"):
            if rows is None:
                rows = []
                tables.append(rows)
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            if cells and not set(cells[0]) <= set("-: ") and cells[0] != "name":
                rows.append(tuple(c.replace("`", "").replace("\\|", "|") for c in cells))
        else:
            rows = None
    if len(tables) != 2:
        sys.exit(f"README.md: {len(tables)} tables under ### Settings, expected 2")
    for rows in tables:
        for i, row in enumerate(rows):
            if len(row) != 4:
                sys.exit(f"README.md: settings row {row[0]!r} has {len(row)} cells, expected 4")
            if row[1] == "empty":
                rows[i] = (row[0], "", row[2], row[3])
    return {"backend": tables[0], "engine": tables[1]}


def created_settings(folder):
    """{name: [(default, file)]} for every Cvar_Get of a literal name below folder."""
    found = {}
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".cpp", ".c", ".h"):
            continue
        for name, default in CVAR_GET.findall(path.read_text(errors="replace")):
            found.setdefault(unescape(name), []).append(
                (unescape(default), path.relative_to(ROOT)))
    return found


def main():
    problems = []
    table = help_table()
    readme = readme_tables()
    fields = ("name", "default", "range", "meaning")
    for half, entries in table.items():
        rows = readme[half]
        if [e[0] for e in entries] != [r[0] for r in rows]:
            problems.append(f"README.md's {half} settings {[r[0] for r in rows]} "
                            f"are not help.cpp's {[e[0] for e in entries]}, in that order")
        by_name = {r[0]: r for r in rows}
        for entry in entries:
            row = by_name.get(entry[0])
            if row is None:
                continue
            for field, ours, theirs in zip(fields[1:], entry[1:], row[1:]):
                if ours != theirs:
                    problems.append(f"{entry[0]}: README.md's {field} {theirs!r}, "
                                    f"help.cpp's {ours!r}")

        created = created_settings(OWNERS[half])
        described = {e[0]: e for e in entries}
        for name, places in sorted(created.items()):
            where = ", ".join(str(p) for _, p in places)
            if name not in described:
                problems.append(f"{name} (created in {where}) is not in help.cpp's {half} half")
                continue
            for default, path in places:
                if default != described[name][1]:
                    problems.append(f"{name}: {path} creates it with {default!r}, "
                                    f"help.cpp says {described[name][1]!r}")
        for name in described:
            if name not in created:
                problems.append(f"{name}: help.cpp's {half} half names it, "
                                f"but nothing under {OWNERS[half].relative_to(ROOT)}/ creates it")

    for p in problems:
        print(f"check_settings: {p}", file=sys.stderr)
    if problems:
        print("check_settings: engine/src/help.cpp is the source; bring the others in line",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
