#!/usr/bin/env python3
"""Derives the two control files of a restart from a run's control file.

The first part runs up to the split and writes, at its end, every state a later run
starts from, exactly (WriteDoubleGrids; the rerun does the same at its end). The rerun
starts one step after the split from those files: the soil in start-state mode 1 (which
reads the storage content file), every other module with its switch that reads its
state grids set.

    make_restart_controls.py control.txt control_first.txt control_rerun.txt \\
        [split (2013-12-31)] [end (the control's end)] [start (the control's start)]
    make_restart_controls.py --state-files [control.txt]   (the files the rerun reads)

Dates are YYYY-MM-DD (the day's last step, hour 24) or YYYY-MM-DDTHH for a split at an
hour inside a day. The split may be any step of the period.

The state items and the switches that read them are found by their places in their
sections, as the program reads them (comments play no part): the soil's stacks and
grids, its heat and layered snow; the snow, interception and silting-up storages; the
glaciers' firn stack, mass-balance and snow-on-glacier grids and their cell and code
grids; surface routing's velocities; the water standing on the surface (whichever
modules are on: the soil takes it in without surface routing and silting-up); the
groundwater heads of every layer; every module's tracer storage; and the storage
content file. Modules that the control switches off are left alone. Where an item
cannot be placed, the tool stops and names it: it never writes a rerun that would
start part of the state afresh.

The first part writes its state into its output folder (DefaultOutputDirectory).
When that is not the folder the rerun reads its state from (InitialStateDirectory,
default the folder the program runs in), the rerun's InitialStateDirectory becomes the
first part's output folder (each control file taken to run in its own folder), so it
reads the state there under its names and writes its own into its own output folder,
never over the files it started from. The other grids it reads (zone grid, DEM,
standard and variable grids) and the observed discharge are named where the first part
reads them; a grid list (method 9) gets a copy beside the rerun, "<rerun>_<list>",
whose grid names are those grids as well; a rerun in another folder than the first part
names the station and regression files from there. A folder or file of the project (the
lowest folder holding the control file, the parts and all they reach by relative names)
is named relative to the folder the program takes the name from, so that a copy or a
move of the project folder with its parts works on itself; what the control file names
by its full path (or through a folder so named) keeps it. A rerun whose
output folder would be the first part's gets a folder of its own in it, named after
the rerun's control file (made now, unless the rerun runs beyond the end of the control
file's period, as the rerun of a straight run does). A path a control file cannot hold
(a blank in it) is refused, naming it. When the run reads its state from its output
folder, the rerun reads it there too (a chain in one folder), and a dynamic glacier
grid read there gets an outname in the first part (its written state would otherwise
replace the grid read). A first part or rerun named like a file the first part writes
into its output folder is refused.

A chain: call the tool once per part with the same names, each time with the part's
end as split and its start, the rerun of one call the first part of the next:

    make_restart_controls.py control.txt p1.txt p2.txt S1 S2 START
    make_restart_controls.py control.txt p2.txt p3.txt S2 END S1+1

A first part that is the rerun an earlier call wrote (its first line says so) is kept as
it is, and the new rerun reads the state where that part writes it; one that does not
end at the split is refused. Every part after the first writes into a folder of its own,
named after its control file, in the output folder of the control file the chain is made
from (out/p2/, out/p3/, ...); a rerun that would write where a part of the chain before
it writes (found through the folders' notes) is refused, and so is a kept part that is
a copy of another project's (its output folder, named by its full path, was made for
that project's part). The part after one that ended early (its console names the date
of its state) is made from that part itself, with /dev/null as the first part:

    make_restart_controls.py p2.txt /dev/null p3.txt <the date of p2's state> END

Every part the tool writes begins with its comment line; a control file of the same
name without it (the user's, or a part whose first line was removed) is refused, never
replaced, as is a grid-list copy that is not the tool's. A rerun's folder of its own
holds a note naming the rerun it was made for: a folder of that name the tool did not
make for this rerun is refused, and a link to the first part's output folder counts as
that folder. Names beginning with "~" are read as the program reads them, from the
folder it runs in. The files of [ExternalCoupling] (the semaphore files, the grids read
from and written for the partner, the statistics files) are named in the rerun so that
it reads and writes them where the first part did, where the rerun would find them
elsewhere. --state-files lists the files of the state as the program
finds them from the folder it runs in: those a control file in start-state mode 1
reads, or those the first part of a restart from any other control file writes.
"""
import datetime
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_files import ControlFile, fail, read_checked_grid  # noqa: E402

USAGE = ("usage: make_restart_controls.py control.txt control_first.txt control_rerun.txt [split YYYY-MM-DD[THH] "
         "[end [start]]]\n       make_restart_controls.py --state-files [control.txt]")

# [unsatzon_model]: the 24 grid and stack outputs, in their order.
SOIL_OUTPUTS = ("SB05", "SB1_", "WURZ", "Theta", "hh", "hgeo", "q_unten", "GWSTAND", "GWtheta", "GWN", "GWLEVEL",
                "QDRAIN", "saturation", "INFEX", "QD", "QI", "DELTAGW", "GWIN", "GWEX", "POND", "GWN-Uprise",
                "GWN-PERCOL", "MACROPORE", "IRRIG")
# Those read in start-state mode 1 (POND with ponding on).
SOIL_STATE = ("Theta", "hh", "hgeo", "GWSTAND", "GWtheta", "GWLEVEL", "DELTAGW", "POND")
SOIL_STACKS = ("Theta", "hh", "hgeo")
# [LayeredSnowModel]: its stacks and grid in their order, and those read as state.
LAYERED_OUTPUTS = ("SWES", "SWEL", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow", "quSnow", "thickSnow",
                   "densSnow", "upperIndexSnow")
LAYERED_STATE = ("SWES", "SWEL", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow", "thickSnow", "densSnow",
                 "upperIndexSnow")
ENERGY_BALANCE_SNOW = (5, 6, 7, 11)
DYNAMIC_GLACIERS = (11, 12, 13)


# ---------------------------------------------------------------- reading by position

class Tok:
    """A value of the control file: its text, its line (index into the file's lines) and
    its place among the words of that line."""

    def __init__(self, text, line, index):
        self.text, self.line, self.index = text, line, index


class Text:
    """A control file as the program reads it: per line of the file the text the
    compiler keeps ("#" comments cut, "$set" symbols replaced, "//" removed; None for a
    symbol definition, which the compiled file leaves out)."""

    def __init__(self, path, raw):
        self.path = path
        self.raw = raw
        symbols = []
        for n, line in enumerate(raw):
            if line.startswith("#"):
                continue
            text = line.split("#")[0]
            if "$set" in text:
                words = text.split()
                if len(words) < 4:
                    fail(f"{path}, line {n + 1}: a symbol definition needs four words: $set <name> = <value>")
                symbols.append((words[1], self._substitute(words[3], symbols, n)))
        self.lines = []
        for n, line in enumerate(raw):
            if line.startswith("#"):
                self.lines.append(None)  # a comment from the first column leaves no line
                continue
            text = line.split("#")[0]
            if "$set" in text:
                self.lines.append(None if text.startswith("$") else text)
                continue
            text = self._substitute(text, symbols, n).replace("//", "")
            self.lines.append(None if text.startswith("$") else text)

    def _substitute(self, text, symbols, n):
        for _ in range(10000):
            at = text.find("$")
            if at < 0:
                return text
            ref = re.match(r"[^\s]*", text[at:]).group(0).split("//")[0].split(";")[0]
            value = next((v for name, v in symbols if name == ref), None)
            if value is None:
                fail(f"{self.path}, line {n + 1}: undefined symbol {ref}")
            at = text.find(ref)
            text = text[:at] + value + text[at + len(ref):]
        fail(f"{self.path}, line {n + 1}: symbols refer to each other without end")

    def words(self, line):
        return (self.lines[line] or "").split()

    def section(self, name):
        """A cursor behind the line "[name]" (its first word), or None without it."""
        head = f"[{name}]"
        for n in range(len(self.lines)):
            w = self.words(n)
            if w and w[0] == head:
                return Cursor(self, name, n + 1)
        return None

    def has_word(self, section, word):
        cur = self.section(section)
        if cur is None:
            return False
        for n in range(cur.line, len(self.lines)):
            w = self.words(n)
            if w and w[0].startswith("["):
                break
            if word in w:
                return True
        return False


