#!/usr/bin/env python3
"""Water balance of the example basin over a period, from what its runs wrote:
precipitation, all evapotranspiration (interception, snow, soil and plants), total
runoff Qg (QGSR when surface routing forms it), and the change of the soil water,
ponded water, snow cover, interception storage, surface water and the sub-basins'
linear storages of direct runoff and interflow between the period's start and end;
with groundwater flow on, the water its fixed heads and fluxes exchanged with outside
(gw_boundary.stat) and the change of the aquifers (gw_storage.stat), and with the river
infiltrating into the soil (line 4 of [unsatzon_model] at 2 or more) the river's water
the soil took (gwin.stat, GWIN; the water the soil gives the river, GWEX, is baseflow
within Qg). Precipitation made by a block of regional superposition is read from the
block's output table. What is left over
is the water on its way in the flow-time zones of the sub-basins (none without a grid
of flow times) and the files' rounding, for the basin and for each sub-basin.
With lakes (the lake model on), a lake's water is the ponded water of its cells, but
pond.asc holds it as the soil left it, before the step's routing; the lake's volume
after that routing (block [routing_model] of the storage content file) stands for its
cells' ponds instead, and river routing's net move onto each lake over the period (Qin
- Qout - Irrig - Abstr of its result file) is water the soil's stores receive from
outside: the lake's own water that runs off its cells (QGW of its result file) is
runoff of its sub-basin, and the river brings it back to the lake within Qin.
With a snow method of wind deposition (7, 9, 10, 11, 13, 14) the snow model adds water:
a cell's snow is multiplied by 1 + its deposition_index. The tool counts it as an input
beside the precipitation: what the snow model split into snow and rain (p_snow.stat +
p_rain.stat) less its water input, each input once: with interception before snow the
throughfall (throughfall.stat; with glaciers, whose shares that statistic leaves out,
precipitation.stat + the irrigation statistics - ei.stat - the change of si.stat, which
leaves the glacierised share of the canopy's terms open; with the run's sums of the rain,
snow and throughfall grids (writecode 10) rain + snow - throughfall cell by cell), else
precipitation.stat + irrigation_river.stat + irrigation_groundwater.stat (the irrigation
joins the snow's water input).
With glaciers, a cell's glacierised share g and its ice-free share 1 - g hold their own
water: the soil, its ponds and (dynamic glacier methods) the snow of the snow state
grids are the ice-free share's, weighed by 1 - g; the snow on the glacier and the firn
(snow-on-glacier grid and firn stack of [ice_firn]) the glacierised share's, weighed by
g; the three linear storages of glacier runoff of each sub-basin ([snow_model] block of
the storage content file) hold a / (1 - a) Q over the glacierised area. The melt of the
glaciers' ice enters from outside (the ice melt statistics; with the static methods 1
and 2 the firn melt statistics too). The yearly glacier update keeps the water of the
shares it changes but turns the deepest firn layer into ice: with one update in the
period the tool counts the deepest layer of the firn stack at the period's start as
"firn turned into ice" (exact while the firn melt up to the update leaves that layer);
with two or more it says the remainder holds what they turned into ice. The soil water
the update freed (or covered) enters as sb_2_immo.stat counts it, in the step after the
update; a state written at the update's step (a period from the end of the evaluation
day) already weighs its soil by the new shares, and the tool takes its soil as that
statistic had counted it, weighed by the shares the block [soil_handover] of the storage
content file says it counted last.
A state file must be one the run wrote at its last step (its writecode): the tool
refuses one the run only read or an earlier run left, naming it.
Groundwater irrigation is pumped from the irrigated
sub-basin's own saturated zone and given up by its baseflow, so it moves water within
the sub-basin's balance: the sub-basin's remainder would grow by any irrigated water
not taken.

The soil's and surface routing's statistics hold every quantity as its mean over the
sub-steps of a step, stores included: the fluxes come from them, the soil's water and
ponds and the water standing on the surface at the start and the end from the state
files two runs wrote at their end (theta.stk, hgeo.stk, pond.asc, surfstor.asc; see
state_stores.py): one that ended where the period starts, and the run over the period.
Snow and interception step once per step, so their statistics hold their store at each
step's end.

The linear storages of direct runoff and interflow of each sub-basin (those of the soil
model, or of surface routing when it is on) step once per step: a storage with the
recession constant k whose outflow in the last step was M holds a / (1 - a) M, with
a = exp(-step / k). M is the last line of qd.stat and qi.stat (qdsr.stat and qisr.stat
with surface routing on) of each run, k the kelsqd and kelsqi of the sub-basin table of
[unsatzon_model] and the step that of [unsatzon_model] ([SurfaceRoutingModel]) of its
control file.

    soil_balance.py <folder of the run that ended at the period's start>
                    <folder of the run over the period> [--control <control file>]
Each folder (a run's output folder) holds the statistics files, one line per step
(statcode x001: precipitation.stat, etr.stat, qg.stat, qd.stat, qi.stat and, where
written, snow_storage.stat, si.stat, irrigation_river.stat, irrigation_groundwater.stat,
gw_boundary.stat, gw_storage.stat, gwin.stat; with surface routing on qgsr.stat, qdsr.stat and
qisr.stat in place of qg.stat, qd.stat and qi.stat) and the state files. The names here
are the example's: the tool takes every name from the run's control file (its
statistics lines and output grids, the standard grid "SurfStorSiltingUp"), so the
hourly variant's "*_hourly.*" files are found as well. The control file is the one
given, else the control file in the folder or in the folder above it whose output
folder it is (see run_files.py); the sub-basins are those of the zone grid it names. The
period is the second run's steps after the first run's last step (the second may start
with the first or right after it).
"""
import datetime
import math
import os

import re

from make_restart_controls import DYNAMIC_GLACIERS, State as ControlState, number as restart_number
from routing_storage import held as routing_held
from run_files import arguments, fail, need, read_text, run_control
from stat_file import read_stat
from state_stores import (SOIL_STATE_LINES, grid_values, read_ascii_stack, soil_water_grid, state_names, stores,
                          written, zone_means)


def read(path):
    """Column names, dates and rows of values of a statistics file (a row cut short, a
    value that is no number: the tool ends naming the file and line)."""
    names, _, rows = read_stat(path)
    return names, [d for d, _ in rows], [v for _, v in rows]


def column(rows, names, zone):
    """The column of a sub-basin (zone code) or, for None, of the basin (the total)."""
    if zone is None:
        k = names.index("tot_average") if "tot_average" in names else len(names) - 1
    else:
        k = names.index(zone)
    return [r[k] for r in rows]


