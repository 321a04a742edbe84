"""Finding the files of a run for the example's tools: the control files that write
into an output folder, a control file read as the program reads it (symbols, comments),
the zone grid and the output folder as the run used them, and clear messages for what a
tool cannot find.

Paths in a control file are relative to the folder the program ran in. A tool does not
know that folder: it takes the control file's folder, and the current folder when a
file is not found there.
"""
import math
import os
import re
import sys

from ascii_grid import read_grid


def fail(text):
    """Ends the tool with a message (exit code 1)."""
    sys.exit(f"{os.path.basename(sys.argv[0])}: {text}")


def _file_error(kind, value, trace):
    """A file the tool could not open, read or write ends it with the file's name and
    the system's reason (exit code 1), not a traceback; other errors as Python shows them."""
    if issubclass(kind, BrokenPipeError):  # the reader of the output stopped (| head)
        return
    if issubclass(kind, OSError) and value.filename:
        print(f"{os.path.basename(sys.argv[0])}: {value.filename}: {value.strerror}", file=sys.stderr)
    else:
        sys.__excepthook__(kind, value, trace)


sys.excepthook = _file_error


def need(path, what):
    """Ends the tool when path does not exist, naming the file and what it is."""
    if not os.path.exists(path):
        fail(f"{path} not found: {what}")
    return path


def option(args, name):
    """Removes "name value" from the argument list and returns the value (None without)."""
    if name not in args:
        return None
    at = args.index(name)
    if at + 1 >= len(args):
        fail(f"{name} needs a value")
    value = args[at + 1]
    del args[at:at + 2]
    return value