class Cursor:
    """Reads the values of a section as the program does: a value is the next word
    (across line ends), the rest of its line a comment; a line may also be read whole."""

    def __init__(self, text, section, line):
        self.t, self.section, self.line, self.word = text, section, line, 0

    def where(self):
        return f"{self.t.path}, [{self.section}]"

    def _stop(self, what):
        fail(f"{self.where()}: the section ends before {what} (the items are read by their places in the "
             "section; the tool cannot place the state items of a section it cannot read)")

    def token(self, what):
        while True:
            if self.line >= len(self.t.lines):
                self._stop(what)
            w = self.t.words(self.line)
            if self.word == 0 and w and w[0].startswith("[") and w[0].endswith("]"):
                self._stop(what)
            if self.word < len(w):
                tok = Tok(w[self.word], self.line, self.word)
                self.word += 1
                return tok
            self.line, self.word = self.line + 1, 0

    def skip_line(self):
        self.line, self.word = self.line + 1, 0

    def value(self, what):
        tok = self.token(what)
        self.skip_line()
        return tok

    def pair(self, what):
        a = self.token(what)
        b = self.token(what)
        self.skip_line()
        return a, b

    def group(self, count, what):
        toks = [self.token(what) for _ in range(count)]
        self.skip_line()
        return toks

    def whole_line(self, what):
        """The next line as it stands (a line of its own, blank or not)."""
        if self.word:
            self.skip_line()
        if self.line >= len(self.t.lines):
            self._stop(what)
        n = self.line
        while self.t.lines[n] is None:
            n += 1
            if n >= len(self.t.lines):
                self._stop(what)
        self.line, self.word = n + 1, 0
        return n, self.t.lines[n]

    def integer(self, what):
        tok = self.value(what)
        try:
            return int(tok.text, 0) if tok.text.lower().startswith(("0x", "-0x")) else int(tok.text), tok
        except ValueError:
            fail(f"{self.where()}, line {tok.line + 1}: {what} must be a whole number, found {tok.text!r}")


def number(tok, cursor, what):
    try:
        return float(tok.text)
    except ValueError:
        fail(f"{cursor.where()}, line {tok.line + 1}: {what} must be a number, found {tok.text!r}")


# ---------------------------------------------------------------- the run's zones

def zone_codes(path, soil):
    """The codes of the sub-basins of the soil model (soil=True: zonegrid_soilmodel, else
    the zone grid) or of the zone grid, in ascending order."""
    c = ControlFile(path)
    grid = c.subbasin_grid() if soil else c.zone_grid()
    head, rows = read_checked_grid(grid, "the zones the sub-basin lists of the control file refer to")
    nodata = head["nodata_value"]
    return sorted({int(v) for row in rows for v in row if v != nodata})


def skip_code_list(cur, codes, soil):
    """Reads a sub-basin code list (ascending, ended by the largest zone code) and
    returns how many values each of its parameter rows holds."""
    listed, first = 0, None
    while True:
        tok = cur.token("the sub-basin codes")
        try:
            c = int(tok.text)
        except ValueError:
            fail(f"{cur.where()}, line {tok.line + 1}: a sub-basin code is expected, found {tok.text!r}")
        if c not in codes:
            fail(f"{cur.where()}, line {tok.line + 1}: sub-basin code {c} is not a code of the zone grid")
        if first is None:
            first = c
        listed += 1
        if c == codes[-1]:
            break
    cur.skip_line()
    # The soil's table: a first code beyond the second-smallest zone code lists the
    # smallest zone as well (its values come first).
    if soil and codes.index(first) >= 2:
        listed += 1
    return listed


def skip_rows(cur, rows, count, what):
    for _ in range(rows):
        for _ in range(count):
            cur.token(what)
        cur.skip_line()


# ---------------------------------------------------------------- the state of a control file

class Item:
    """A state grid or stack: the values of its file name and its writecode, and the
    files the name stands for (a grid per vegetation layer, the heads' "_old" grid);
    stack: a stack, which the writecode writes under a dated name per day at most."""

    def __init__(self, what, name, code, files=None, stack=False):
        self.what, self.name, self.code, self.stack = what, name, code, stack
        self.files = files if files is not None else [name.text]


