#!/usr/bin/env python3
"""Keeps the user's manual true of the code.

Derives from the source tree (a) every control-file section the program reads and
(b) every error code the program can raise, then checks that each section appears as
"[name]" in docs/control-file.md and each code as a row "| N |" of the table in
docs/messages.md. Prints what is missing and exits 1 when anything is.

    manual_check.py <source dir>
"""
import pathlib
import re
import sys

FOLDERS = "framework settings app meteo surface snow unsatzone lateral routing".split()

# Section names written as literals ("[snow_model]"), assembled from pieces
# ("[" + "unsatzon" + "_tuning" + "]"), or passed to a sub-model's base class as its
# section name (the driver's table of module slots and names).
SECTION_LITERAL = re.compile(r'"\[([A-Za-z][A-Za-z0-9_]*)(?:%d)?\]"')
SECTION_PRINTF = re.compile(r'"\[([A-Za-z][A-Za-z0-9_]*_)%d\]"')
MODULE_NAME = re.compile(r'\{\s*SLOT_[A-Z_]+\s*,\s*"([A-Za-z_]+)"\s*\}')
BASE_NAME = re.compile(r'teilmodellklasse\(\s*\w+\s*,\s*"([A-Za-z_]+)"')
CTOR_NAME = re.compile(r'std::make_unique<\w+>\([^;]*?"(RegionalSuperposition|special_output)"')
# Meteorological inputs the modules bind by a numbered name ("concflux_tracer_%1d_input",
# the tracers' inflow concentration): each is a name of [meteo_names] and so a section
# of its own, which a user has to write and looks up in the reference.
NUMBERED_INPUT = re.compile(r'"([A-Za-z][A-Za-z0-9_]*_)%1?d(_input)"')
# Bracketed words that are no sections: message markers and method labels.
NOT_SECTIONS = {"end-entry", "SPLINERES", "ReadGrid", "Thiessen", "lr"}

# Error codes: "throw N", "throw static_cast<int>(N)", named constants "ERR_X = N",
# and the throwing helpers called with a literal code as their last argument.
CODE_PATTERNS = [
    re.compile(r'\bthrow\s+(?:static_cast<int>\()?(\d+)\)?\s*;'),
    re.compile(r'\bERR_\w+\s*=\s*(\d+)'),
    re.compile(r'\b(?:Fatal|RangeError|WriteError|ReadError|TerminateProgram|Fail\w*|\w*Error)\s*\('
               r'(?:[^;()]|\([^;()]*\))*?,\s*(\d+)\s*\)'),
    re.compile(r'\b(?:MemoryError|TerminateProgram)\s*\(\s*(\d+)\s*\)'),
]


def sources(root):
    for folder in FOLDERS:
        for path in sorted((root / folder).glob("*")):
            if path.suffix in (".cpp", ".h"):
                yield path, path.read_text(errors="replace")


def sections_of(root):
    found = {}
    for path, text in sources(root):
        text_joined = re.sub(r'"\s*\+\s*"', "", text)  # "[" + "unsatzon" + "_tuning" + "]"
        text_joined = re.sub(r'std::string\("(\[?[A-Za-z_]*)"\)', r'"\1"', text_joined)
        for pat in (SECTION_LITERAL, SECTION_PRINTF, MODULE_NAME, BASE_NAME, CTOR_NAME):
            for m in pat.finditer(text_joined):
                name = m.group(1)
                if name in NOT_SECTIONS:
                    continue
                found.setdefault(name, path.name)
        for m in NUMBERED_INPUT.finditer(text_joined):
            found.setdefault(m.group(1) + "N" + m.group(2), path.name)
    return found


def codes_of(root):
    found = {}
    for path, text in sources(root):
        for pat in CODE_PATTERNS:
            for m in pat.finditer(text):
                found.setdefault(int(m.group(1)), path.name)
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    reference = (root / "docs" / "control-file.md").read_text()
    messages = (root / "docs" / "messages.md").read_text()
    missing = []
    sections = sections_of(root)
    for name, where in sorted(sections.items()):
        shown = "[" + name + ("N]" if name.endswith("_") else "]")
        if shown not in reference:
            missing.append(f"section {shown} (read in {where}) is not in docs/control-file.md")
    codes = codes_of(root)
    documented = {int(m.group(1)) for m in re.finditer(r'^\|\s*(\d+)\s*\|', messages, re.M)}
    for code, where in sorted(codes.items()):
        if code not in documented:
            missing.append(f"error code {code} (raised in {where}) is not in the table of docs/messages.md")
    # A search that finds almost nothing is broken, not a sign of a complete manual.
    if len(sections) < 30 or len(codes) < 80:
        missing.append(f"the search of the sources found only {len(sections)} sections and {len(codes)} codes")
    for line in missing:
        print(line)
    print(f"{len(sections)} sections and {len(codes)} error codes found in the code; {len(missing)} undocumented")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