# The statistics the balance takes: (section, value line (0: the first), what it is).
STATISTICS = {
    "precipitation": ("precipitation", 6, "the statistics of precipitation"),
    "etr": ("evapotranspiration", 11, "the statistics of real evapotranspiration"),
    "qd": ("unsatzon_model", 17, "the statistics of direct runoff QD"),
    "qi": ("unsatzon_model", 18, "the statistics of interflow QI"),
    "qg": ("unsatzon_model", 20, "the statistics of total runoff QG"),
    "qdsr": ("SurfaceRoutingModel", 3, "the statistics of direct runoff of surface routing (QDSR)"),
    "qisr": ("SurfaceRoutingModel", 4, "the statistics of interflow of surface routing (QISR)"),
    "qgsr": ("SurfaceRoutingModel", 6, "the statistics of total runoff of surface routing (QGSR)"),
    "snow_storage": ("snow_model", 39, "the statistics of the total snow storage"),
    "si": ("interception_model", 11, "the statistics of the interception storage"),
    "ei": ("interception_model", 8, "the statistics of interception evaporation"),
    "throughfall": ("interception_model", 5, "the statistics of throughfall"),
    "p_snow": ("snow_model", 21, "the statistics of snowfall (p_snow)"),
    "p_rain": ("snow_model", 18, "the statistics of rain (p_rain)"),
    "irrigation_groundwater": ("irrigation", 2, "the statistics of irrigation from groundwater"),
    "irrigation_river": ("irrigation", 3, "the statistics of irrigation from the river"),
    "gwin": ("unsatzon_model", 21, "the statistics of river infiltration into the soil (GWIN)"),
}


def superposition_statistics(control, name, what):
    """The statistics file of a grid that a block of [RegionalSuperposition] makes under
    that name (its outputtable when its statcode is not 0; None without such a block or
    with regional superposition off)."""
    if not control.switched_on("RegionalSuperposition"):
        return None
    text = " ".join(line.split("#")[0] for line in control.section("RegionalSuperposition"))
    m = re.search(r"(?<![A-Za-z0-9_])" + re.escape(name) + r"\s*\{([^}]*)\}", text)
    if not m:
        return None
    table = re.search(r"outputtable\s*=\s*([^;\s]+)", m.group(1))
    code = re.search(r"statcode\s*=\s*([^;\s]+)", m.group(1))
    if not table or not code:
        fail(f"{control.path}: [RegionalSuperposition]: the block {name} gives no outputtable with its statcode "
             f"({what})")
    try:
        on = int(code.group(1)) != 0
    except ValueError:
        fail(f"{control.path}: [RegionalSuperposition]: the statcode of the block {name} is {code.group(1)!r}, not "
             "a whole number")
    return table.group(1) if on else None


def run_names(control):
    """The file names a run wrote its statistics and its state under, from its control
    file: each key of STATISTICS (None where the module is off or the statcode is 0),
    "gw_boundary" and "gw_storage" (boundaryStatistics and storageStatistics of
    [groundwater_tuning]), and the state files (see state_stores.state_names)."""
    out = {}
    for key, (section, line, what) in STATISTICS.items():
        # [precipitation] begins with its method, the modules' sections with their switch
        on = control.section(section) is not None and (section == "precipitation" or control.switched_on(section))
        out[key] = control.statistics_file(section, line, what) if on else None
        if key == "precipitation" and control.section(section) is None:
            # The precipitation a block of regional superposition mixes from other inputs:
            # its output table holds its statistics.
            out[key] = superposition_statistics(control, "precipitation", what)
    for key, option in (("gw_boundary", "boundaryStatistics"), ("gw_storage", "storageStatistics")):
        on = control.switched_on("groundwater_flow") and control.section("groundwater_tuning") is not None
        name = control.keyed("groundwater_tuning", option) if on else None
        out[key] = name
    out.update(state_names(control))
    out["immo"] = glacier_statistics_name(control)
    return out


def glacier_statistics_name(control):
    """The statistics of the soil water that glaciers freed or covered: the SB_2 file name
    of [unsatzon_model] with "_immo" before its last "." (written with dynamic glaciers)."""
    if not control.switched_on("unsatzon_model"):
        return None
    sb2 = control.statistics_file("unsatzon_model", 13, "the statistics of the soil water SB_2")
    if not sb2:
        return None
    stem, dot, extension = sb2.rpartition(".")
    return f"{stem}_immo.{extension}" if dot else sb2 + "_immo"


(before, folder), given = arguments(__doc__, 2, 2, ("--control",))
for f in (before, folder):
    if not os.path.isdir(f):
        need(f, "the folder of a run's outputs")
if os.path.samefile(before, folder):
    fail(f"{before} and {folder} are one folder: give the output folder of the run that ended where the period "
         "starts, then that of the run over the period")
controls = [run_control(f, given["--control"]) for f in (before, folder)]
names = [run_names(c) for c in controls]


def same_file(a, b):
    if os.path.exists(a) and os.path.exists(b):
        return os.path.samefile(a, b)
    return os.path.normpath(os.path.abspath(a)) == os.path.normpath(os.path.abspath(b))


# Each end of the period takes its state from its own run: a state file named by its full
# path (a rerun that read the state of the run before it there, and wrote its own over
# it) would give both ends the same water.
for key in state_names(controls[1]):
    if names[0][key] and names[1][key]:
        ends_files = [os.path.join(f, n[key]) for f, n in zip((before, folder), names)]
        if same_file(*ends_files):
            fail(f"the state file {ends_files[0]} stands for both ends of the period: the control file "
                 f"{controls[1].path} names it by a path that leads out of the output folder, so the run over the "
                 "period wrote its end state over the state it started from; the balance needs the state of each "
                 "run in its own output folder (make_restart_controls.py makes such a rerun)")


def stat_path(key, where=None):
    """Where a run wrote a statistics or state file (by its key of run_names), or None
    when the run writes none: in the folder of the run over the period, or of the run
    that ended at its start (where = before)."""
    name = names[0 if where == before else 1][key]
    return os.path.join(where or folder, name) if name else None


def standard_writecode(control, identifier):
    """The writecode of a standard grid ("writecode = N" on its line; 0 without)."""
    for words in control.values("standard_grids")[1:]:
        if len(words) >= 2 and words[1] == identifier:
            m = re.search(r"\bwritecode\s*=\s*(-?\d+)", " ".join(words))
            return int(m.group(1)) if m else 0
    return 0


def ends_at(end, units):
    """Whether a grid of writecode units digit `units` is written at the last step of a
    run whose last statistics row is dated `end` (year, month, day, hour)."""
    if units in (1, 2, 3, 8):
        return True
    year, month, day, hour = end
    if hour != 24:
        return False
    if units in (4, 5):
        return True
    nxt = datetime.date(year, month, day) + datetime.timedelta(days=1)
    return (units == 6 and nxt.day == 1) or (units == 7 and nxt.month == 1 and nxt.day == 1)


def ended_state(where, name, code, control, what, end, required=True):
    """The file a run wrote under name at its last step (see state_stores.written), or
    None when it is not required and the folder holds none. The writecode (code) must
    write it at the last step (units digit 1, 2, 3 or 8; 4 or 5 when the run ends at a
    day's end, 6 at a month's end, 7 at a year's end: a grid written under a dated name at
    the run's last step is written under its own name as well): a file of that name that the run did not write is one it only
    read (a rerun reading its start state from its output folder) or an earlier run
    left, not its end state, and the tool refuses it, naming the file."""
    path = written(where, name)
    try:
        c = int(code)
    except ValueError:
        fail(f"{control.path}: the writecode of {what} ({name}) is {code!r}, not a whole number")
    units = c % 10 if c >= 0 else -1
    if not ends_at(end, units):
        if not required and not os.path.exists(path):
            return None
        fail(f"{path}: {control.path} gives {what} writecode {c}, which does not write it under its name at the "
             "run's last step" + (", so the file there is not the run's end state (one the run only read, or an "
                                  "earlier run's)" if os.path.exists(path) else "")
             + "; write the state with writecode 3")
    if not required and not os.path.exists(path):
        return None
    return need(path, f"{what} at the end of the run, as {control.path} names it")