class State:
    """Every state item and read switch of a control file, by place."""

    def __init__(self, path):
        self.path = path
        raw = open(path, encoding="latin-1").read().split("\n")
        self.t = Text(path, raw)
        self.items = []          # Item
        self.switches = []       # (Tok, what): set to 1 in the rerun
        self.grid_lines = []     # (line, what, True): standard grids written at the end, read by the rerun
        self.tracer_lines = []   # line of every tracer in [substance_transport]
        self.storage = None      # Tok of the storage content file's name
        self.start_mode = None   # Tok of the start-state mode
        self.step_minutes = None
        self.read_all()

    def off(self, section):
        """Whether a module's section is missing or its switch is 0."""
        cur = self.t.section(section)
        if cur is None:
            return True
        v, _ = cur.integer(f"the switch of [{section}]")
        return v == 0

    def name_code(self, cur, what):
        name = cur.value(f"the file name of {what}")
        code = cur.value(f"the writecode of {what}")
        try:
            int(code.text)
        except ValueError:
            fail(f"{cur.where()}, line {code.line + 1}: the writecode of {what} must be a whole number, found "
                 f"{code.text!r} (is the section complete?)")
        return name, code

    def standard_grid(self, identifier):
        """(line, words) of the standard grid with this identifier, or None."""
        cur = self.t.section("standard_grids")
        if cur is None:
            return None
        count, _ = cur.integer("the number of standard grids")
        for _ in range(count):
            tok = cur.token("a standard grid")
            w = self.t.words(tok.line)[tok.index:]
            cur.skip_line()
            if tok.index == 0 and len(w) >= 2 and w[1] == identifier:
                return tok.line, w
        return None

    def read_all(self):
        if self.off("unsatzon_model"):
            fail(f"{self.path}: the soil model is off ([unsatzon_model]): a restart reads the storage content file "
                 "(river routing, snow, surface routing, evapotranspiration) through the soil's start-state mode, so "
                 "the tool cannot make a rerun of this control file")
        self.soil()
        self.heat_and_layered_snow()
        self.glacier = False
        if not self.off("snow_model"):
            self.snow()
        if not self.off("interception_model"):
            self.interception()
        if not self.off("SiltingUpModel"):
            self.silting_up()
        self.surface_routing = not self.off("SurfaceRoutingModel")
        if self.surface_routing:
            self.surface_routing_items()
        self.standing_water()
        if not self.off("groundwater_flow"):
            self.groundwater()
        self.lake()
        self.tracers()
        self.output_options()

    # [unsatzon_model]
    def soil(self):
        cur = self.t.section("unsatzon_model")
        cur.value("the switch")
        interval = cur.value("the interval")
        self.step_minutes = number(interval, cur, "the interval")
        for what in ("the method", "the surface water interaction"):
            cur.value(what)
        pond, _ = cur.integer("the ponding switch")
        for what in ("the drainage switch", "the clay switch", "k_sat of the clay layer", "ini_gw_level"):
            cur.value(what)
        for k in range(16):
            cur.pair("the statistics lines")
        for out in SOIL_OUTPUTS:
            name, code = self.name_code(cur, f"the soil's output {out}")
            if out in SOIL_STATE and (out != "POND" or pond == 1):
                self.items.append(Item(f"[unsatzon_model] {out}", name, code, stack=out in SOIL_STACKS))
        cur.pair("the control cell")
        for k in range(6):
            cur.value("the detail files")
        codes = zone_codes(self.path, soil=True)
        count = skip_code_list(cur, codes, soil=True)
        skip_rows(cur, 6, count, "the sub-basin table")
        mode, self.start_mode = cur.integer("the start-state mode")
        self.mode = mode
        self.storage = cur.value("the storage content file")

    def heat_and_layered_snow(self):
        cur = self.t.section("heat_transfer")
        heat = False
        if cur is not None:
            v, _ = cur.integer("the heat switch")
            heat = v >= 1
            if heat:
                for k in range(22):  # the method, two integers, nineteen constants
                    cur.value("the heat settings")
                cur.value("the temperature detail file")
                cur.pair("the thaw-depth statistics line")
                name, code = self.name_code(cur, "the soil temperature stack")
                self.items.append(Item("[heat_transfer] soil temperature stack", name, code, stack=True))
        cur = self.t.section("LayeredSnowModel")
        if cur is None:
            return
        v, _ = cur.integer("the switch")
        if v <= 0:
            return
        for k in range(8):
            cur.value("the layered snow settings")
        for out in LAYERED_OUTPUTS:
            name, code = self.name_code(cur, f"the layered snow's {out}")
            if out in LAYERED_STATE and (out != "temperSnow" or heat):
                self.items.append(Item(f"[LayeredSnowModel] {out}", name, code, stack=out != "upperIndexSnow"))

    # [snow_model] and [ice_firn]
    def snow(self):
        cur = self.t.section("snow_model")
        cur.value("the switch")
        cur.value("the interval")
        method, _ = cur.integer("the snow method")
        for k in range(13):
            cur.value("the snow parameters")
        items = {}
        for label, kind in (("rain", "grid"), ("rain", "stat"), ("snow", "grid"), ("snow", "stat"),
                            ("snow days", "grid"), ("snow days", "stat"), ("snow age", "grid"), ("snow age", "stat"),
                            ("albedo", "stat"), ("snow outflow", "grid"), ("snow outflow", "stat"),
                            ("snow melt", "grid"), ("snow melt", "stat"), ("solid storage", "grid"),
                            ("liquid storage", "grid"), ("storage", "stat"), ("total storage", "grid")):
            if kind == "grid":
                items[label] = self.name_code(cur, f"the snow model's {label} grid")
            else:
                cur.pair(f"the snow model's {label} statistics")
        for label in ("solid storage", "liquid storage", "total storage", "snow days", "snow age"):
            self.items.append(Item(f"[snow_model] {label}", *items[label]))
        _, switch = cur.integer("the switch that reads the snow's state grids")
        self.switches.append((switch, "[snow_model] the switch that reads the state grids"))
        if method >= 5:
            n, line = cur.whole_line("the snow pack temperature grid")
            w = line.split()
            if not w:
                fail(f"{cur.where()}, line {n + 1}: the snow pack temperature grid of snow method {method} is "
                     "expected")
            snowtemp = (Tok(w[0], n, 0), cur.value("the writecode of the snow pack temperature"))
            cur.pair("the snow pack temperature statistics")
            surftemp = self.name_code(cur, "the snow surface temperature grid")
            if method in ENERGY_BALANCE_SNOW:
                self.items.append(Item("[snow_model] snow pack temperature", *snowtemp))
                self.items.append(Item("[snow_model] snow surface temperature", *surftemp))
        self.snow_method = method
        self.glacier_items()

    def glacier_items(self):
        dynamic_grids = [self.standard_grid(g) for g in ("GlacierizedCells", "GlacierCodes")]
        ice_firn = self.standard_grid("ice_firn")
        if dynamic_grids[0] is None and ice_firn is None:
            if self.t.has_word("variable_grids", "GlacierizedCells") or self.t.has_word("variable_grids", "ice_firn"):
                fail(f"{self.path}: the glacier grids are variable grids ([variable_grids]): the tool finds the "
                     "glaciers' state through their standard grids only")
            return
        cur = self.t.section("ice_firn")
        if cur is None:
            fail(f"{self.path}: glacier grids are given but no section [ice_firn]")
        method, _ = cur.integer("the glacier method")
        if method not in DYNAMIC_GLACIERS:
            return  # the ice_firn grid stays as read; the glacier storages travel in the storage content file
        self.glacier = True
        for k in range(14):
            cur.value("the glacier parameters")
        self.name_code(cur, "the firn melt grid")
        cur.pair("the firn melt statistics")
        self.name_code(cur, "the ice melt grid")
        for what in ("the ice melt statistics", "the glacier melt statistics", "the snow melt on glacier statistics"):
            cur.pair(what)
        _, switch = cur.integer("the switch that reads the glacier grids")
        self.switches.append((switch, "[ice_firn] the switch that reads the glacier grids"))
        cur.group(3, "the firn levels, firn base and initial firn")
        cur.group(2, "the day and month of the mass balance")
        cur.group(4, "the volume-area scaling")
        self.items.append(Item("[ice_firn] firn stack", *self.name_code(cur, "the firn stack"), stack=True))
        cur.pair("the firn statistics")
        self.items.append(Item("[ice_firn] mass balance grid", *self.name_code(cur, "the mass balance grid")))
        self.items.append(Item("[ice_firn] old mass balance grid",
                               *self.name_code(cur, "the old mass balance grid")))
        cur.pair("the mass balance statistics (1)")
        cur.pair("the mass balance statistics (2)")
        cur.value("the debris scaling factor")
        cur.pair("the snow statistics without glaciers")
        for label in ("solid", "liquid", "total"):
            self.items.append(Item(f"[ice_firn] {label} snow on glacier",
                                   *self.name_code(cur, f"the {label} snow storage on glacier grid")))
        self.name_code(cur, "the snow melt on glacier grid")
        surf = self.name_code(cur, "the snow surface temperature on glacier grid")
        snowt = self.name_code(cur, "the snow temperature on glacier grid")
        if self.snow_method in ENERGY_BALANCE_SNOW:
            self.items.append(Item("[ice_firn] snow surface temperature on glacier", *surf))
            self.items.append(Item("[ice_firn] snow temperature on glacier", *snowt))
        # The glacier cells and codes change once a year: written at the end, read by the rerun.
        for identifier, found in zip(("GlacierizedCells", "GlacierCodes"), dynamic_grids):
            if found is None:
                fail(f"{self.path}: glacier method {method} needs the standard grid {identifier}")
            self.grid_lines.append((found[0], f"[standard_grids] {identifier}", True))

    # [interception_model]
    def interception(self):
        cur = self.t.section("interception_model")
        cur.value("the switch")
        cur.value("the interval")
        cur.value("the method")
        self.name_code(cur, "the throughfall grid")
        cur.pair("the throughfall statistics")
        self.name_code(cur, "the interception evaporation grid")
        cur.pair("the interception evaporation statistics")
        name, code = self.name_code(cur, "the interception storage grid")
        cur.pair("the interception storage statistics")
        cur.value("the maximum water layer")
        _, switch = cur.integer("the switch that reads the storage grids")
        self.switches.append((switch, "[interception_model] the switch that reads the storage grids"))
        # One storage grid per vegetation layer besides the total (layer 0).
        files = [name.text]
        stem, dot, ext = name.text.rpartition(".")
        for k in range(1, self.vegetation_layers() + 1):
            files.append(f"{stem}_Layer_{k}.{ext}" if dot else f"{name.text}_Layer_{k}")
        self.items.append(Item("[interception_model] interception storage", name, code, files))

    def vegetation_layers(self):
        cur = self.t.section("multilayer_landuse")
        if cur is None:
            return 1
        count, _ = cur.integer("the number of multilayer land uses")
        if count < 1:
            return 1
        text = ""
        while "}" not in text:
            n, line = cur.whole_line("the first multilayer land use")
            text += line + "\n"
            if "Landuse_Layers" not in text:
                return 1
        value = text[text.find("Landuse_Layers"):]
        value = value[value.find("=") + 1:].split(";")[0]
        return max(1, sum(1 for part in value.split(",") if re.match(r"\s*[-+]?\d", part)))

    # [SiltingUpModel]
    def silting_up(self):
        cur = self.t.section("SiltingUpModel")
        cur.value("the switch")
        cur.value("the interval")
        n, line = cur.whole_line("the method or the disposition statistics")
        if not re.match(r"\s*[-+]?\d", line):
            pass  # no method line: this is the disposition statistics line
        else:
            cur.pair("the disposition statistics")
        cur.pair("the crust's direct runoff statistics")
        for label in ("disposition", "rain pause", "kinetic energy", "days since tillage", "crust's direct runoff"):
            name, code = self.name_code(cur, f"the silting-up {label} grid")
            if label != "crust's direct runoff":
                self.items.append(Item(f"[SiltingUpModel] {label}", name, code))
        codes = zone_codes(self.path, soil=False)
        count = skip_code_list(cur, codes, soil=False)
        skip_rows(cur, 1, count, "the minimum rain pauses")
        _, switch = cur.integer("the switch that reads the state grids")
        self.switches.append((switch, "[SiltingUpModel] the switch that reads the state grids"))

    # [SurfaceRoutingModel] and the water standing on the surface
    def surface_routing_items(self):
        cur = self.t.section("SurfaceRoutingModel")
        cur.value("the switch")
        cur.value("the interval")
        cur.value("the method")
        for k in range(4):
            cur.pair("the statistics lines")
        self.items.append(Item("[SurfaceRoutingModel] velocity stack", *self.name_code(cur, "the velocity stack"),
                               stack=True))
        self.name_code(cur, "the fluxes stack")
        for k in range(8):
            cur.value("the surface routing parameters")
        _, switch = cur.integer("the switch that reads the tracers' storage grids")
        self.switches.append((switch, "[SurfaceRoutingModel] the switch that reads the tracers' storage grids"))

    # The water standing on the surface: with surface routing the water it leaves standing,
    # with the silting-up model what stood at the last step's end, with neither the water
    # the soil has still to take in. Whichever modules are on, a run starts from it, so a
    # rerun must read what the first part left rather than the grid's start value again.
    def standing_water(self):
        found = self.standard_grid("SurfStorSiltingUp")
        if found is None:
            if self.surface_routing:
                fail(f"{self.path}: surface routing is on, but [standard_grids] has no SurfStorSiltingUp, the water "
                     "standing on the surface that a rerun must read")
            return
        self.grid_lines.append((found[0], "[standard_grids] SurfStorSiltingUp", True))

    # [groundwater_flow]
    def groundwater(self):
        cur = self.t.section("groundwater_flow")
        cur.value("the switch")
        cur.value("the interval")
        for what in ("the method", "maxiter", "maxerror_allowed", "alpha", "the SOR relaxation"):
            cur.value(what)
        _, switch = cur.integer("the switch that reads the heads")
        self.switches.append((switch, "[groundwater_flow] the switch that reads the heads"))
        layers, _ = cur.integer("the number of layers")
        self.gw_layers = layers
        cur.pair("the control cell")
        cur.value("the control-point file")
        n = cur.line
        while n < len(self.t.lines) and self.t.lines[n] is None:
            n += 1
        if n < len(self.t.lines) and (self.t.lines[n] or " ")[:1] in ("0", "1"):
            cur.line, cur.word = n + 1, 0  # the Use-Pond line
        for k in range(1, layers + 1):
            name, code = self.name_code(cur, f"the heads of layer {k}")
            stem, dot, ext = name.text.rpartition(".")
            old = f"{stem}_old.{ext}" if dot else f"{name.text}_old"
            self.items.append(Item(f"[groundwater_flow] heads of layer {k}", name, code, [name.text, old]))
            for what in ("x-flow", "y-flow", "balance"):
                self.name_code(cur, f"the {what} grid of layer {k}")

    # [lake_model]
    def lake(self):
        if self.standard_grid("lake_codes") is None or self.off("lake_model"):
            return
        cur = self.t.section("lake_model")
        for what in ("the switch", "the initialisation method", "the albedo of open water", "z0 of open water"):
            cur.value(what)
        _, switch = cur.integer("readgrids")
        self.switches.append((switch, "[lake_model] readgrids"))

    # [substance_transport]
    def tracers(self):
        self.tracer_names = []
        cur = self.t.section("substance_transport")
        if cur is None:
            return
        count, _ = cur.integer("the number of tracers")
        if count < 1:
            return
        modules = []
        if not self.off("interception_model"):
            modules.append(("interception_model", "interception", 3))
        if not self.off("snow_model"):
            modules.append(("snow_model", "snow", 3))
        if not self.off("SiltingUpModel"):
            modules.append(("SiltingUpModel", "silting-up", 3))
        if self.surface_routing:
            # Its grid of the water on the move; without the silting-up model it keeps the
            # standing water's tracer in a grid of its own, named as the silting-up model's.
            modules.append(("SurfaceRoutingModel", "surface routing", 3))
            if self.off("SiltingUpModel"):
                modules.append(("SiltingUpModel", "surface routing's standing water", 3))
        for k in range(count):
            n, line = cur.whole_line(f"tracer {k + 1}")
            self.tracer_lines.append(n)
            name = (line.split() or ["___"])[0][:3].lower().ljust(3, "_")

            def key(word):
                m = re.search(re.escape(word) + r" = (\S+)", line)
                if not m:
                    fail(f"{cur.where()}, line {n + 1}: tracer {k + 1} has no \"{word} = \"")
                return m.group(1)
            path, gridext = key("path"), key("gridext")
            key("gridcode")
            files = [f"{path}{name}{module[:5]}.{gridext[:3]}" for module, _, _ in modules]
            files.append(f"{path}{name}unsat.{gridext}")  # the soil's stack
            for layer in range(1, (self.gw_layers if self.groundwater_on() else 0) + 1):
                files.append(f"{path}{name}{layer % 10}grou.{gridext}")
            if self.groundwater_on():
                files.append(f"{path}{name}exch.{gridext}")  # groundwater flow's layer-1 exchange not yet taken up
            self.tracer_names.append((n, path, files))

    def groundwater_on(self):
        return not self.off("groundwater_flow") and hasattr(self, "gw_layers")

    # [output_interval]
    def output_options(self):
        cur = self.t.section("output_interval")
        if cur is None:
            fail(f"{self.path}: no section [output_interval]")
        cur.token("the output interval")
        cur.skip_line()
        lines = []
        for k in range(3):
            lines.append(cur.whole_line("the lines of [output_interval]")[0])
        self.options_after = lines[-1]
        self.options = {}
        n = cur.line
        while n < len(self.t.lines):
            text = self.t.lines[n]
            if text is not None:
                if not text.strip():
                    break
                for key in ("WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids", "InitialStateDirectory",
                            "DefaultOutputDirectory"):
                    if key in text:
                        m = re.search(re.escape(key) + r"[^=]*=\s*(\S+)", text)
                        if m:
                            self.options.setdefault(key, []).append((n, m.group(1)))
                        break
            n += 1

    def option(self, key):
        v = self.options.get(key)
        return v[-1][1] if v else None

    # Folders
    def folder(self, key):
        """The prefix the program puts in front of names: DefaultOutputDirectory or
        InitialStateDirectory as the program takes it ("" without)."""
        v = self.option(key)
        if not v:
            return ""
        base = os.path.dirname(os.path.abspath(self.path))
        if not v.endswith("/") and os.path.isdir(os.path.join(base, v)):
            v += "/"
        return v