class ControlFile:
    """A control file read as the program reads it: "$set $name = value" symbols
    replaced, "#" comments cut, "//" removed; sections by name."""

    def __init__(self, path):
        need(path, "the control file")
        if not os.path.isfile(path):
            fail(f"{path} is not a file: the control file of the run is expected")
        self.path = path
        self.folder = os.path.dirname(os.path.abspath(path))
        raw = open(path, encoding="latin-1").read().splitlines()
        symbols = []
        for line in raw:
            words = line.split("#")[0].split()
            if "$set" in line.split("#")[0] and len(words) >= 4:
                value = self._replace(words[3], symbols)
                symbols.append((words[1], value))
        self.lines = []
        for line in raw:
            text = line.split("#")[0]
            if "$set" in text:
                if text.startswith("$"):
                    continue
                self.lines.append(text.rstrip())
                continue
            self.lines.append(self._replace(text, symbols).replace("//", "").rstrip())

    @staticmethod
    def _replace(text, symbols):
        """Replaces every symbol reference (a "$" word, cut before "//" and ";")."""
        for _ in range(10000):
            m = re.search(r"\$[^\s]*", text)
            if not m:
                return text
            ref = m.group(0).split("//")[0].split(";")[0]
            value = next((v for n, v in symbols if n == ref), None)
            if value is None:
                fail(f"undefined symbol {ref} in the control file")
            at = text.find(ref)
            text = text[:at] + value + text[at + len(ref):]
        fail("symbols of the control file refer to each other without end")

    def section(self, name):
        """The lines of a section (without the name line), or None when it is missing."""
        head = f"[{name}]"
        for n, line in enumerate(self.lines):
            if line.strip() == head:
                out = []
                for later in self.lines[n + 1:]:
                    if later.strip().startswith("["):
                        break
                    out.append(later)
                return out
        return None

    def values(self, name):
        """The non-blank lines of a section, each split into words (the positional values)."""
        lines = self.section(name)
        if lines is None:
            fail(f"{self.path}: no section [{name}]")
        return [line.split() for line in lines if line.strip()]

    def item(self, name, index, what):
        """The words of the value line at index (0: the section's first value line) of a
        section; ends the tool naming the section, the line and what it is when the
        section is shorter."""
        rows = self.values(name)
        if index >= len(rows):
            fail(f"{self.path}: [{name}] ends after {len(rows)} value lines; value line {index + 1} is {what}")
        return rows[index]

    def statistics_file(self, name, index, what):
        """The file name of a statistics line of a section ("<file> <statcode>", value line
        index) when the run writes it, else None (statcode 0 or missing)."""
        words = self.item(name, index, what)
        try:
            code = int(words[1]) if len(words) > 1 else 0
        except ValueError:
            fail(f"{self.path}: [{name}], value line {index + 1} ({what}): the statcode after {words[0]} is "
                 f"{words[1]!r}, not a whole number")
        return words[0] if code != 0 else None

    def keyed(self, name, key):
        """The first word after "key =" in a section (None without the key)."""
        for line in self.section(name) or []:
            m = re.match(rf"\s*{re.escape(key)}\s*=\s*(\S+)", line)
            if m:
                return m.group(1).split(";")[0]
        return None

    def switched_on(self, name):
        """Whether a module's section exists and its first value is not 0."""
        v = self.values(name) if self.section(name) is not None else []
        return bool(v) and v[0][0] != "0"

    def standard_grid(self, identifier):
        """The file name of a standard grid by its identifier (None when not listed)."""
        for words in self.values("standard_grids")[1:] if self.section("standard_grids") is not None else []:
            if len(words) >= 2 and words[1] == identifier:
                return words[0]
        return None

    def subbasin_table(self, zone_codes):
        """The recession constants [h] of direct runoff and interflow (kelsqd, kelsqi) per
        sub-basin code, from the sub-basin table of [unsatzon_model] (after its 80 items
        of settings, statistics, output grids, control cell and detail files): a row of
        codes from the smallest to the largest, then one value per listed code in each
        row; a code left out takes the values of the next smaller one."""
        rows = self.values("unsatzon_model")
        codes = sorted(zone_codes)
        words = [(n, w) for n, row in enumerate(rows[80:], start=80) for w in row]
        at = 0

        def row_values(count, what):
            nonlocal at
            if at + count > len(words):
                fail(f"{self.path}: [unsatzon_model] ends inside the sub-basin table ({what})")
            got = words[at:at + count]
            line = got[-1][0]
            at += count
            while at < len(words) and words[at][0] == line:  # the rest of the line is a comment
                at += 1
            try:
                return [float(w) for _, w in got]
            except ValueError:
                fail(f"{self.path}: [unsatzon_model], sub-basin table ({what}): not a number in "
                     f"{' '.join(w for _, w in got)}")

        listed = []
        while at < len(words):
            try:
                c = int(words[at][1])
            except ValueError:
                fail(f"{self.path}: [unsatzon_model]: the sub-basin codes expected after the detail files, found "
                     f"{words[at][1]!r}")
            if c not in codes:
                fail(f"{self.path}: [unsatzon_model]: sub-basin code {c} is not a code of the zone grid")
            listed.append(c)
            line = words[at][0]
            at += 1
            if c == codes[-1]:
                while at < len(words) and words[at][0] == line:
                    at += 1
                break
        kd = iter(row_values(len(listed), "kelsqd"))
        ki = iter(row_values(len(listed), "kelsqi"))
        for what in ("channel network density", "kelsqlat", "QB-Red.Faktor", "SnowRunoff_fraction"):
            row_values(len(listed), what)
        out, last = {}, (0.0, 0.0)
        for c in codes:
            if c in listed:
                last = (next(kd), next(ki))
            out[c] = last
        # The start-state mode and the storage content file's name follow the table.
        lines = sorted({n for n, _ in words[at:]})
        self.storage_name = rows[lines[1]][0] if len(lines) > 1 else None
        return out

    def storage_content_file(self, zone_codes):
        """The name of the storage content file as the run wrote it (the name of
        [unsatzon_model] with "_0", rank 0)."""
        self.subbasin_table(zone_codes)
        if not self.storage_name:
            fail(f"{self.path}: [unsatzon_model] names no storage content file after the sub-basin table (the "
                 "start-state mode, then the file's name)")
        return self.storage_name + "_0"

    # Paths as the run used them.

    def locate(self, name, what):
        """A file the run read, by its name in the control file: relative to the control
        file's folder, else to the current folder; ends the tool naming both when neither
        holds it."""
        if os.path.isabs(name):
            return need(name, what)
        tried = []
        for base in (self.folder, os.getcwd()):
            path = os.path.normpath(os.path.join(base, name))
            if path not in tried:
                tried.append(path)
            if os.path.exists(path):
                return path
        fail(f"{what} ({name} in {self.path}) not found: tried {' and '.join(tried)} (paths in a control file "
             "are relative to the folder the program ran in; run the tool there)")

    def state_prefix(self):
        """InitialStateDirectory: put in front of every grid name the run reads."""
        v = self.keyed("output_interval", "InitialStateDirectory")
        if not v:
            return ""
        if not v.endswith("/") and os.path.isdir(os.path.join(self.folder, v)):
            v += "/"
        return v

    def grid_input(self, name, what):
        """A grid the run read (the state prefix in front of a relative name)."""
        if not os.path.isabs(name) and not name.startswith("~"):
            name = self.state_prefix() + name
        return self.locate(name, what)

    def zone_grid(self):
        """The zone grid of the run ([zone_grid])."""
        v = self.values("zone_grid")
        if not v:
            fail(f"{self.path}: [zone_grid] names no file")
        return self.grid_input(v[0][0], "the zone grid")

    def subbasin_grid(self):
        """The grid of the sub-basins of the soil model, the statistics and the routing:
        the standard grid "zonegrid_soilmodel", else the zone grid."""
        name = self.standard_grid("zonegrid_soilmodel")
        return self.grid_input(name, "the sub-basin grid (zonegrid_soilmodel)") if name else self.zone_grid()

    def output_path(self, name):
        """Where the run wrote an output of that name: DefaultOutputDirectory (a folder, or
        a prefix of the names) in front of a relative name, from the control file's folder."""
        if os.path.isabs(name) or name.startswith("~"):
            return name
        v = self.keyed("output_interval", "DefaultOutputDirectory") or ""
        if v and not v.endswith("/") and os.path.isdir(os.path.join(self.folder, v)):
            v += "/"
        return os.path.normpath(os.path.join(self.folder, v + name))

    def relative_cell_areas(self, output_folder=None):
        """The grid of relative cell areas that weighs the cells of the statistics, or
        False when every cell weighs 1 (no cell-size grid among the standard grids): the
        standard grid "RelCellArea" when given, else the one the run derived from the
        cell sizes under the zone grid's name ("<name>.$rca") in its output folder (the
        folder given, or the control file's DefaultOutputDirectory)."""
        name = self.standard_grid("RelCellArea")
        if name:
            return self.grid_input(name, "the relative cell areas (RelCellArea)")
        if not self.standard_grid("CellSizeX") and not self.standard_grid("CellSizeY"):
            return False
        zone = self.values("zone_grid")[0][0]
        derived = (zone.rpartition(".")[0] if "." in os.path.basename(zone) else zone) + ".$rca"
        if os.path.isabs(derived):
            return need(derived, "the relative cell areas the run derived from the cell sizes")
        if output_folder is None:
            candidates = [self.output_path(derived), self.output_path(os.path.basename(derived))]
        else:
            candidates = [os.path.join(output_folder, derived), os.path.join(output_folder, os.path.basename(derived))]
        for path in candidates:
            if os.path.exists(path):
                return os.path.normpath(path)
        fail(f"the relative cell areas the run derived from the cell sizes are needed: {candidates[0]} not found")