ends = []
for f, c, n in zip((before, folder), controls, names):
    for key, what in (("precipitation", "precipitation ([precipitation], or the block precipitation of "
                                        "[RegionalSuperposition])"),
                      ("etr", "real evapotranspiration ([evapotranspiration])")):
        if not n[key]:
            fail(f"{c.path}: the run writes no statistics of {what}; the balance needs them (a statcode other "
                 "than 0)")
        need(os.path.join(f, n[key]), f"the statistics of {what} of the run, as {c.path} names them")
    dates = read(os.path.join(f, n["precipitation"]))[1]
    if not dates:
        fail(f"{os.path.join(f, n['precipitation'])}: no data rows: the run did not finish (or is still running)")
    ends.append(dates[-1])
    for key, line, what in SOIL_STATE_LINES:
        code = c.item("unsatzon_model", line + 1, f"the writecode of {what}")[0]
        ended_state(f, n[key], code, c, f"{what} ([unsatzon_model])", ends[-1],
                    required=key != "pond")
    if n["surface"]:
        ended_state(f, n["surface"], str(standard_writecode(c, "SurfStorSiltingUp")), c,
                    "the water standing on the surface (standard grid SurfStorSiltingUp)", ends[-1],
                    required=False)
if not (names[1]["qgsr"] and os.path.exists(stat_path("qgsr"))):
    if not names[1]["qg"]:
        fail(f"{controls[1].path}: the run writes no statistics of total runoff (QG of [unsatzon_model], or QGSR "
             "of [SurfaceRoutingModel] with surface routing on)")
    need(stat_path("qg"), "the runoff statistics of the run (QGSR of surface routing with it on)")


def series(key, zone=None, where=None):
    """Dates and the values of a sub-basin or of the basin of a statistics file (its key
    of run_names), or None without the file."""
    path = stat_path(key, where)
    if not path or not os.path.exists(path):
        return None
    names, dates, rows = read(path)
    return dates, column(rows, names, zone)


# The period starts after the last step of the first run.
start = read(stat_path("precipitation", before))[1][-1]
period_dates = read(stat_path("precipitation"))[1]
if not any(d > start for d in period_dates):
    shown = "-".join(f"{v:02d}" for v in start[:3]) + f" {start[3]}h"
    last = "-".join(f"{v:02d}" for v in period_dates[-1][:3]) + f" {period_dates[-1][3]}h"
    fail(f"no step of {folder} (its last is {last}) lies after the last step of {before} ({shown}): the period has "
         "no days; give first the folder of the run that ended where the period starts, then that of the run over "
         "the period")
# With surface routing on, the runoff is what it forms (QGSR) and water stands on the
# surface between the cells.
routed = bool(names[1]["qgsr"]) and os.path.exists(stat_path("qgsr"))
held = [stores(f, c.subbasin_grid(), theta=n["theta"], hgeo=n["hgeo"], pond=n["pond"],
               surface=os.path.basename(n["surface"]) if routed and n["surface"] else None,
               rca=c.relative_cell_areas(f))
        for f, c, n in zip((before, folder), controls, names)]


# Glaciers. A cell's glacierised share g (the glacier grid, 0..1) and its ice-free share
# 1 - g each hold their own water: the soil column, its ponds and the snow of the snow
# state grids stand for the ice-free share (a cell wholly under ice holds none of it),
# and with dynamic glaciers (methods 11 to 13) the glacierised share has its own snow
# (the snow-on-glacier grids) and firn (the firn stack, level 0 the total). The melt of
# every glacierised sub-basin passes three linear storages (ice, firn, snow on the
# glacier; [snow_model] block of the storage content file, mm per step over the
# glacierised area) into its runoff: one with the recession constant k [steps] whose
# outflow was Q holds a / (1 - a) Q, a = exp(-1 / k), and the sub-basin's runoff takes
# the glacierised share of it (the sum of the cells' g over the sum of their relative
# cell areas; a sub-basin whose last glacier vanished at a yearly update drains them over
# its whole area, the number of its cells). Ice is no store of the balance: its melt (the ice melt statistics) enters
# from outside, and with the static methods 1 and 2 the firn's melt too (their firn
# areas hold no firn of their own).
def glacier_setup(control):
    """What the balance needs of a run's glaciers, or None without them: the glacier
    method, the recession constants of the three runoff storages, the file of the
    glacier grid and whether it is the run's state (dynamic methods) or an input, the
    state files of the snow and firn of each share (with their writecodes), and the
    statistics of ice (and with the static methods firn) melt."""
    dynamic_grid = control.standard_grid("GlacierizedCells")
    static_grid = control.standard_grid("ice_firn")
    if not control.switched_on("snow_model") or (dynamic_grid is None and static_grid is None):
        return None
    state = ControlState(control.path)
    cur = state.t.section("ice_firn")
    if cur is None:
        fail(f"{control.path}: glacier grids are given but no section [ice_firn]")
    method, _ = cur.integer("the glacier method")
    values = [restart_number(cur.value("the glacier parameters"), cur, "a glacier parameter") for _ in range(14)]
    out = {"method": method, "k": values[8:11], "dynamic": method in DYNAMIC_GLACIERS}
    cur.pair("the firn melt grid")
    out["firn_melt"] = cur.pair("the firn melt statistics")
    cur.pair("the ice melt grid")
    out["ice_melt"] = cur.pair("the ice melt statistics")
    for what in ("the glacier melt statistics", "the snow melt on glacier statistics"):
        cur.pair(what)
    cur.value("the switch that reads the glacier grids")
    cur.group(3, "the firn levels, firn base and initial firn")
    day, month = cur.group(2, "the day and month of the mass balance")
    out["evaluation"] = (restart_number(day, cur, "the day of the mass balance"),
                         restart_number(month, cur, "the month of the mass balance"))
    if out["dynamic"]:
        if dynamic_grid is None:
            fail(f"{control.path}: glacier method {method} needs the standard grid GlacierizedCells")
        items = {i.what: i for i in state.items}
        out["cells"] = (dynamic_grid, standard_writecode(control, "GlacierizedCells"))
        out["snow"] = items["[snow_model] total storage"]
        out["firn"] = items["[ice_firn] firn stack"]
        out["glacier_snow"] = items["[ice_firn] total snow on glacier"]
    else:
        out["cells"] = (static_grid, None)
    return out


def statistic_name(pair, control, what):
    """The file of a statistics line (file name and statcode) when the run writes it."""
    name, code = pair
    try:
        on = int(code.text) > 1000
    except ValueError:
        fail(f"{control.path}, line {code.line + 1}: the statcode of {what} is {code.text!r}, not a whole number")
    return name.text if on else None