# ---------------------------------------------------------------- writing the two parts

class Edits:
    def __init__(self, state):
        self.s = state
        self.raw = list(state.t.raw)
        self.after = {}
        self.options_set = {}  # [output_interval] keys set by set_option

    def set_word(self, tok, value):
        """The value tok stands for becomes value, in the line as written (comment kept)."""
        line = self.raw[tok.line]
        hash_ = line.find("#")
        head, tail = (line, "") if hash_ < 0 else (line[:hash_], line[hash_:])
        spans = [m.span() for m in re.finditer(r"\S+", head)]
        if tok.index >= len(spans) or (tok.index + 1 == len(self.s.t.words(tok.line))) != (tok.index + 1 == len(spans)) \
                and tok.index != 0:
            fail(f"{self.s.path}, line {tok.line + 1}: cannot set the value {tok.text!r} (a symbol of several "
                 "words?)")
        a, b = spans[tok.index]
        self.raw[tok.line] = head[:a] + str(value) + head[b:] + tail

    def set_keyword(self, line, key, value):
        """In a line of keywords ([standard_grids], tracers): "key = value"; added when missing."""
        text = self.raw[line]
        hash_ = text.find("#")
        head, tail = (text, "") if hash_ < 0 else (text[:hash_], text[hash_:])
        m = re.search(r"(\b%s\s*=\s*)([^\s;]+)" % re.escape(key), head)
        if m:
            head = head[:m.start(2)] + str(value) + head[m.end(2):]
        else:
            head = head.rstrip() + f" ; {key} = {value}" + (" " if tail else "")
        self.raw[line] = head + tail

    def set_comment(self, line, comment):
        """A comment on the line is replaced (the value's old meaning would mislead)."""
        at = self.raw[line].find("#")
        if at >= 0:
            self.raw[line] = self.raw[line][:at] + "# " + comment

    def keyword(self, line, key):
        text = self.raw[line].split("#")[0]
        m = re.search(r"\b%s\s*=\s*([^\s;]+)" % re.escape(key), text)
        return m.group(1) if m else None

    def insert_after(self, line, text):
        self.after.setdefault(line, []).append(text)

    def text(self):
        out = []
        for n, line in enumerate(self.raw):
            out.append(line)
            out += self.after.get(n, [])
        return "\n".join(out)


def written_at_end(code, stack=False):
    """A writecode that writes the grid or stack under its name at the last step of the
    run: one whose units digit does so already is kept (1 and 3; 2, 5 and 8, and for a
    grid 6 and 7, which write under dated names and the end state under the name as
    well), so the user's dated maps stay; any other units digit becomes 3, the other
    digits kept."""
    c = int(code)
    if c < 0:
        return 3
    if c % 10 in ((1, 2, 3, 5) if stack else (1, 2, 3, 5, 6, 7, 8)):
        return c
    return c - c % 10 + 3


def parse_date(text):
    """(date, hour) of YYYY-MM-DD (hour 24) or YYYY-MM-DDTHH."""
    day, _, hour = text.partition("T")
    try:
        d = datetime.date.fromisoformat(day)
        h = int(hour) if hour else 24
    except ValueError:
        fail(f"{text!r} is not a date YYYY-MM-DD or YYYY-MM-DDTHH\n{USAGE}")
    if not 1 <= h <= 24:
        fail(f"{text!r}: the hour must lie in 1..24")
    return d, h


def after(date, hour, hours):
    """The date and hour `hours` after (date, hour); hours of a day run 1..24."""
    t = datetime.datetime.combine(date, datetime.time()) + datetime.timedelta(hours=hour + hours)
    if t.hour == 0 and t.minute == 0:
        return t.date() - datetime.timedelta(days=1), 24
    return t.date(), t.hour


def set_time(state, edits, which, date, hour=24):
    """Start or end of [model_time] (hour, day, month, year, by position)."""
    cur = state.t.section("model_time")
    if cur is None:
        fail(f"{state.path}: no section [model_time]")
    toks = [cur.value("the model time") for _ in range(8)]
    at = 0 if which == "start" else 4
    for i, value in enumerate((hour, date.day, date.month, date.year)):
        edits.set_word(toks[at + i], value)


def state_paths(s, prefix, names):
    return [n if os.path.isabs(n) or n.startswith("~") else os.path.normpath(prefix + n) for n in names]


def grid_written(s, line):
    """The name a standard grid is written under: its outname, else its file name."""
    m = re.search(r"\boutname\s*=\s*([^\s;]+)", s.t.lines[line])
    return m.group(1) if m else s.t.words(line)[0]


def all_files(s, reading):
    """Every file of the state by its name in the control file (reading: the names the
    run reads; else those it writes)."""
    files = [s.storage.text + "_0"]
    for item in s.items:
        files += item.files
    for line, _, _ in s.grid_lines:
        files.append(s.t.words(line)[0] if reading else grid_written(s, line))
    for _, _, names in s.tracer_names:
        files += names
    return files


def state_files(path):
    s = State(path)
    if s.mode == 1:
        return state_paths(s, s.folder("InitialStateDirectory"), all_files(s, True))
    return state_paths(s, s.folder("DefaultOutputDirectory"), all_files(s, False))


