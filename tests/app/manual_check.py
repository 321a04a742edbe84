#!/usr/bin/env python3
"""Keeps the user's manual true of the code and of the program.

Derives from the source tree (a) every control-file section the program reads and
(b) every error code the program can raise, then checks that each section appears as
"[name]" in docs/control-file.md and each code as a row "| N |" of the table in
docs/messages.md, that every code of that table is one the program raises, and that
the table of what a shell sees of the codes above 255 gives each code modulo 256.
Prints what is missing or wrong and exits 1 when anything is.

    manual_check.py <source dir>

With --run, it runs the program as a user would, on a small basin of its own in a
temporary folder (not the example's), and checks what the manual says of the console
and the diagnostics file (running the listing commands of docs/messages.md as written),
of the -diagfile: fallback and error 320, of result grids named like an input, and of
the DEM's errors.

    manual_check.py --run <pluvo program> <source dir>
"""
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FOLDERS = "framework settings app meteo surface snow unsatzone lateral routing".split()
# The expression evaluator's numbers (200: a text too long) are its own: they appear in
# the parser message of the error a failed expression ends the run with, never as codes.
NOT_CODE_SOURCES = {"expression_evaluator.cpp", "expression_evaluator.h"}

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
# the routing elements' faults "rulefault{N, ...}", and the throwing helpers called
# with a literal code as their last argument.
CODE_PATTERNS = [
    re.compile(r'\brulefault\s*\{\s*(\d+)\s*,'),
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
        if path.name in NOT_CODE_SOURCES:
            continue
        for pat in CODE_PATTERNS:
            for m in pat.finditer(text):
                found.setdefault(int(m.group(1)), path.name)
    return found


# ---------------------------------------------------------------- runs on a user's folder

ZONES = [[-9999, 1, 1, 2, -9999],
         [1, 1, 2, 2, 2],
         [1, 1, 2, 2, -9999],
         [-9999, 1, 1, 2, -9999]]
GRID_HEAD = "ncols 5\nnrows 4\nxllcorner 500000\nyllcorner 4100000\ncellsize 100\nnodata_value -9999\n"
MODULES = ("radiation_correction evapotranspiration snow_model interception_model SiltingUpModel "
           "unsatzon_model SurfaceRoutingModel irrigation groundwater_flow routing_model "
           "RegionalSuperposition").split()


def grid_text(rows):
    return GRID_HEAD + "".join(" ".join(str(v) for v in r) + "\n" for r in rows)


def write_basin(folder, outdir="./", landuse="landuse.asc", dem_cell=None, zones="zones.asc"):
    """Two sub-basins of 100 m cells, one temperature input of two stations over three
    days, every module off; the land-use grid is written at the end (writecode 3) under
    the name it is read from. dem_cell replaces the DEM's value in row 2, column 2 (a
    basin cell)."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "zones.asc").write_text(grid_text(ZONES))
    dem = [[str(300 + 5 * r + 3 * c) for c in range(5)] for r in range(4)]
    if dem_cell is not None:
        dem[1][1] = dem_cell
    (folder / "dem.asc").write_text(grid_text(dem))
    (folder / "landuse.asc").write_text(grid_text([[1 if v != -9999 else -9999 for v in r] for r in ZONES]))
    rows = ["station temperature [deg C]", "YY MM DD HH 300 320", "YY MM DD HH 500050 500450",
            "YY MM DD HH 4100050 4100350", "YY MM DD HH low high"]
    rows += [f"2001 1 {d} 24 {d - 3}.5 {d - 4}.0" for d in range(1, 6)]
    (folder / "temperature.txt").write_text("\n".join(rows) + "\n")
    sections = [
        ("output_interval", f"24\n0\n0\n0\nDefaultOutputDirectory = {outdir}"),
        ("output_list", "0"), ("coordinates", "44.5\n-68\n-75\n0"),
        ("meteo_data_count", "1"), ("meteo_names", "temperature"),
        ("model_time", "24\n1\n1\n2001\n24\n3\n1\n2001"),
        ("zone_grid", zones), ("elevation_model", "dem.asc"),
        ("standard_grids", f"3\n{landuse} landuse 1 writecode = 3\nzones.asc zonegrid_soilmodel 1 writecode = 0\n"
                           "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0"),
        ("variable_grids", "0"), ("region_transition_distance", "1000"), ("substance_transport", "0"),
    ] + [(m, "0\n1440") for m in MODULES] + [
        ("precipitation_correction", "0\n0\n1\n0\n1\n0"),
        ("landuse_table", "1\n1 meadow 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 "
                          "0.1 0.02 0.5 0.8 0.9 0.5 0.2 0.3 0.3 0.2 0.3 150"),
        ("soil_table", "1\n1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1"),
        ("temperature", "1\ntemperature.txt\nnone\ntemperature.asc\n0\n1\ntemperature.stat 0\n9998\n2\n0.5\n"
                        "1e7\n0\n1\n-60\n-60\n60\n60\n0"),
    ]
    (folder / "control.txt").write_text("".join(f"[{name}]\n{body}\n\n" for name, body in sections))


def shell(folder, command):
    r = subprocess.run(["/bin/bash", "-c", command], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, errors="replace")
    return r.returncode, r.stdout


def flat(text):
    """The text with every run of white space one blank, so that phrases of the
    manual are found across its line breaks."""
    return " ".join(text.split())


def tail(console, lines=12):
    return "\n".join(console.splitlines()[-lines:])


def table_row(text, first):
    m = re.search(r"^\|\s*" + re.escape(first) + r"\s*\|(.*)$", text, re.M)
    return m.group(1) if m else ""


def listing_commands(messages):
    """The indented block of messages.md that lists a run's warnings and errors: the
    program's call and the grep and python3 lines, as a user would type them."""
    for block in re.findall(r"(?:^    \S.*\n)+", messages, re.M):
        if "python3 -c" in block and "-diagfile:" in block:
            return [line[4:] for line in block.splitlines()]
    return []


def run_checks(root, pluvo):
    messages = (root / "docs" / "messages.md").read_text()
    outputs = (root / "docs" / "outputs.md").read_text()
    reference = (root / "docs" / "control-file.md").read_text()
    failed = []
    expect = lambda ok, what: ok or failed.append(what)
    program = shlex.quote(str(pluvo))
    level_line = re.compile(r"^(FATAL|ERROR|WARNING|INFO|DEBUG|SKIP):", re.M)
    top = pathlib.Path(tempfile.mkdtemp(prefix="pluvo-manual-"))
    try:
        commands = listing_commands(messages)
        expect(len(commands) >= 3 and commands[0].startswith("pluvo "),
               "messages.md: no block with the program's call and the listing of a run's warnings and errors")
        if not commands:
            return failed

        def listed(folder):
            """Runs the block of messages.md in folder; the program's exit code, the console
            and the output of each further line."""
            rc, _ = shell(folder, program + commands[0][len("pluvo"):])
            console = (folder / "console.txt").read_text(errors="replace")
            return rc, console, [shell(folder, line)[1] for line in commands[1:]]

        # A result grid named like its input, the output folder the input folder: a
        # WARNING, which the console shows without its level and the listing with it.
        same = top / "same"
        write_basin(same)
        before = (same / "landuse.asc").read_text()
        rc, console, out = listed(same)
        expect(rc == 0, f"the run in {same} ended with {rc}:\n{tail(console)}")
        expect(not level_line.search(console), "a console line starts with a level word: "
               + "".join(level_line.findall(console)))
        expect("1" in [o.strip() for o in out], f"the warning count of messages.md does not give 1: {out}")
        said = ("the output of grid landuse1 under ./landuse.asc would overwrite the grid landuse.asc, which this "
                "run has read; it is written to ./landuse.asc.out instead")
        expect(any(("WARNING: " + said) in o for o in out),
               f"the listing of messages.md does not show the WARNING naming the input: {out}")
        expect(said in console, "the console does not show the WARNING as it is in the diagnostics file")
        expect((same / "landuse.asc.out").exists() and (same / "landuse.asc").read_text() == before,
               "the grid named like its input is not written as landuse.asc.out beside the unchanged input")
        written = 'it is written to ./landuse.asc.out instead (".out" appended: ./landuse.asc is an input of this run too)'
        expect(written in flat(outputs) and written in console,
               f"outputs.md and the program do not both say: {written}")

        # The same grid named with its absolute path, the output folder another one: the
        # output folder takes it under its file name.
        other = top / "other"
        write_basin(other, outdir="./out/", landuse=str(other / "landuse.asc"))
        (other / "out").mkdir()
        rc, console = shell(other, program + " control.txt -diagfile:run.xml")
        expect(rc == 0 and (other / "out" / "landuse.asc").exists(),
               f"the grid named with its absolute path is not written to out/landuse.asc ({rc}):\n{tail(console)}")
        said = (f"would overwrite the grid {other / 'landuse.asc'}, which this run has read; it is written to "
                "./out/landuse.asc instead (its file name in the output folder)")
        expect(said in console, f"the WARNING does not say: {said}\n{tail(console, 30)}")
        expect("it is written to ./out/landuse.asc instead (its file name in the output folder)" in flat(outputs),
               "outputs.md does not show where a grid named with its absolute path goes")

        # The DEM: what the reference and the error table say of a word and of a hole.
        zone_part = reference[reference.index("### [zone_grid]"):]
        zone_part = flat(zone_part[:zone_part.index("\n### ", 4)])
        for word, code, doc in (("abc", 22, "`abc`"), ("-9999", 19, "nodata"), ("nan", 19, "`nan`")):
            folder = top / ("dem_" + word.strip("-"))
            write_basin(folder, dem_cell=word)
            rc, console, out = listed(folder)
            expect(rc == code, f"a DEM cell {word} ends with {rc}, the manual says {code}")
            expect(f"error {code}" in zone_part and doc in zone_part,
                   f"control-file.md ([zone_grid]) does not give error {code} for {doc} in the DEM")
            expect(doc in table_row(messages, str(code)) and "DEM" in table_row(messages, str(code)),
                   f"the row of error {code} in messages.md does not name {doc} in the DEM")
            expect(f"Exception {code} caught at top level!" in console and not level_line.search(console),
                   f"the console of the DEM with {word} does not end as messages.md says:\n{tail(console)}")
            expect(any(f"FATAL: Exception {code} caught at top level!" in o for o in out),
                   f"the listing of messages.md does not show the FATAL message of error {code}: {out}")

        # -diagfile: in a missing folder: Pluvo_Diag.xml in the working folder, exit 0;
        # error 320 only when that cannot be opened either.
        fallback = top / "fallback"
        write_basin(fallback)
        rc, console = shell(fallback, program + " control.txt -diagfile:nodir/diag.xml")
        diag = fallback / "Pluvo_Diag.xml"
        expect(rc == 0 and diag.is_file() and "Pluvo finished at" in diag.read_text(),
               f"-diagfile:nodir/diag.xml does not run with Pluvo_Diag.xml in the working folder ({rc}):\n{tail(console)}")
        expect("using default name Pluvo_Diag.xml" in console, "the fallback is not said on the console")
        diag.unlink()
        diag.mkdir()
        rc, console = shell(fallback, program + " control.txt -diagfile:nodir/diag.xml")
        shell_status = table_row(messages, "320").strip(" |")
        expect(shell_status.isdigit() and rc == int(shell_status) and "Error opening diagnostics output file" in console,
               f"without a writable Pluvo_Diag.xml the program ends with {rc}, messages.md says {shell_status}")
        expect("reached end of simulation" not in console, "a run went on without any diagnostics file")
        rows320 = re.findall(r"^\|\s*320\s*\|(.*)$", messages, re.M)
        expect(any("Pluvo_Diag.xml" in r and "-diagfile:" in r for r in rows320),
               "the row of error 320 in messages.md does not say that -diagfile: falls back to Pluvo_Diag.xml")

        # The output folder is one word: the words after it are left out with a WARNING.
        words = top / "words"
        write_basin(words, outdir="./res2/ other words")
        (words / "res2").mkdir()
        rc, console = shell(words, program + " control.txt -diagfile:run.xml")
        quoted = re.search(r"`control file control.txt, line \d+: (DefaultOutputDirectory is one word: [^`]*?) \.\.\.`",
                           flat(messages))
        said = quoted.group(1).replace("./res2", "./res2/") if quoted else None
        expect(said is not None, "messages.md does not quote the WARNING of a folder name with more words")
        expect(rc == 0 and (words / "res2" / "landuse.asc").exists(),
               f"DefaultOutputDirectory = ./res2/ other words does not write into ./res2/ ({rc}):\n{tail(console)}")
        expect(said is None or said in flat(console), f"the console does not say: {said}\n{tail(console, 30)}")

        # A prefix that is no folder, the zone grid named with a leading ./: the grids named
        # after it drop that ./ (./run1_zones.$rca).
        prefix = top / "prefix"
        write_basin(prefix, outdir="./run1_", zones="./zones.asc")
        rc, console = shell(prefix, program + " control.txt -diagfile:run.xml")
        expect(rc == 0 and (prefix / "run1_zones.$rca").exists() and (prefix / "run1_landuse.asc").exists(),
               f"the prefix ./run1_ with the zone grid ./zones.asc does not give ./run1_zones.$rca ({rc}):\n{tail(console)}")
        expect("`./run1_zones.$rca`" in reference and "./run1_zones.$rca" in messages,
               "control-file.md and messages.md do not both give ./run1_zones.$rca behind a prefix")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return failed


def table_rows(text, header):
    """The rows of the table under header as tuples of the numbers in their first two
    cells (the second left out when it is no number)."""
    rows = []
    at = text.find(header)
    if at < 0:
        return rows
    for line in text[at:].splitlines()[2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        numbers = [int(c) for c in cells[:2] if c.isdigit()]
        if numbers and cells[0].isdigit():
            rows.append(tuple(numbers))
    return rows


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--run":
        root = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else ".")
        failed = run_checks(root, pathlib.Path(sys.argv[2]).resolve())
        for line in failed:
            print(line)
        print(f"the program on a user's folder: {len(failed)} claims of the manual do not hold")
        return 1 if failed else 0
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
    for code in sorted(table_rows(messages, "| code | what went wrong |")):
        if code[0] not in codes:
            missing.append(f"error code {code[0]} of the table of docs/messages.md is raised nowhere in the code")
    for code, shell in table_rows(messages, "| error code | shell exit status |"):
        if shell != code % 256:
            missing.append(f"docs/messages.md gives shell exit status {shell} for error {code}; a shell sees "
                           f"{code % 256}")
    # A search that finds almost nothing is broken, not a sign of a complete manual.
    if len(sections) < 30 or len(codes) < 80:
        missing.append(f"the search of the sources found only {len(sections)} sections and {len(codes)} codes")
    for line in missing:
        print(line)
    print(f"{len(sections)} sections and {len(codes)} error codes found in the code; {len(missing)} to mend")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