def controls_of_folder(folder):
    """The control files that write their outputs into folder: those in the folder, else
    those in the folder above it, whose output folder (DefaultOutputDirectory, from the
    control file's folder) is this folder."""
    target = os.path.realpath(folder)
    found = []
    for where in (folder, os.path.dirname(os.path.abspath(folder))):
        if found:
            break
        for name in sorted(os.listdir(where)) if os.path.isdir(where) else []:
            path = os.path.join(where, name)
            if name.endswith(("$$$", ".tmp", ".part")) or not os.path.isfile(path) or os.path.getsize(path) > 10 ** 6:
                continue
            try:
                with open(path, encoding="latin-1") as f:
                    if not any(line.split("#")[0].strip() == "[zone_grid]" for line in f):
                        continue
                control = ControlFile(path)
            except (OSError, SystemExit):
                continue
            if os.path.realpath(os.path.dirname(control.output_path("x"))) == target and path not in found:
                found.append(path)
    return found


def subbasin_grid_of_run(folder, control=None):
    """The sub-basin grid a run read and its grid of relative cell areas (False: every
    cell weighs 1; None: "zones.$rca" of the folder, if any), for a tool given the run's output folder: from the control file
    given, else from the control files found that write into the folder (see
    controls_of_folder; they must agree on the grid), else zones.asc in the folder (the
    example's); ends the tool with what it needs otherwise."""
    if control:
        c = ControlFile(control)
        return c.subbasin_grid(), c.relative_cell_areas(folder)
    found = {}
    for path in controls_of_folder(folder):
        try:
            c = ControlFile(path)
            found.setdefault(os.path.realpath(c.subbasin_grid()), (path, c))
        except SystemExit:
            continue
    if len(found) == 1:
        grid, (_, c) = next(iter(found.items()))
        return grid, c.relative_cell_areas(folder)
    if len(found) > 1:
        fail(f"the control files {', '.join(p for p, _ in found.values())} write into {folder} and read different "
             "sub-basin grids: name the run's with --control <file>")
    example = os.path.join(folder, "zones.asc")
    if os.path.exists(example):
        return example, None
    fail(f"the zone grid of the run in {folder} is needed: no control file in the folder or the one above it "
         "writes into it, and it holds no zones.asc; name the run's control file with --control <file>")