def runoff_storage_water(path, k):
    """Per sub-basin index the outflows of the ice, firn and snow storages of glacier runoff
    [mm per step over the glacierised area] from the block [snow_model], as water held
    (a / (1 - a) Q, k in steps)."""
    lines = read_text(path, "the storage content file of a run (block [snow_model])").split("\n")
    if "[snow_model]" not in lines:
        fail(f"{path}: no block [snow_model]: the glaciers' runoff storages are needed")
    labels = ("Qice_slr", "Qfirn_slr", "Qsnow_slr")
    out = {}
    for n in range(lines.index("[snow_model]") + 2, len(lines)):
        line = lines[n]
        if not line.strip() or line.startswith("["):
            break
        kind = next((i for i, label in enumerate(labels) if f"{label} value)" in line), None)
        words = line.split("(")[0].split()
        try:
            x, q = int(words[0]), float(words[1])
        except (ValueError, IndexError):
            kind = None
        if kind is None or not math.isfinite(q):
            fail(f"{path}, line {n + 1}: a sub-basin index and the outflow of a glacier runoff storage are expected")
        a = math.exp(-1 / k[kind]) if k[kind] > 0 else 0.0
        out[x] = out.get(x, 0.0) + a / (1 - a) * q
    return out


def handover_grids(path, wanted):
    """The grids of the block [soil_handover] of a storage content file whose names are
    in wanted, as rows of values (None for the nodata cells the run held none of); a
    grid the block does not hold is left out."""
    lines = read_text(path, "the storage content file of a run (block [soil_handover])").split("\n")
    if "[soil_handover]" not in lines:
        return {}
    at = lines.index("[soil_handover]")

    def bad(n, what):
        fail(f"{path}, line {n + 1}: [soil_handover]: {what}")

    try:
        nrows, ncols, count = (int(w) for w in lines[at + 2].split("(")[0].split()[:3])
    except (ValueError, IndexError):
        bad(at + 2, "rows, columns and the grid count are expected")
    out, n = {}, at + 3
    for _ in range(count):
        if n >= len(lines) or not lines[n].endswith(" (grid)"):
            bad(n, "a grid name is expected")
        name = lines[n].split()[0]
        rows = []
        for r in range(nrows):
            n += 1
            words = lines[n].split("(")[0].split() if n < len(lines) else []
            try:
                values = [float(w) for w in words]
            except ValueError:
                values = []
            if len(values) != ncols or not all(math.isfinite(v) for v in values):
                bad(n, f"{ncols} numbers of {name}, row {r + 1}, are expected")
            rows.append(values)
        n += 1
        if name in wanted:
            out[name] = rows
    return out


def soil_water_pending(where, control, share):
    """Per cell the soil water [mm over the cell] a glacier's change of share freed (or
    took) that the run's state already weighs by the new share but sb_2_immo.stat has not
    yet counted: the yearly update at a run's last step shows in the next step's count.
    The block [soil_handover] of the storage content file holds the shares and the soil
    water the statistic last counted; the next step counts (counted share - share) x that
    water where the share changed. None without those grids (no statistic, nothing to
    count twice)."""
    codes = sorted({int(z) for row in grid_values(*os.path.split(control.subbasin_grid())) for z in row
                    if z is not None})
    path = os.path.join(where, control.storage_content_file(codes))
    grids = handover_grids(need(path, "the storage content file of the run (block [soil_handover])"),
                           ("glacier_share_counted", "soil_water_counted"))
    if len(grids) < 2:
        return None
    counted, water = grids["glacier_share_counted"], grids["soil_water_counted"]
    return [[(counted[r][c] - g) * water[r][c] if counted[r][c] != g else 0.0 for c, g in enumerate(row)]
            for r, row in enumerate(share)]


def glacier_stores(where, control, setup, end):
    """The glaciers' part of a run's state [mm per sub-basin code and "tot_average"]: the
    shares g per cell, the snow of the ice-free share, the snow and firn of the
    glacierised share and the water of the runoff storages."""
    name, code = setup["cells"]
    if setup["dynamic"]:
        path = ended_state(where, name, code, control, "the glacier grid (GlacierizedCells)", end)
    else:
        path = control.grid_input(name, "the glacier grid (ice_firn)")
    zones_path = control.subbasin_grid()
    rca = control.relative_cell_areas(where)
    zones = grid_values(*os.path.split(zones_path))
    weights = grid_values(*os.path.split(rca)) if rca else None
    share = [[min(max(v, 0.0), 1.0) if v is not None else 0.0 for v in row]
             for row in grid_values(*os.path.split(path))]
    out = {"g": share}
    if setup["dynamic"]:
        def state_grid(item, what):
            return grid_values(*os.path.split(ended_state(where, item.name.text, item.code.text, control, what,
                                                          end)))

        snow = state_grid(setup["snow"], "the snow storage grid ([snow_model] total storage)")
        on_glacier = state_grid(setup["glacier_snow"], "the snow on glacier grid ([ice_firn] total snow on glacier)")
        firn_path = ended_state(where, setup["firn"].name.text, setup["firn"].code.text, control,
                                "the firn stack ([ice_firn])", end)
        _, firn = read_ascii_stack(firn_path)

        def weighted(values, part):
            return [[(part(share[r][c]) * values[r][c] if values[r][c] is not None else 0.0)
                     for c in range(len(row))] for r, row in enumerate(share)]

        firn_total = [[cell[0] if cell[0] > -9999 else None for cell in row] for row in firn]
        # The deepest firn layer (the last level; with no layers the total), which the
        # yearly update turns into ice.
        deepest = [[cell[-1] if cell[-1] > -9999 else None for cell in row] for row in firn]
        out["deepest"] = zone_means(weighted(deepest, lambda g: g), zones_path, where, rca)
        out["snow"] = zone_means(weighted(snow, lambda g: 1 - g), zones_path, where, rca)
        out["glacier_snow"] = zone_means(weighted(on_glacier, lambda g: g), zones_path, where, rca)
        out["firn"] = zone_means(weighted(firn_total, lambda g: g), zones_path, where, rca)
    # The runoff storages: their water over the glacierised area, times the sum of the
    # shares over the sum of the relative cell areas of the sub-basin.
    codes = sorted({int(z) for row in zones for z in row if z is not None})
    storage = os.path.join(where, control.storage_content_file(codes))
    held_water = runoff_storage_water(need(storage, "the storage content file of the run (glacier runoff storages)"),
                                      setup["k"])
    glacier_sum, area_sum, cell_count = {}, {}, {}
    for r, row in enumerate(zones):
        for c, z in enumerate(row):
            if z is None:
                continue
            w = weights[r][c] if weights and weights[r][c] is not None else 1.0
            glacier_sum[int(z)] = glacier_sum.get(int(z), 0.0) + share[r][c]
            area_sum[int(z)] = area_sum.get(int(z), 0.0) + w
            cell_count[int(z)] = cell_count.get(int(z), 0) + 1
    runoff = {"tot_average": 0.0}
    total_area = sum(area_sum.values())
    for i, z in enumerate(codes, start=1):
        # A sub-basin whose last glacier vanished holds what its storages still drain over
        # its whole area.
        over = glacier_sum.get(z, 0.0) or cell_count.get(z, 0)
        water = held_water.get(i, 0.0) * over
        runoff[str(z)] = water / area_sum[z] if area_sum.get(z) else 0.0
        runoff["tot_average"] += water / total_area if total_area else 0.0
    out["runoff"] = runoff
    return out