def read_time(state):
    """(start, end) of [model_time], each (date, hour)."""
    cur = state.t.section("model_time")
    if cur is None:
        fail(f"{state.path}: no section [model_time]")
    values = []
    for what in ("start hour", "start day", "start month", "start year", "end hour", "end day", "end month",
                 "end year"):
        v, tok = cur.integer(f"the {what} of [model_time]")
        values.append(v)
    out = []
    for h, d, m, y in (values[:4], values[4:]):
        try:
            date = datetime.date(y, m, d)
        except ValueError:
            fail(f"{state.path}, [model_time]: {y}-{m}-{d} is not a date")
        if not 0 <= h <= 24:
            fail(f"{state.path}, [model_time]: the hour {h} lies outside 0..24")
        out.append((date, h))
    return out


def moment(when):
    """A (date, hour) as a point in time (hour 24: the day's end)."""
    return datetime.datetime.combine(when[0], datetime.time()) + datetime.timedelta(hours=when[1])


def shown(when):
    return f"{when[0].isoformat()}T{when[1]:02d}"


def check_period(s, split, end, start):
    """Refuses a split that leaves either part without steps or falls inside a step."""
    own_start, own_end = read_time(s)
    start, end = start or own_start, end or own_end
    said = f"{s.path}: the period {shown(start)} to {shown(end)}"
    if moment(end) < moment(start):
        fail(f"{said}: the end lies before the start")
    if moment(split) < moment(start):
        fail(f"{said}: the split {shown(split)} lies before the start, so the first part would have no step")
    if moment(split) > moment(end):
        fail(f"{said}: the split {shown(split)} lies after the end")
    if moment(split) == moment(end):
        fail(f"{said}: the split {shown(split)} is the last step, so the rerun would have no step; split at a step "
             "before the end")
    step = datetime.timedelta(minutes=s.step_minutes)
    if step <= datetime.timedelta(0):
        fail(f"{s.path}: the interval of [unsatzon_model] ({s.step_minutes} minutes) must be above 0")
    offset = moment(split) - moment(start)
    if offset % step:
        before = moment(start) + (offset // step) * step
        after = before + step

        def at(t):
            return (t - datetime.timedelta(days=1)).strftime("%Y-%m-%dT24") if t.hour == 0 and t.minute == 0 \
                else t.strftime("%Y-%m-%dT%H" + (":%M" if t.minute else ""))
        fail(f"{said}: the split {shown(split)} falls inside a step of {s.step_minutes:g} minutes (the rerun would "
             f"start at an hour its input has no step for); the steps around it end at {at(before)} and "
             f"{at(after)}")


def check_names(source, first_name, rerun_name):
    """Refuses outputs that are one file, or the control file they are made from."""
    def same(a, b):
        if os.path.exists(a) and os.path.exists(b):
            return os.path.samefile(a, b)
        return os.path.realpath(a) == os.path.realpath(b)
    for name, what in ((first_name, "first part"), (rerun_name, "rerun")):
        folder = os.path.dirname(os.path.abspath(name))
        if not os.path.isdir(folder):
            fail(f"the folder {folder} of the {what} {name} does not exist: make it first")
    if same(first_name, rerun_name):
        fail(f"the first part {first_name} and the rerun {rerun_name} are one file: give them two names")
    for name, what in ((first_name, "first part"), (rerun_name, "rerun")):
        if same(name, source):
            fail(f"the {what} {name} is the control file {source} it is made from, which it would replace: give it "
                 "another name")


MARK = "# make_restart_controls.py: "


def earlier_rerun(name):
    """Whether name is a rerun an earlier call of the tool wrote (its first line says so):
    the part before in a chain, kept as it is."""
    if not os.path.isfile(name):
        return False
    try:
        with open(name, encoding="latin-1") as f:
            return f.readline().startswith(MARK + "the rerun")
    except OSError:
        return False


def written_by_tool(name):
    """Whether a file's first line is the comment this tool writes into every part."""
    try:
        with open(name, encoding="latin-1") as f:
            return f.readline().startswith(MARK)
    except OSError:
        return False


def refuse_foreign(name, what):
    """A control file is written only where there is none, or over one this tool wrote
    (its first line says so): a user's file, or a part whose first line was removed by
    hand, is never replaced."""
    if not os.path.lexists(name) or discarded(name) or (os.path.isfile(name) and written_by_tool(name)):
        return
    fail(f"the {what} {name} exists and its first line is not the comment this tool writes into the parts it "
         f"makes (\"{MARK.strip()} ...\"): the tool does not replace a file it cannot tell it wrote. Give another "
         "name or remove the file (a part of a chain whose first line was removed: put the line back to go on from "
         "it)")


# The file in a rerun's folder of its own that names the rerun the tool made it for.
OWN_FOLDER_NOTE = ".make_restart_controls_folder"


def check_own_folder(folder, rerun_name):
    """A folder of the rerun's own that exists already: only one this tool made for this
    rerun (its note names it) is written into again; a user's folder, a link, or the
    folder made for another rerun whose name gives the same folder name is refused."""
    note = os.path.join(folder, OWN_FOLDER_NOTE)
    said = f"the rerun {rerun_name} would write its outputs and its state into {folder} as a folder of its own"
    if os.path.islink(folder) or not os.path.isdir(folder) or not os.path.isfile(note):
        fail(f"{said}, but that exists and is not a folder this tool made for it: the tool never shares a folder it "
             "did not make (a rerun there would replace the files in it). Rename the rerun or the folder")
    made_for = folder_note(folder, said)
    if os.path.normpath(made_for) != os.path.abspath(rerun_name):
        if os.path.isabs(note_line(note)) and os.path.basename(made_for) == os.path.basename(rerun_name):
            # An earlier version named the rerun by its full path: a copied project's
            # folder names the original's rerun.
            fail(f"{said}, but the tool made that folder for the rerun {made_for}, which its note {note} names by "
                 "its full path, as earlier versions of the tool wrote it: this project is a copy of that one, or "
                 "two reruns of one name write into one folder. To go on in a copy, move the folder aside (it holds "
                 "the outputs the original's rerun wrote, copied with the project) and make the parts again from "
                 "the chain's first part: they then name the project's folders relatively and work on the copy. "
                 "Else give the rerun another name")
        fail(f"{said}, but the tool made that folder for the rerun {made_for} (blanks in a name become \"_\" in its "
             "folder's name): give the rerun another name")


def note_line(note):
    """The first line of a folder's note as written."""
    try:
        with open(note, encoding="utf-8", errors="replace") as f:
            return f.readline().strip()
    except OSError:
        return ""


def folder_note(folder, said):
    """The rerun a folder's note names, by its full path (None without a note). The note
    names it from the folder itself (an earlier version's by its full path). A note that
    is not the tool's (bytes that are no UTF-8 text, or not one line naming a control
    file) is refused like a note naming another rerun."""
    note = os.path.join(folder, OWN_FOLDER_NOTE)
    if not os.path.isfile(note):
        return None
    try:
        with open(note, encoding="utf-8") as f:
            text = f.read()
    except UnicodeDecodeError:
        text = None
    lines = text.split("\n") if text is not None else []
    made_for = lines[0].strip() if lines else ""
    if text is None or not made_for or any(line.strip() for line in lines[1:]):
        fail(f"{said}, but its note {note} is not one this tool writes (one line naming the rerun, as UTF-8 text): "
             "the tool never shares a folder it did not make. Rename the rerun or the folder")
    return os.path.normpath(os.path.join(os.path.abspath(folder), made_for))


def chain_folders(first_name, state_folder):
    """The output folders of the parts of a chain up to the first part (whose output
    folder is state_folder): each part after the first writes into a folder of its own
    whose note names it, and reads its state from the output folder of the part before
    (its InitialStateDirectory). The walk ends at a folder without a note (the chain's
    first part) or at a part the tool cannot read."""
    found, folder = [], os.path.normpath(state_folder)
    while folder not in found and len(found) < 10000:
        found.append(folder)
        made_for = folder_note(folder, f"a part of the chain up to {first_name} writes into {folder}")
        if made_for is None or not os.path.isfile(made_for) or not written_by_tool(made_for):
            break
        try:
            raw = open(made_for, encoding="latin-1").read().split("\n")
        except OSError:
            break
        values = [m.group(1) for line in Text(made_for, raw).lines if line
                  for m in [re.search(r"InitialStateDirectory[^=]*=\s*(\S+)", line)] if m]
        if not values:
            break
        value = values[-1]
        folder = absolute_folder(made_for, value if value.endswith("/") else os.path.dirname(value))
    return found


def refuse_part_of_another_project(base, first_name):
    """A kept part whose output folder, named by its full path, the tool made for another
    control file (its note names that one) is a copy of a part of another project, made
    when the parts named their folders so: a rerun made from it would start from that
    project's state. Refused, saying how to go on."""
    out = base.option("DefaultOutputDirectory") or ""
    if not os.path.isabs(out):
        return
    folder = absolute_folder(first_name, base.folder("DefaultOutputDirectory"))
    made_for = folder_note(folder, f"{first_name}, the part before, writes into {folder}")
    if made_for is None or not os.path.exists(made_for) or os.path.samefile(made_for, first_name):
        return
    fail(f"{first_name}, the rerun an earlier call made (kept as the part before), writes into {folder}, named by "
         f"its full path, and the tool made that folder for {made_for}, not for {first_name}: {first_name} is a copy "
         "of a part of another project, made when the tool named the folders by their full paths, and a rerun made "
         "from it would start from that project's state. Make the chain again here from its first part (the "
         "control file, the first part and the second, then each part after), so that every part names the "
         "project's folders relatively; where the chain's control file itself names DefaultOutputDirectory by its "
         "full path, change that in the copy to the copy's output folder first")


def check_list_copy(path, text, rerun_name):
    """A copy of a grid list is written over an existing file only when that is the same
    text, or the copy the tool made for this rerun (which names it)."""
    if not os.path.lexists(path):
        return
    try:
        if open(path, encoding="latin-1").read() == text:
            return
    except OSError:
        pass
    if os.path.isfile(path) and not os.path.islink(path) and written_by_tool(rerun_name) and \
            os.path.basename(path) in open(rerun_name, encoding="latin-1").read().split():
        return
    fail(f"the copy of a grid list for the rerun would be written to {path}, which exists and is not the copy this "
         "tool made for the rerun: the tool does not replace a file it cannot tell it wrote. Give the rerun another "
         "name or remove the file")


def discarded(name):
    """Whether a part is written to a device (/dev/null), not to a control file to run."""
    return os.path.exists(name) and not os.path.isfile(name) and not os.path.isdir(name)


def make(source, first_name, rerun_name, split, end, start):
    check_names(source, first_name, rerun_name)
    s = State(source)
    check_period(s, split, end, start)
    # A chain: the first part named is the rerun of the call before, which the tool keeps;
    # the rerun made now goes on from where that part writes its state.
    chain = earlier_rerun(first_name)
    if not chain:
        refuse_foreign(first_name, "first part")
    refuse_foreign(rerun_name, "rerun")
    base = s
    if chain:
        base = State(first_name)
        own_start, own_end = read_time(base)
        if moment(own_end) != moment(split):
            fail(f"{first_name} is the rerun an earlier call made (a part of a chain, kept as it is), and it ends at "
                 f"{shown(own_end)}, not at the split {shown(split)}: split at its end to make the part after it, or "
                 "give the first part another name")
        if start and moment(own_start) != moment(start):
            fail(f"{first_name} is the rerun an earlier call made (a part of a chain, kept as it is), and it starts "
                 f"at {shown(own_start)}, not at the start {shown(start)} given")
        end = end or read_time(s)[1]
        refuse_part_of_another_project(base, first_name)
    if (base.option("WriteNetcdfGrids") or "0") not in ("0",):
        # The rerun then stops naming the netCDF file of its first state grid (error 21).
        print(f"make_restart_controls.py: WARNING: {base.path}: WriteNetcdfGrids = 1 in [output_interval]: a restart "
              "does not read netCDF state grids; set it to 0 for a rerun that runs", file=sys.stderr)
    first, rerun = (None if chain else Edits(s)), Edits(base)
    for e in (first, rerun):
        if e is None:
            continue
        if end:
            set_time(base, e, "end", *end)
        if start and e is first:
            set_time(base, e, "start", *start)
        # Every state exactly (the rerun as well, for a further restart).
        if "WriteDoubleGrids" in base.options:
            for line, _ in base.options["WriteDoubleGrids"]:
                text = e.raw[line]
                e.raw[line] = re.sub(r"(WriteDoubleGrids[^=]*=\s*)\S+", r"\g<1>1", text, count=1)
        else:
            e.insert_after(base.options_after, "WriteDoubleGrids = 1")
        # Both parts write every state item at their end.
        for item in base.items:
            code = written_at_end(item.code.text, item.stack)
            if str(code) != item.code.text:
                e.set_word(item.code, code)
                e.set_comment(item.code.line, f"writecode {code}: written at the end of the run (the state)")
        for line, _, _ in base.grid_lines:
            e.set_keyword(line, "writecode", written_at_end(e.keyword(line, "writecode") or 0))
        for line in base.tracer_lines:
            m = re.search(r"gridcode = ([-+]?\d+)", e.raw[line])
            # One code for the tracer's grids and its soil stack: the program writes the
            # stack's end state wherever the code writes the grids' (units 6, 7, 8 too).
            e.raw[line] = e.raw[line][:m.start(1)] + str(written_at_end(m.group(1))) + e.raw[line][m.end(1):]

    # The first part: to the split.
    if first is not None:
        set_time(s, first, "end", *split)

    # The rerun: from the step after the split, reading every state item.
    set_time(base, rerun, "start", *after(split[0], split[1], base.step_minutes / 60))
    rerun.set_word(base.start_mode, 1)
    rerun.set_comment(base.start_mode.line, "start-state mode 1: read the state of the first part")
    for tok, what in base.switches:
        rerun.set_word(tok, 1)
        rerun.set_comment(tok.line, what.split("] ", 1)[1] + ": 1, the state of the first part")
    for line, _, _ in base.grid_lines:
        if rerun.keyword(line, "readcode") is not None:
            rerun.set_keyword(line, "readcode", 1)
        rerun.set_comment(line, "read from the state of the first part")

    # Where the first part writes its state and where the rerun reads it.
    out, into = base.folder("DefaultOutputDirectory"), base.folder("InitialStateDirectory")
    # A part written to a device (/dev/null) is not run: the other part's folders are
    # those of a first part beside the control file, and a rerun not run needs none.
    where_first = source if discarded(first_name) else first_name
    same = absolute_folder(where_first, out) == absolute_folder(where_first, into)
    check_rerun_name(base, where_first, rerun_name, out)
    for line, what, _ in base.grid_lines:
        name = base.t.words(line)[0]
        if first is None:
            break
        read = first.keyword(line, "readcode")
        if same and what != "[standard_grids] SurfStorSiltingUp" and (read is None or read != "0") \
                and not (os.path.isabs(name) or name.startswith("~")) and first.keyword(line, "outname") is None:
            # Written at the end under the name it was read from, in the folder it was read
            # from, it would replace the grid read at the start (the program writes it under
            # another name then): the first part writes it under a name of its own.
            stem, dot, ext = name.rpartition(".")
            first.set_keyword(line, "outname", f"{stem}_state.{ext}" if dot and "/" not in ext else f"{name}_state")
    for line, _, _ in base.grid_lines:
        # The rerun reads the grid where the first part wrote it.
        name = (first.keyword(line, "outname") if first is not None else None) or grid_written(base, line)
        if name != base.t.words(line)[0]:
            rerun.set_word(Tok(base.t.words(line)[0], line, 0), name)
    made, writes, folders = None, [], []
    if discarded(rerun_name):
        pass
    elif same:
        check_rerun_folder(base, where_first, rerun_name, into)
    else:
        beyond = moment(end or read_time(s)[1]) > moment(read_time(s)[1])
        made, writes, folders = read_state_from_first_folder(base, rerun, where_first, rerun_name, out, into, chain,
                                                             s.folder("DefaultOutputDirectory"), beyond)
    if not discarded(rerun_name):
        place_coupling_files(base, rerun, where_first, rerun_name)
    rerun_start = after(split[0], split[1], base.step_minutes / 60)
    mark = (f"{MARK}the rerun of {os.path.basename(source)} from {shown(rerun_start)}"
            f", reading the state {os.path.basename(where_first)} writes at its end ({shown(split)})")
    first_mark = (f"{MARK}the first part of {os.path.basename(source)} up to {shown(split)}, writing the state "
                  f"{os.path.basename(rerun_name)} starts from")
    for e, line in ((rerun, mark), (first, first_mark)):
        if e is None:
            continue
        if e.raw and e.raw[0].startswith(MARK):
            e.raw[0] = line
        else:
            e.raw.insert(0, line)
            e.after = {k + 1: v for k, v in e.after.items()}
    for path, text in writes:
        check_list_copy(path, text, rerun_name)
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
    if made:
        with open(os.path.join(made, OWN_FOLDER_NOTE), "w", encoding="utf-8") as f:
            # The rerun named from the folder itself, so that a copy of the project holds
            # a note that names the copy's rerun.
            f.write(os.path.relpath(os.path.abspath(rerun_name), made) + "\n")
    for path, text in writes:
        open(path, "w", encoding="latin-1").write(text)
    if first is not None:
        open(first_name, "w").write(first.text())
    open(rerun_name, "w").write(rerun.text())
    if chain:
        print(f"make_restart_controls.py: {first_name}, the rerun an earlier call made, is kept as the part before; "
              f"{rerun_name} goes on from the state it writes", file=sys.stderr)
    if made:
        print(f"make_restart_controls.py: the rerun writes its outputs and its state into {made} (a folder of its "
              "own), so the first part's state stays as it was", file=sys.stderr)


def absolute_folder(control, folder):
    """A folder as the program finds it when it runs in the folder of control (a folder
    beginning with "~" lies there too: the program does not take "~" for the home folder)."""
    if os.path.isabs(folder):
        return os.path.normpath(folder)
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(control)), folder or "."))