def read_checked_grid(path, what):
    """Header and rows of an ESRI ASCII grid whose values are all numbers and fill its
    rows and columns; ends the tool naming the file otherwise."""
    try:
        _, head, rows = read_grid(path)
    except (ValueError, KeyError, IndexError, UnicodeDecodeError):
        fail(f"{path}: not an ESRI ASCII grid ({what}; the tool reads it as ASCII)")
    for key in ("ncols", "nrows", "cellsize", "nodata_value"):
        if key not in head or not math.isfinite(head[key]):
            fail(f"{path}: the header lacks {key} ({what})")
    for r, row in enumerate(rows):
        if len(row) != head["ncols"]:
            fail(f"{path}, line {r + 7}: {len(row)} values, ncols is {head['ncols']:g} ({what})")
        if not all(math.isfinite(v) for v in row):
            fail(f"{path}, line {r + 7}: a value is not a finite number ({what})")
    if len(rows) != head["nrows"]:
        fail(f"{path}: {len(rows)} rows of values, nrows is {head['nrows']:g} ({what})")
    return head, rows


def subbasin_areas(grid, rca, folder=None):
    """Domain area [km2], each sub-basin code's share of it and the grid's path, the
    cells weighted by their relative cell area as the run weighs them: rca the grid of
    relative cell areas, False for every cell 1, None for "<zone grid>.$rca" of folder
    when it holds one (see ControlFile.relative_cell_areas and subbasin_grid_of_run)."""
    head, rows = read_checked_grid(grid, "the sub-basin grid")
    nodata = head["nodata_value"]
    if rca is None and folder is not None:
        base = os.path.basename(grid)
        derived = os.path.join(folder, (base.rpartition(".")[0] or base) + ".$rca")
        rca = derived if os.path.exists(derived) else False
    weights = None
    if rca:
        whead, weights = read_checked_grid(rca, "the relative cell areas")
        if (whead["nrows"], whead["ncols"]) != (head["nrows"], head["ncols"]):
            fail(f"{rca}: {whead['nrows']:g} rows and {whead['ncols']:g} columns, the sub-basin grid {grid} "
                 f"{head['nrows']:g} and {head['ncols']:g}: not the grid of relative cell areas of this run")
    sums = {}
    for r, row in enumerate(rows):
        for c, z in enumerate(row):
            if z == nodata:
                continue
            w = weights[r][c] if weights and weights[r][c] != whead["nodata_value"] else 1.0
            code = int(math.floor(z + 0.5))
            sums[code] = sums.get(code, 0.0) + w
    total = sum(sums.values())
    if total <= 0:
        fail(f"{grid}: no sub-basin cell")
    return total * head["cellsize"] ** 2 / 1e6, {code: w / total for code, w in sums.items()}, grid


def arguments(doc, least, most=None, options=()):
    """The tool's arguments without the options named (each "--name value", returned
    in a dict, None when not given); ends the tool with its usage (doc) when no argument
    is given or their count is outside least..most."""
    args = sys.argv[1:]
    given = {name: option(args, name) for name in options}
    if not sys.argv[1:] or len(args) < least or (most is not None and len(args) > most):
        sys.exit(doc.strip("\n"))
    return args, given


def read_text(path, what):
    """The text of a file the tool reads; ends the tool naming the file and what it is
    when it is missing or cannot be read."""
    need(path, what)
    if not os.path.isfile(path):
        fail(f"{path} is not a file: {what}")
    try:
        with open(path, encoding="latin-1") as f:
            return f.read()
    except OSError as e:
        fail(f"{path} cannot be read ({e.strerror}): {what}")


def run_control(folder, control=None):
    """The control file of the run that wrote into the output folder: the one given,
    else the only one in the folder or in the folder above it whose output folder it is
    (see controls_of_folder), or the only one of those that ran; ends the tool saying
    what it needs otherwise."""
    if control:
        return ControlFile(control)
    if not os.path.isdir(folder):
        fail(f"{folder} is not a folder: the output folder of a run is expected")
    found = controls_of_folder(folder)
    if len(found) > 1:
        # A control file that never ran wrote nothing: the program leaves its compiled
        # copy "<control file>.$$$" beside every control file it runs.
        found = [p for p in found if os.path.exists(p + ".$$$")] or found
    if len(found) == 1:
        return ControlFile(found[0])
    if found:
        fail(f"the control files {', '.join(found)} write into {folder}: name the run's with --control <file>")
    fail(f"the control file of the run in {folder} is needed: no control file in the folder or the one above it "
         "writes into it (DefaultOutputDirectory); name it with --control <file>")


if __name__ == "__main__":
    sys.exit(f"{os.path.basename(sys.argv[0])} is no tool of its own: it holds what the example's tools share "
             "(see its first lines). Run one of the tools beside it; examples/README.md lists them.")
