#!/usr/bin/env python3
"""Checks every include of src/, tools/, bench/ and fuzz/ against the layer
table in scripts/layers.txt.

An include is found the way the compiler finds it: beside the including file
first, then under src/ (the include root of every layer). Includes that name
neither (the standard library, other libraries) are not the table's
business, except that an include in src/ which looks like a layer's header
(a generated one, say) is checked by its first folder. Prints each forbidden
include as file:line and exits with 1 when there is one. Python's standard
library only.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TABLE = ROOT / "scripts/layers.txt"
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class LayerTable:
    """Folders and the folders each may use, as layers.txt lists them."""

    def __init__(self, path):
        self.uses = {}       # folder of src/ -> set of folders it may use
        self.private = set()
        self.outside = []    # folders of the project root that use "*"
        for number, line in enumerate(path.read_text().splitlines(), 1):
            line = line.split("#", 1)[0].strip()
            if line:
                self.add_row(line, f"{path.relative_to(ROOT)}:{number}")
        self.check_names()

    def add_row(self, line, where):
        name, sep, rest = line.partition(":")
        if not sep:
            sys.exit(f"{where}: expected 'folder: folders it may use'")
        names = rest.split()
        if name == "private":
            self.private.update(names)
        elif names == ["*"]:
            self.outside.append(name)
        else:
            self.uses[name] = set(names)

    def check_names(self):
        for name in set().union(self.private, *self.uses.values()):
            if name not in self.uses:
                sys.exit(f"{TABLE.relative_to(ROOT)}: '{name}' is not a folder of the table")

    def folder_of(self, path):
        """The listed folder that holds `path` (relative to src/), or None."""
        parts = Path(path).parts
        for n in range(len(parts) - 1, 0, -1):
            name = "/".join(parts[:n])
            if name in self.uses:
                return name
        return None

    def may_use(self, folder, used):
        if folder == used:
            return True
        if folder in self.outside:
            return used not in self.private
        return used in self.uses[folder]

    def allowed(self, folder):
        if folder in self.outside:
            return "every folder that is not private"
        return " ".join(sorted(self.uses[folder])) or "none"


def source_files(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def includes(path):
    """(line number, bracket, included path) of each include of the file."""
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2)


def included_folder(table, path, bracket, included, in_src):
    """The table's folder the include reaches, or None when it reaches none."""
    src = ROOT / "src"
    candidates = [src / included]
    if bracket == '"':
        candidates.insert(0, path.parent / included)
    for candidate in candidates:
        if candidate.is_file():
            resolved = candidate.resolve()
            if not resolved.is_relative_to(src):
                return None
            return table.folder_of(resolved.relative_to(src)) or "src"
    if in_src and bracket == '"':
        return table.folder_of(included) or "an unknown folder"
    return None


def check_file(table, path, folder, in_src):
    problems = []
    for number, bracket, included in includes(path):
        used = included_folder(table, path, bracket, included, in_src)
        if used is None or table.may_use(folder, used):
            continue
        problems.append(f"{path.relative_to(ROOT)}:{number}: {folder}/ may not include "
                        f"\"{included}\" ({used}); it may use: {table.allowed(folder)}")
    return problems


def check(table):
    problems = []
    src = ROOT / "src"
    for path in source_files(src):
        relative = path.relative_to(src)
        folder = table.folder_of(relative)
        if folder is None:
            problems.append(f"{path.relative_to(ROOT)}: its folder is not in {TABLE.relative_to(ROOT)}")
            continue
        problems += check_file(table, path, folder, in_src=True)
    for folder in table.outside:
        for path in source_files(ROOT / folder):
            problems += check_file(table, path, folder, in_src=False)
    return problems


def main():
    problems = check(LayerTable(TABLE))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer table ({TABLE.relative_to(ROOT)})")
        return 1
    print("layers: every include keeps to the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