def program_file(control, prefix, name):
    """The file the program opens for name when it runs in the folder of control: a name
    beginning with "/" as it stands; one beginning with "~" from the folder it runs in (no
    prefix, and "~" is no home folder); any other with prefix (a folder, "" for none) in
    front, from the folder it runs in."""
    if name.startswith("/"):
        return os.path.normpath(name)
    run = os.path.dirname(os.path.abspath(control))
    return os.path.normpath(os.path.join(run, name if name.startswith("~") else (prefix or "") + name))


def coupling_files(s):
    """The files of [ExternalCoupling] as (Tok, kind): kind "read" for a grid from the
    partner (InitialStateDirectory in front of a relative name), "write" for a grid for
    the partner (DefaultOutputDirectory in front), "plain" for the two semaphore files and
    the statistics files (from the folder the program runs in). None without the section
    or with coupling mode 0."""
    cur = s.t.section("ExternalCoupling")
    if cur is None:
        return []
    mode, _ = cur.integer("the coupling mode of [ExternalCoupling]")
    if mode == 0:
        return []
    found = [(cur.value("the partner's semaphore file"), "plain")]
    cur.value("the wait interval")
    cur.whole_line("the exchange interval")
    cur.value("the partner's time step")
    for kind, n, what in (("read", 4, "grids to read"), ("write", 3, "grids to write"),
                          ("plain", 3, "statistics to write")):
        count, _ = cur.integer(f"the number of {what}")
        for k in range(count):
            found.append((cur.group(n, f"entry {k + 1} of the {what}")[0], kind))
    found.append((cur.value("the model's semaphore file"), "plain"))
    return found