setups = [glacier_setup(c) for c in controls]
if any(setups) and not all(setups):
    fail(f"{controls[0 if setups[1] else 1].path} has no glaciers, {controls[1 if setups[1] else 0].path} has: the "
         "two runs must be of one basin")
glaciers = None
if setups[1]:
    glaciers = [glacier_stores(f, c, g, h) for f, c, g, h in zip((before, folder), controls, setups, ends)]
    for f, c, n, g, h, run in zip((before, folder), controls, names, setups, glaciers, held):
        n["ice_melt"] = statistic_name(g["ice_melt"], c, "the ice melt ([ice_firn])")
        n["firn_melt"] = statistic_name(g["firn_melt"], c, "the firn melt ([ice_firn])")
        if not n["ice_melt"] or not (g["dynamic"] or n["firn_melt"]):
            fail(f"{c.path}: the run writes no statistics of the glaciers' ice and firn melt ([ice_firn]); the "
                 "balance takes the melt of the glaciers' ice from them")
        # The soil and its ponds stand for the ice-free share of a cell.
        zones_path, rca = c.subbasin_grid(), c.relative_cell_areas(f)
        soil = soil_water_grid(f, n["theta"], n["hgeo"])
        free = [[(1 - h["g"][r][col]) * v if v is not None else None for col, v in enumerate(row)]
                for r, row in enumerate(soil)]
        # A state written right after a yearly update weighs the soil by the new shares,
        # and the next step's sb_2_immo.stat counts the water that moved: the soil's store
        # is the one that statistic has counted up to the state.
        pending = soil_water_pending(f, c, h["g"]) if n["immo"] and g["dynamic"] else None
        run["pending"] = None
        if pending:
            free = [[v - pending[r][col] if v is not None else None for col, v in enumerate(row)]
                    for r, row in enumerate(free)]
            run["pending"] = zone_means([[p if soil[r][col] is not None else None for col, p in enumerate(row)]
                                         for r, row in enumerate(pending)], zones_path, f, rca)
        run["soil"] = zone_means(free, zones_path, f, rca)
        if run["pond"] is not None:
            ponds = grid_values(f, n["pond"])
            run["pond"] = zone_means([[(1 - h["g"][r][col]) * v if v is not None else None
                                       for col, v in enumerate(row)] for r, row in enumerate(ponds)],
                                     zones_path, f, rca)


def runoff_storages(where, control):
    """Water in the linear storages of direct runoff and interflow at the end of the run
    that wrote into where [mm], per sub-basin code (str) and "tot_average"."""
    keys = ("qdsr", "qisr") if routed else ("qd", "qi")
    module = "SurfaceRoutingModel" if routed else "unsatzon_model"
    try:
        step = float(control.values(module)[1][0])
    except (IndexError, ValueError):
        fail(f"{control.path}: [{module}] gives no time step")
    out = {"tot_average": 0.0}
    for which, key in enumerate(keys):
        name = names[0 if where == before else 1][key]
        if not name:
            fail(f"{control.path}: the run writes no {STATISTICS[key][2]}; the balance needs them for the "
                 "sub-basins' linear storages")
        path = need(os.path.join(where, name), "the outflow of the sub-basins' linear storages of direct runoff and "
                    f"interflow ({STATISTICS[key][2]})")
        columns, _, rows = read(path)
        shares = [float(v) for v in open(path).read().splitlines()[2].split("\t")[4:]]
        codes = [c for c in columns if c != "tot_average"]
        try:
            constants = control.subbasin_table([int(c) for c in codes])
        except ValueError:
            fail(f"{path}: the columns are not sub-basin codes: {' '.join(codes)}")
        for c in codes:
            k = 60 * constants[int(c)][which]
            a = math.exp(-step / k) if k > 0 else 0.0
            water = a / (1 - a) * rows[-1][columns.index(c)] if rows else 0.0
            out[c] = out.get(c, 0.0) + water
            out["tot_average"] += shares[columns.index(c)] * water
    return out


storages = [runoff_storages(f, c) for f, c in zip((before, folder), controls)]


def lake_rows(path):
    """Dates and rows (dicts of the columns) of a lake's result file."""
    lines = [l for l in open(need(path, "the result file of a lake")).read().splitlines() if l.strip()]
    if len(lines) < 3:
        fail(f"{path}: no result file of a lake (three header lines expected)")
    names = lines[0].split("\t")
    out = []
    for n, line in enumerate(lines[3:], start=4):
        w = line.split("\t")
        try:
            values = [float(v) for v in w]
        except ValueError:
            fail(f"{path}, line {n}: a value is not a number")
        if len(values) < len(names):
            fail(f"{path}, line {n}: {len(values)} values, the header names {len(names)}")
        out.append((tuple(int(v) for v in values[:4]), dict(zip(names, values))))
    return out


def in_output(where, name):
    """A file a run wrote under name into the output folder where: a relative name (with
    its folders) below it, as the run puts its output folder in front."""
    name = os.path.expanduser(name)
    return name if os.path.isabs(name) else os.path.join(where, name)


def lake_terms():
    """With lakes, per sub-basin code (str) and "tot_average" [mm]: "move", river routing's
    net move onto the lakes in the period (Qin - Qout - Irrig - Abstr of their result
    files); "own", the lakes' water lost to the ground in it (-QGW: their overflow and the
    seepage that the soil's runoff returns); "store" per run, the lakes' volume of its
    storage content file less their cells' ponds in pond.asc. None without lakes. Each
    run's terms come from its own files: its control file's lake grid, result files,
    storage content file and relative cell areas, in its own folder."""
    codes = [int(n) for n in read(stat_path("precipitation"))[0] if n != "tot_average"]

    def geometry(where, control):
        """The lakes of a run: their result files, cells with weights, and a function that
        spreads m3 per lake over its cells as means per sub-basin; None without lakes."""
        lake_grid = control.standard_grid("lake_codes")
        if not lake_grid or not control.switched_on("lake_model"):
            return None
        lake_codes = grid_values(*os.path.split(control.grid_input(lake_grid, "the lake grid (lake_codes)")))
        zones_path = control.subbasin_grid()
        text = " ".join(control.section("routing_model") or [])
        files = {int(n): f for n, f in re.findall(r"(?<![A-Za-z0-9_])SP\s*(\d+)\b[^=]*?\bfile\s*=\s*(\S+)", text)}
        if not files:
            return None
        rca = control.relative_cell_areas(where)
        weights = grid_values(*os.path.split(rca)) if rca else None
        cell_m2 = None
        for line in open(zones_path).read().splitlines()[:6]:
            w = line.split()
            if len(w) == 2 and w[0].lower() == "cellsize":
                cell_m2 = float(w[1]) ** 2
        if not cell_m2:
            fail(f"{zones_path}: the header gives no cell size")
        # The cells of each lake and the sum of their weights (relative cell areas).
        cells = {}
        for r, row in enumerate(lake_codes):
            for c, v in enumerate(row):
                if v is not None and int(v) in files:
                    w = weights[r][c] if weights and weights[r][c] is not None else 1.0
                    cells.setdefault(int(v), []).append((r, c, w))

        def spread(m3_of, pond_name=None):
            """Means per sub-basin [mm] of each lake's m3 spread over its cells (less the
            cells' ponds of the run's pond grid)."""
            ponds = grid_values(where, pond_name) if pond_name else None
            grid = [[0.0] * len(row) for row in lake_codes]
            for n, at in cells.items():
                total_w = sum(w for _, _, w in at)
                for r, c, _ in at:
                    grid[r][c] = m3_of.get(n, 0.0) * 1000 / cell_m2 / total_w
                    if ponds and ponds[r][c] is not None:
                        grid[r][c] -= ponds[r][c]
            return zone_means(grid, zones_path, where, rca)

        return {"files": files, "cells": cells, "spread": spread}

    runs = [geometry(f, c) for f, c in zip((before, folder), controls)]
    if runs[1] is None:
        return None
    if runs[0] is None:
        fail(f"{controls[1].path} has lakes, {controls[0].path} has none: the two runs must be of one basin")
    move, own = {}, {}
    for n, name in runs[1]["files"].items():
        if n not in runs[1]["cells"]:
            continue
        rows = [w for d, w in lake_rows(in_output(folder, name)) if d > start]
        move[n] = sum(w["Qin[m3]"] - w["Qout[m3]"] - w["Irrig[m3]"] - w["Abstr[m3]"] for w in rows)
        own[n] = -sum(w["QGW[m3]"] for w in rows)
    store = []
    for f, c, n, run in zip((before, folder), controls, names, runs):
        storage = need(in_output(f, c.storage_content_file(codes)),
                       "the storage content file of the run (the lakes' volume after the last routing step)")
        volumes = {int(name.split()[-1]): m3 for _, name, m3, kind in routing_held(storage, c)[0] if kind == "lake"}
        store.append(run["spread"](volumes, n["pond"] or "pond.asc"))
    return {"move": runs[1]["spread"](move), "own": runs[1]["spread"](own), "store": store}