def place_coupling_files(base, rerun, first_name, rerun_name):
    """The files exchanged with a coupling partner, named in the rerun so that it reads and
    writes them where the first part did (the partner goes on with the same files): a name
    the rerun would take from another folder (its InitialStateDirectory or output folder
    changed, or it runs in another folder) is named where the first part has it."""
    first = {"read": base.folder("InitialStateDirectory"), "write": base.folder("DefaultOutputDirectory")}
    then = {"read": rerun.options_set.get("InitialStateDirectory", first["read"]),
            "write": rerun.options_set.get("DefaultOutputDirectory", first["write"])}
    for tok, kind in coupling_files(base):
        there = program_file(first_name, first.get(kind, ""), tok.text)
        if program_file(rerun_name, then.get(kind, ""), tok.text) == there:
            continue
        # A name without "/" in front is taken from the folder the rerun puts in front of it.
        base_folder = os.path.dirname(program_file(rerun_name, then.get(kind, ""), "x"))
        name = one_word(there, base_folder, f"{base.path}, [ExternalCoupling], line {tok.line + 1}: the file "
                                            f"{tok.text} exchanged with the coupling partner",
                        travels(tok.text, first.get(kind, "")) and travels("", then.get(kind, "")))
        rerun.set_word(tok, name)


def check_rerun_name(s, first_name, rerun_name, out):
    """Refuses a control file the first part's run would write over: one in its output
    folder named like a file the first part writes there (its storage content file, a
    statistics file, a grid, ...)."""
    folder = absolute_folder(first_name, out)
    outputs = {os.path.basename(f) for f in all_files(s, False)}
    for line in s.t.lines:
        outputs.update(os.path.basename(w) for w in (line or "").split())
    for name, what in ((rerun_name, "rerun"), (first_name, "first part")):
        if os.path.normpath(os.path.dirname(os.path.abspath(name))) == folder and os.path.basename(name) in outputs:
            fail(f"the {what} {name} is named like a file the first part writes into its output folder {folder}, "
                 "which would replace it: give it another name or put it in another folder")


def check_rerun_folder(s, first_name, rerun_name, into):
    """A run that reads its state from its output folder: a rerun in another folder than
    the first part reads its inputs and the state there, so they must be there."""
    if os.path.dirname(os.path.abspath(first_name)) == os.path.dirname(os.path.abspath(rerun_name)):
        return
    folder = absolute_folder(rerun_name, into)
    zone = section_first_words(s, "zone_grid")
    if zone and not (os.path.isabs(zone[0][0]) or zone[0][0].startswith("~")) \
            and not os.path.isfile(os.path.join(folder, zone[0][0])):
        fail(f"the rerun {rerun_name} runs in another folder than the first part and reads its grids and the state "
             f"from {folder} (InitialStateDirectory seen from there), where the zone grid {zone[0][0]} is not: copy "
             "the basin there first (and, after the first part has run, its state: --state-files lists it), or put the "
             "rerun beside the first part")


def section_first_words(s, section):
    """The first word of each line of a section up to the next section, with its line."""
    cur = s.t.section(section)
    out = []
    if cur is None:
        return out
    n = cur.line
    while n < len(s.t.lines):
        w = s.t.words(n)
        if w and w[0].startswith("["):
            break
        if w:
            out.append((w[0], n))
        n += 1
    return out


def meteo_files(s):
    """Per meteorological input ([meteo_names]): (section, method, the data-file lines as
    (Tok of the file name, the line's text), Tok of the regression file or None). The
    files are read as named, from the folder the program runs in."""
    found = []
    for name, _ in section_first_words(s, "meteo_names"):
        cur = s.t.section(name)
        if cur is None:
            continue
        try:
            method = int(cur.value(f"the method of [{name}]").text)
        except ValueError:
            continue
        data = []
        for _ in range(2 if method in (6, 8) else 1):
            n = cur.line
            while n < len(s.t.lines) and not s.t.words(n):
                n += 1
            if n >= len(s.t.lines) or s.t.words(n)[0].startswith("["):
                break
            data.append((Tok(s.t.words(n)[0], n, 0), s.t.lines[n]))
            cur.line, cur.word = n + 1, 0
        regression = None
        if 1 <= method <= 8:
            tok = cur.value(f"the regression file of [{name}]")
            if tok.text.lower() != "none":
                regression = tok
        found.append((name, method, data, regression))
    return found


def travels(name, folder=""):
    """Whether a name reaches its file from the folder a part runs in by relative steps
    only (the name and the folder in front of it both relative, "~" read from there too),
    so that the file moves with a copy of the project as the control file's own names do.
    One named by its full path, or through a folder so named, lies outside the project:
    every part keeps reading the very file the control file names."""
    return not os.path.isabs(name) and not os.path.isabs(folder or "")


def one_word(path, relative_to, what, relative):
    """A path as a control file or grid list can hold it (one word): relative to
    relative_to (the folder the program takes it from) when it lies in the project
    (relative: it was reached by relative names, see travels) or when its full path
    holds a blank; otherwise its full path. A relative name that would not reach the
    same file (a link on the way up) is not used; one beginning with "~" gets "./" in
    front (the program reads "~..." from the folder it runs in)."""
    rel = None
    if relative_to is not None:
        rel = os.path.relpath(path, relative_to)
        if rel.startswith("~"):
            rel = os.path.join(".", rel)
        if any(c.isspace() for c in rel) or \
                os.path.realpath(os.path.join(relative_to, rel)) != os.path.realpath(path):
            rel = None
    blank = any(c.isspace() for c in path)
    if rel is not None and (blank or relative):
        return rel
    if not blank:
        return path
    fail(f"{what}: its path {path} holds a blank, and a name in a control file or grid list is one word: rename the "
         "folder (or give a link to it without blanks) and make the controls again")


def copy_grid_list(section, data, list_path, inputs, inputs_relative, state_folder, state_relative, copy,
                   first_run=None):
    """A copy of a grid list whose grid names the rerun finds from the first part's state
    folder (InitialStateDirectory): each name is the grid the first part reads, named
    from there ("-9999" rows and full paths as they stand). A name beginning with "~" is
    read from the folder the program runs in, as the program reads it: it stands when the
    rerun runs in the first part's folder, else (first_run, that folder) it becomes the
    grid there, named as any other. inputs_relative, state_relative: the input folder and
    the state folder are named relatively (a grid's name then lies in the project, see
    travels)."""
    m = re.search(r"AdditionalColumns=\s*(\d+)", data)
    extra = int(m.group(1)) if m else 0
    try:
        lines = open(list_path, encoding="latin-1").read().split("\n")
    except OSError as e:
        fail(f"[{section}]: the grid list {list_path} cannot be read ({e.strerror})")
    out = lines[:5]
    for k, line in enumerate(lines[5:], start=6):
        spans = [g.span() for g in re.finditer(r"\S+", line)]
        if len(spans) < 5 + extra:
            out.append(line)
            continue
        a, b = spans[4 + extra]
        name = line[a:b]
        if name == "-9999" or name.startswith("/") or (name.startswith("~") and first_run is None):
            out.append(line)
            continue
        where = os.path.join(first_run, name) if name.startswith("~") else os.path.join(inputs, name)
        path = one_word(os.path.normpath(where), state_folder, f"[{section}]: the grid {name} of {list_path}, line {k}",
                        (name.startswith("~") or inputs_relative) and state_relative)
        if len(path) > 1200:
            fail(f"[{section}]: the grid {name} of {list_path}, line {k}: its path {path} is longer than the 1200 "
                 "characters a grid list row can name")
        out.append(line[:a] + path + line[b:])
    if os.path.exists(copy) and os.path.samefile(copy, list_path):
        fail(f"[{section}]: the copy of the grid list for the rerun would be the list {list_path} itself")
    return "\n".join(out)


def read_state_from_first_folder(base, rerun, first_name, rerun_name, out, into, chain, source_out, beyond):
    """The rerun reads the first part's state from its output folder and writes its own
    into its own output folder: InitialStateDirectory becomes the first part's output
    folder (the state's names stay as they are, read from there and written to the
    rerun's output folder). The other grids it reads (input_names) are named where the
    first part reads them, a grid list gets a copy beside the rerun whose grid names
    are those grids as well, and the station files of a rerun in another
    folder are named from there. A rerun whose output folder would hold the state it
    starts from (beside the first part, or the first part's of a chain) gets a folder of
    its own in it (in a chain, in the output folder of the control file the chain is
    made from, source_out, beside those of the parts before). beyond: the rerun runs
    beyond the end of the control file's period (the rerun of a straight run), so its
    folder is not made now. Nothing is written here: returns the folder to make for
    the rerun (or None), the files to write (the list copies, as (path, text)) and the
    folders to make, which the caller writes once every check has passed."""
    first_run = os.path.dirname(os.path.abspath(first_name))
    run_folder = os.path.dirname(os.path.abspath(rerun_name))
    writes = []
    state_folder = absolute_folder(first_name, out)
    inputs = absolute_folder(first_name, into)
    # The grids read from the input folder (the zone grid, the DEM, the standard and
    # variable grids) and the observed discharge, less the state's own names (read from
    # the state folder) and the grids made rather than read; only a name that is a file
    # there is changed, never an output.
    own = {line for line, _, _ in base.grid_lines}
    read_as = {}  # line of a renamed grid: its name in the rerun
    for tok in input_names(base):
        if tok.line in own or os.path.isabs(tok.text) or rerun.keyword(tok.line, "readcode") == "0":
            continue
        # "~" is no home folder for the program: such a name is read from the folder it runs in.
        if tok.text.startswith("~") and run_folder == first_run:
            continue
        path = program_file(first_name, inputs + "/", tok.text)
        if os.path.isfile(path):
            read_as[tok.line] = one_word(path, state_folder, f"{base.path}, line {tok.line + 1}: the grid {tok.text}",
                                         (tok.text.startswith("~") or travels(tok.text, into)) and travels("", out))
            rerun.set_word(tok, read_as[tok.line])
    stem = os.path.splitext(os.path.basename(rerun_name))[0].replace(" ", "_").replace("\t", "_")
    for section, method, data, regression in meteo_files(base):
        files = [tok for tok, _ in data] + ([regression] if regression else [])
        if method == 9 and data:
            tok, text = data[0]
            listed = tok.text if os.path.isabs(tok.text) else os.path.join(first_run, tok.text)
            listed_name = os.path.basename(tok.text)
            before = os.path.splitext(os.path.basename(first_name))[0].replace(" ", "_") + "_"
            if chain and listed_name.startswith(before):
                listed_name = listed_name[len(before):]  # the copy the part before read
            copy = os.path.join(run_folder, f"{stem}_{listed_name}")
            writes.append((copy, copy_grid_list(section, text, listed, inputs, travels("", into), state_folder,
                                                travels("", out), copy,
                                                first_run if run_folder != first_run else None)))
            rerun.set_word(tok, os.path.basename(copy))
            files = files[1:]
        if run_folder == first_run:
            continue
        for tok in files:
            if os.path.isabs(tok.text):
                continue
            path = os.path.normpath(os.path.join(first_run, tok.text))
            if os.path.isfile(path):
                rerun.set_word(tok, one_word(path, run_folder, f"[{section}]: the file {tok.text}", True))
    if run_folder != first_run:
        for tok, what in routing_inputs(base):
            path = os.path.normpath(os.path.join(first_run, tok.text))
            if not os.path.isabs(tok.text) and os.path.isfile(path):
                rerun.set_word(tok, one_word(path, run_folder, f"{base.path}, line {tok.line + 1}: {what} {tok.text}",
                                             True))
    rerun_out = absolute_folder(rerun_name, source_out if chain else out)
    taken = {state_folder}
    if chain:
        # Every part of the chain before: the part after one kept writes into a folder
        # of its own in the chain's output folder, beside theirs, never into one of them.
        taken.add(inputs)  # the state of the part before that one
        taken.update(chain_folders(first_name, state_folder))
    made = None
    own = False
    # One folder under two names (a link to the first part's output folder) is one folder.
    if chain or os.path.realpath(rerun_out) in {os.path.realpath(t) for t in taken}:
        rerun_out = os.path.join(rerun_out, stem)
        own = True
    if chain and os.path.realpath(rerun_out) in {os.path.realpath(t) for t in taken}:
        fail(f"the rerun {rerun_name} would write its outputs and its state into {rerun_out}, where a part of the chain "
             "before it writes: give the rerun a name of its own")
    if own and os.path.lexists(rerun_out) and not beyond:
        check_own_folder(rerun_out, rerun_name)
    if chain or rerun_out != absolute_folder(rerun_name, out):
        set_option(base, rerun, "DefaultOutputDirectory",
                   one_word(rerun_out, run_folder, f"the output folder of the rerun {rerun_name}",
                            travels("", source_out if chain else out)) + "/")
    set_option(base, rerun, "InitialStateDirectory",
               one_word(state_folder, run_folder, "the first part's output folder, which the rerun reads its state "
                                                  "from", travels("", out)) + "/")
    folders = []
    if not os.path.isdir(rerun_out):
        if beyond:
            print(f"make_restart_controls.py: the rerun {rerun_name} runs beyond the end of the control file's period "
                  f"(as the rerun of a straight run does), so its output folder {rerun_out} is not made now: make it "
                  "before running the rerun", file=sys.stderr)
            return None, writes, folders
        made = rerun_out
        folders.append(made)
    # The folders below the output folder that the state's names write into
    # ("grids/glacier_cells.asc"), as the first part has them.
    for name in all_files(base, False):
        sub = os.path.dirname(name)
        if sub and not (os.path.isabs(name) or name.startswith("~")) and os.path.isdir(os.path.join(state_folder, sub)):
            folders.append(os.path.join(rerun_out, sub))
    # The grids the run derives from the zone grid and the DEM (cell sizes, slope, ...)
    # are written under their names as read, with their folder, in the output folder:
    # a name the rerun reads from the state folder ("../data/zones.asc") needs that
    # folder seen from its output folder, which lies in the project when the names do.
    for section in ("zone_grid", "elevation_model"):
        found = section_first_words(base, section)
        if not found:
            continue
        name = read_as.get(found[0][1], found[0][0])
        sub = os.path.dirname(name)
        if sub and not (os.path.isabs(name) or name.startswith("~")) and travels("", out):
            where = os.path.normpath(os.path.join(rerun_out, sub))
            if not os.path.isdir(where):
                folders.append(where)
    return made, writes, folders


def routing_inputs(s):
    """The tables river routing reads as named, from the folder the program runs in: the
    file of an inflow "ZL n = extern <file> ..." and the "input_file = <file>" of an
    abstraction rule, as (Tok, what)."""
    found = []
    for n, line in enumerate(s.t.lines):
        for pattern, what in ((r"\bZL\s*\d+\s*=\s*extern\s+(\S+)", "the inflow file"),
                              (r"\binput_file\s*=\s*(\S+)", "the abstraction's input file")):
            for m in re.finditer(pattern, line or ""):
                index = len(line[:m.start(1)].split())
                if index < len(s.t.words(n)) and s.t.words(n)[index] == m.group(1):
                    found.append((Tok(m.group(1), n, index), what))
    return found


def input_names(s):
    """The names of the files a run reads through its input folder that the tool can
    place: the first word of every line of [zone_grid], [elevation_model],
    [standard_grids] and [variable_grids], and the observed discharge of [routing_model]."""
    toks = []
    for section in ("zone_grid", "elevation_model", "standard_grids", "variable_grids"):
        toks += [Tok(w, n, 0) for w, n in section_first_words(s, section)]
    if not s.off("routing_model"):
        cur = s.t.section("routing_model")
        for what in ("the switch", "the interval", "the specific discharges", "the routed discharge"):
            cur.value(what)
        toks.append(cur.value("the observed discharge"))
    return toks


def set_option(s, edits, key, value):
    """A keyed line of [output_interval] (the last one of key) set to value, or added."""
    edits.options_set[key] = value
    if key in s.options:
        line = s.options[key][-1][0]
        text = edits.raw[line]
        hash_ = text.find("#")
        head, tail = (text, "") if hash_ < 0 else (text[:hash_], text[hash_:])
        head = re.sub(re.escape(key) + r"([^=]*=\s*)\S+", lambda m: key + m.group(1) + value, head, count=1)
        edits.raw[line] = head + tail
    else:
        edits.insert_after(s.options_after, f"{key} = {value}")


def main():
    args = sys.argv[1:]
    if args[:1] == ["--state-files"]:
        if len(args) > 2:
            fail(f"--state-files takes one control file\n{USAGE}")
        path = args[1] if len(args) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "basin",
                                                         "control.txt")
        print(" ".join(state_files(path)))
        return
    if len(args) < 3 or len(args) > 6 or any(a.startswith("-") for a in args):
        fail(USAGE)
    source, first_name, rerun_name = args[:3]
    split = parse_date(args[3]) if len(args) > 3 else (datetime.date(2013, 12, 31), 24)
    end = parse_date(args[4]) if len(args) > 4 else None
    start = parse_date(args[5]) if len(args) > 5 else None
    make(source, first_name, rerun_name, split, end, start)


if __name__ == "__main__":
    main()