lakes = lake_terms()


# Snow methods with wind deposition: a cell's snow is multiplied by 1 + its
# "deposition_index", which adds water to the basin.
DEPOSITION_METHODS = (7, 9, 10, 11, 13, 14)


def value_line(control, section, index):
    """The line (from 1) of the control file that holds value line index of a section
    (0: its first), None when there is none."""
    raw = open(control.path, encoding="latin-1").read().splitlines()
    head = next((n for n, line in enumerate(raw) if line.split("#")[0].strip() == f"[{section}]"), None)
    if head is None:
        return None
    k = 0
    for n in range(head + 1, len(raw)):
        text = raw[n].split("#")[0]
        if not text.strip() or ("$set" in text and text.startswith("$")):
            continue
        if k == index:
            return n + 1
        k += 1
    return None


def whole_number(control, section, index, what):
    """The first word of value line index of a section as a whole number, as the program
    reads it; ends the tool naming the file, the line and the text otherwise."""
    text = control.item(section, index, what)[0]
    if not re.fullmatch(r"[+-]?[0-9]+", text):
        line = value_line(control, section, index)
        fail(f"{control.path}{'' if line is None else f', line {line}'}: [{section}]: {what} is {text!r}, not a "
             "whole number")
    return int(text)


# The grids of what the snow model split into rain and snow and of the canopy's throughfall
# (with interception before snow the snow model's water input), as the run's sums: their
# line in the control file and what they are.
DEPOSITION_GRIDS = (("rain", "snow_model", 16, "the rain grid"), ("snow", "snow_model", 19, "the snow grid"),
                    ("throughfall", "interception_model", 3, "the throughfall grid"))


def deposition_grids():
    """Per sub-basin (and "tot_average") the water wind deposition added over the period
    from the run's sums of the rain, snow and throughfall grids (writecode with tens digit
    1, "<name>.sum"): cell by cell rain + snow - throughfall. With glaciers and
    interception before snow the statistics cannot form it: the snow model splits the
    throughfall on every cell, a cell under ice whole, while deposition adds snow on the
    cells without glacier only (glacier methods other than 13). Returns (means, None), or
    (None, the grid lines to change) when the run does not write the sums. A second run
    that starts with the first has its sums less the first run's."""
    c = controls[1]
    files, missing = {}, []
    for key, section, line, what in DEPOSITION_GRIDS:
        name = c.item(section, line, what)[0]
        code = whole_number(c, section, line + 1, f"the writecode of {what}")
        if code < 0 or (code // 10) % 10 != 1:
            missing.append(f"{name} ([{section}], writecode {code})")
        files[key] = (name.rpartition(".")[0] or name) + ".sum"
    if missing:
        return None, missing
    first = read(stat_path("precipitation"))[1][0]
    same_start = first <= start
    if same_start and first != read(stat_path("precipitation", before))[1][0]:
        shown = "-".join(f"{v:02d}" for v in first[:3]) + f" {first[3]}h"
        fail(f"{folder} starts ({shown}) inside the run in {before} but not with it: the sums of its rain, snow and "
             "throughfall grids cannot be cut at the period's start; give a run over the period that starts where "
             f"{before} ended, or one that starts with it")

    def sums(where, required=True):
        out = {}
        for key, name in files.items():
            path = os.path.join(where, name)
            if not os.path.exists(path) and not required:
                return None
            out[key] = grid_values(*os.path.split(need(path, f"the run's sum of the {key} grid")))
        return out

    period, earlier = sums(folder), sums(before) if same_start else None
    rows = []
    for r, row in enumerate(period["rain"]):
        out = []
        for k in range(len(row)):
            cell = [period[key][r][k] for key in ("rain", "snow", "throughfall")]
            if earlier:
                cell = [v if v is None or w is None else v - w
                        for v, w in zip(cell, (earlier[key][r][k] for key in ("rain", "snow", "throughfall")))]
            out.append(None if any(v is None for v in cell) else cell[0] + cell[1] - cell[2])
        rows.append(out)
    return zone_means(rows, c.subbasin_grid(), folder=folder, rca=c.relative_cell_areas(folder)), None


def wind_deposition(zone, total, change):
    """The water wind deposition added over the period [mm] (None without a deposition
    method): what the snow model split into snow and rain (p_snow and p_rain, a cell's
    ice-free pack counted whole) less its water input counted the same way. With
    interception after snow (or without it) that input is the precipitation with the
    irrigation, which the irrigation adds to it (both kinds); with interception before
    snow it is the throughfall. The throughfall statistics leave out the glacierised share
    of a cell, whose pack the snow model still splits: with glaciers the throughfall is
    taken as the canopy's balance instead, the precipitation with the irrigation less the
    interception's evaporation and storage change (exact where a cell is wholly under ice
    or free of it). total, change: the period's sum and change of a statistic by its
    key."""
    control = controls[1]
    if not control.switched_on("snow_model"):
        return None
    method = whole_number(control, "snow_model", 2, "the snow method")
    if method not in DEPOSITION_METHODS:
        return None
    first = control.switched_on("interception_model") and \
        whole_number(control, "interception_model", 2, "the interception method") > 10
    irrigated = control.switched_on("irrigation")
    if first and not glaciers:
        needed = ["throughfall"]
    else:
        needed = ["precipitation"] + (["irrigation_river", "irrigation_groundwater"] if irrigated else []) \
            + (["ei", "si"] if first else [])
    for key in ["p_snow", "p_rain"] + needed:
        if not names[1][key] or not os.path.exists(stat_path(key)):
            fail(f"snow method {method} of {control.path} adds the snow wind deposits to the basin's water; the "
                 f"balance takes it from {STATISTICS[key][2] if key in STATISTICS else key}, which the run did "
                 "not write")
    if first and glaciers and setups[1]["method"] != 13 and deposited_from_grids[0] is not None:
        return deposited_from_grids[0].get(zone or "tot_average", 0.0)
    if first and not glaciers:
        source = total("throughfall")
    else:
        source = sum(total(key) for key in needed if key not in ("ei", "si"))
        if first:
            source -= total("ei") + change("si")
    return total("p_snow") + total("p_rain") - source


deposited_from_grids = (None, None)
if glaciers and controls[1].switched_on("snow_model") and controls[1].switched_on("interception_model") and \
        whole_number(controls[1], "snow_model", 2, "the snow method") in DEPOSITION_METHODS and \
        whole_number(controls[1], "interception_model", 2, "the interception method") > 10 and \
        setups[1]["method"] != 13:
    deposited_from_grids = deposition_grids()


def glacier_updates():
    """The dates of the period's steps that end with the yearly glacier update (the last
    step of the evaluation day of [ice_firn]; dynamic glaciers only)."""
    if not (glaciers and setups[1]["dynamic"]):
        return []
    day, month = setups[1]["evaluation"]
    return [d for d in read(stat_path("precipitation"))[1] if d > start and (d[2], d[1]) == (day, month)
            and d[3] == 24]


updates = glacier_updates()


# River infiltration: with line 4 of [unsatzon_model] at 2 or more the river's water
# infiltrates into the soil (gwin.stat, GWIN), water the soil takes from the river.
# (with groundwater flow on only: without it, or in response-unit mode, which switches it
# off, the soil exchanges no water with the river).
river_infiltration = controls[1].switched_on("unsatzon_model") and controls[1].switched_on("groundwater_flow") \
    and not controls[1].switched_on("SpinUp") \
    and whole_number(controls[1], "unsatzon_model", 3, "the surface water interaction") >= 2
if river_infiltration and not (names[1]["gwin"] and os.path.exists(stat_path("gwin"))):
    fail(f"line 4 of [unsatzon_model] of {controls[1].path} lets the river infiltrate into the soil: the balance takes "
         f"that water from {STATISTICS['gwin'][2]}, which the run did not write (a statcode other than 0)")


def balance(zone):
    """The balance terms of a sub-basin (zone code) or, for None, of the basin [mm]."""
    key = zone or "tot_average"

    def total(name):
        s = series(name, zone)
        return None if s is None else sum(v for d, v in zip(*s) if d > start)

    def change(name):
        """Last value of the run minus the first run's last value, of a statistic."""
        a, b = series(name, zone, before), series(name, zone)
        return b[1][-1] - a[1][-1] if a and b else 0.0

    def state_change(store):
        a, b = held[0][store], held[1][store]
        return b[key] - a[key] if a and b else 0.0

    steps = sum(1 for d in series("precipitation")[0] if d > start)
    river, pumped = total("irrigation_river"), total("irrigation_groundwater")
    # Irrigation: river water enters the soil from outside the soil's balance; groundwater
    # irrigation is pumped from the sub-basin's own saturated zone (or its aquifer) and
    # given up by its baseflow, so it only moves water within the balance.
    boundary, aquifers = total("gw_boundary"), total("gw_storage")
    b = {"steps": steps, "P": total("precipitation"), "ET": total("etr"),
         "Q": total("qgsr" if routed else "qg"), "I": river or 0.0, "G": pumped or 0.0,
         "irrigation": river is not None, "pond": held[1]["pond"] is not None,
         "dS": state_change("soil"), "dPond": state_change("pond"), "dSnow": change("snow_storage"),
         "dCanopy": change("si"), "dSurface": state_change("surface"),
         "dRunoff": storages[1][key] - storages[0][key], "aquifers": aquifers is not None or boundary is not None,
         "boundary": boundary or 0.0, "dAquifers": aquifers or 0.0}
    # Lakes: their volume after routing for their cells' ponds, and routing's net move onto them.
    b["move"] = lakes["move"].get(key, 0.0) if lakes else 0.0
    b["own"] = lakes["own"].get(key, 0.0) if lakes else 0.0
    if lakes:
        b["dPond"] += lakes["store"][1].get(key, 0.0) - lakes["store"][0].get(key, 0.0)
    # Soil water a glacier's change of area freed (or covered): the soil column stands
    # for the ice-free share of a cell, so the share's change adds or takes its water.
    freed = total("immo")
    b["glaciers"] = freed is not None
    b["G_soil"] = freed or 0.0
    # The glaciers' own stores and the melt of their ice.
    b["ice"] = b["dGlacier"] = b["dGlacierRunoff"] = b["to_ice"] = 0.0
    if glaciers:
        b["ice"] = total("ice_melt") + (0.0 if setups[1]["dynamic"] else total("firn_melt"))
        b["dGlacierRunoff"] = glaciers[1]["runoff"][key] - glaciers[0]["runoff"][key]
        if setups[1]["dynamic"]:
            # The snow state grids' ice-free share stands for the snow statistics, which
            # count a cell's ice-free snow whole.
            b["dSnow"] = glaciers[1]["snow"][key] - glaciers[0]["snow"][key]
            b["dGlacier"] = sum(glaciers[1][k][key] - glaciers[0][k][key] for k in ("glacier_snow", "firn"))
            # One yearly update in the period turns the deepest firn layer into ice: the
            # layer of the state at the period's start, as long as the firn melt before the
            # update left it (melt takes the top layers first).
            if len(updates) == 1:
                b["to_ice"] = glaciers[0]["deepest"][key]
    deposited = wind_deposition(zone, total, change)
    b["deposition"] = deposited is not None
    b["W"] = deposited or 0.0
    # The river's water that infiltrates into the soil (line 4 of [unsatzon_model] at 2 or
    # more) enters the soil from outside its balance; what exfiltrates into the river is
    # baseflow, in the runoff.
    infiltrated = total("gwin") if river_infiltration else None
    b["river"] = river_infiltration
    b["R"] = infiltrated or 0.0
    b["rest"] = (b["P"] + b["W"] + b["G_soil"] + b["ice"] + b["I"] + b["R"] + b["boundary"] + b["move"] - b["ET"]
                 - b["Q"]
                 - b["dS"] - b["dPond"] - b["dSnow"] - b["dCanopy"] - b["dSurface"] - b["dRunoff"] - b["dAquifers"]
                 - b["dGlacier"] - b["dGlacierRunoff"] - b["to_ice"])
    return b


b = balance(None)
dates = read(stat_path("precipitation"))[1]
hours = None
if len(dates) > 1:
    hours = (datetime.datetime(*dates[1][:3]) - datetime.datetime(*dates[0][:3])).total_seconds() / 3600 \
        + dates[1][3] - dates[0][3]
period = f"{b['steps']} days" if hours == 24 else f"{b['steps']} steps" + (f" of {hours:g} h" if hours else "")
print(f"basin water balance over {period} [mm]")
print(f"  precipitation                 P  {b['P']:10.2f}")
if b["deposition"]:
    print(f"  wind deposition               W  {b['W']:10.2f}   (p_snow + p_rain less the snow's water input)")
    if deposited_from_grids[0] is not None:
        print("  (W from the run's sums of the rain, snow and throughfall grids: rain + snow - throughfall cell by "
              "cell)")
    elif deposited_from_grids[1]:
        print("  (with glaciers and interception before snow the statistics cannot form W exactly: on glacierised "
              "cells it takes the canopy's balance; the remainder holds the glacierised share g times the canopy's "
              "evaporation and storage change. Give " + ", ".join(deposited_from_grids[1])
              + " writecode 10 (the sum over the run) to form W cell by cell)")
    elif glaciers and any(0 < g < 1 for row in glaciers[1]["g"] for g in row) and \
            controls[1].switched_on("interception_model") and \
            whole_number(controls[1], "interception_model", 2, "the interception method") > 10:
        print("  (on partly glacierised cells W takes the canopy's evaporation and storage change over the ice-free "
              "share only: the remainder holds the glacierised share g times them)")
if b["glaciers"]:
    print(f"  soil water glaciers freed        {b['G_soil']:10.2f}   (sb_2_immo: the ice-free share of cells changed)")
for run, when in zip(held, ("start", "end")):
    if run.get("pending") and abs(run["pending"]["tot_average"]) >= 0.005:
        print(f"  (the state at the period's {when} follows a yearly glacier update: it weighs the soil by the new "
              f"shares, {run['pending']['tot_average']:.2f} mm of which sb_2_immo.stat counts in the step after it; "
              "the change of soil water takes the soil as that statistic counted it)")
if glaciers:
    print(f"  melt of the glaciers' ice        {b['ice']:10.2f}   (the ice melt statistics"
          + (")" if setups[1]["dynamic"] else " and the firn melt statistics)"))
if b["aquifers"]:
    print(f"  groundwater from outside         {b['boundary']:10.2f}   (gw_boundary.stat: fixed heads and fluxes)")
if b["river"]:
    print(f"  river infiltration into soil  R  {b['R']:10.2f}   (GWIN: the river's water the soil took)")
if b["irrigation"]:
    print(f"  irrigation from the river     I  {b['I']:10.2f}")
    print(f"  (irrigation from groundwater     {b['G']:10.2f}, pumped from the sub-basins' groundwater)")
print(f"  evapotranspiration            ET {b['ET']:10.2f}")
if lakes:
    print(f"  routing's net move onto lakes    {b['move']:10.2f}   (Qin - Qout - Irrig - Abstr of the lakes' result "
          "files)")
print(f"  total runoff                  Qg {b['Q']:10.2f}" + ("   (QGSR of surface routing)" if routed else ""))
if lakes:
    print(f"  (of it the lakes' own water      {b['own']:10.2f}, lost to the ground (-QGW) and returned by the "
          "river)")
print(f"  change of soil water             {b['dS']:10.2f}")
print(f"  change of ponded water           {b['dPond']:10.2f}" + ("" if b["pond"] else "   (ponding off)")
      + ("   (lake cells: the lakes' volume after routing)" if lakes else ""))
print(f"  change of snow cover             {b['dSnow']:10.2f}"
      + ("   (ice-free shares: the snow state grids)" if glaciers and setups[1]["dynamic"] else ""))
if glaciers and setups[1]["dynamic"]:
    print(f"  change of snow and firn on ice   {b['dGlacier']:10.2f}   (glacierised shares: snow-on-glacier grid, "
          "firn stack)")
if len(updates) == 1:
    y, m, d = updates[0][:3]
    print(f"  firn turned into ice             {b['to_ice']:10.2f}   (update at the end of {y}-{m:02d}-{d:02d}: the "
          "deepest layer of the firn stack at the period's start)")
if glaciers:
    print(f"  change of glacier runoff stores  {b['dGlacierRunoff']:10.2f}   (ice, firn and snow storages of "
          "[snow_model] in the storage content file)")
print(f"  change of interception storage   {b['dCanopy']:10.2f}")
# Without the grid of the standing water at both ends the change cannot be formed: it is
# named, with what to write, and stays in the remainder.
unformed_surface = [f for f, h in zip((before, folder), held) if h["surface"] is None] if routed else []
if routed and not unformed_surface:
    print(f"  change of water on the surface   {b['dSurface']:10.2f}")
elif routed:
    listed = [n["surface"] for n in names if n["surface"]]
    line = f"{listed[0]} SurfStorSiltingUp ... ; writecode = 3" if listed else "<file> SurfStorSiltingUp ... ; " \
        "writecode = 3"
    print("  change of water on the surface   not formed: " + " and ".join(unformed_surface)
          + f" hold{'s' if len(unformed_surface) == 1 else ''} no grid of the water standing on the surface at the "
          "run's end; give the standard grid SurfStorSiltingUp writecode 3 in [standard_grids] of the control "
          f"file (\"{line}\") to form it. The remainder holds the change")
print(f"  change of the runoff storages    {b['dRunoff']:10.2f}   (linear storages of direct runoff and "
      "interflow)")
if b["aquifers"]:
    print(f"  change of the aquifers           {b['dAquifers']:10.2f}   (gw_storage.stat)")
elif any(c.switched_on("groundwater_flow") for c in controls):
    print("  (groundwater flow is on without gw_storage.stat and gw_boundary.stat, storageStatistics and "
          "boundaryStatistics of [groundwater_tuning]: the remainder holds the aquifers' change)")
print(f"  remainder (flow-time zones)      {b['rest']:10.2f}"
      + ("   (and the change of water on the surface, not formed)" if unformed_surface else ""))
if len(updates) == 1:
    print("  (the firn turned into ice is exact as long as the firn melt of the period up to the update left the "
          "deepest layer, melt taking the layers from the top; melt that reached it is counted twice, as melt and "
          "as ice)")
elif len(updates) > 1:
    print(f"  ({len(updates)} yearly glacier updates lie in the period: the remainder holds the firn they turned into "
          "ice, which the tool counts only for a period with one update; split the period between them)")
zones = [n for n in read(stat_path("precipitation"))[0] if n != "tot_average"]
print("  per sub-basin [mm]: sub-basin, irrigation from groundwater, from the river, "
      + ("river infiltration into the soil, " if b["river"] else "") + "change of the runoff storages, "
      + ("routing's net move onto lakes, " if lakes else "") + "remainder (flow-time zones)")
for z in zones:
    s = balance(z)
    print(f"    {z:>4} {s['G']:10.2f} {s['I']:10.2f} " + (f"{s['R']:10.2f} " if b["river"] else "")
          + f"{s['dRunoff']:10.2f} " + (f"{s['move']:10.2f} " if lakes else "") + f"{s['rest']:10.2f}")
# Water that crosses the sub-basins' borders stays in their remainders.
crossing = [what for what, on in (("surface routing follows the terrain (surface_routing_balance.py shows how much "
                                   "ran to other sub-basins)", routed),
                                  ("groundwater flow moves water between the cells of different sub-basins",
                                   controls[1].switched_on("groundwater_flow")),
                                  ("a lake's volume is spread over its cells, which may lie in several sub-basins",
                                   bool(lakes))) if on]
if crossing:
    print("  (the sub-basins' remainders hold the water that crossed their borders: " + "; ".join(crossing)
          + ". Weighted by the sub-basins' areas these cancel: the basin's remainder is the balance that closes)")
