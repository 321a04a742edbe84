#!/usr/bin/env python3
"""Water balance of the example basin over a period, from what its runs wrote:
precipitation, all evapotranspiration (interception, snow, soil and plants), total
runoff Qg (QGSR when surface routing forms it), and the change of the soil water,
ponded water, snow cover, interception storage, surface water and the sub-basins'
linear storages of direct runoff and interflow between the period's start and end;
with groundwater flow on, the water its fixed heads and fluxes exchanged with outside
(gw_boundary.stat) and the change of the aquifers (gw_storage.stat). What is left over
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
p_rain.stat) less its water input (throughfall.stat with interception before snow, else
precipitation.stat).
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
gw_boundary.stat, gw_storage.stat; with surface routing on qgsr.stat, qdsr.stat and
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

from routing_storage import held as routing_held
from run_files import arguments, fail, need, run_control
from state_stores import grid_values, state_names, stores, written, zone_means


def read(path):
    """Column names, dates and rows of values of a statistics file."""
    lines = open(path).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    dates = [tuple(int(v) for v in line.split("\t")[:4]) for line in lines[3:] if line.strip()]
    rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
    return names, dates, rows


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
    "throughfall": ("interception_model", 5, "the statistics of throughfall"),
    "p_snow": ("snow_model", 21, "the statistics of snowfall (p_snow)"),
    "p_rain": ("snow_model", 18, "the statistics of rain (p_rain)"),
    "irrigation_groundwater": ("irrigation", 2, "the statistics of irrigation from groundwater"),
    "irrigation_river": ("irrigation", 3, "the statistics of irrigation from the river"),
}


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
controls = [run_control(f, given["--control"]) for f in (before, folder)]
names = [run_names(c) for c in controls]


def stat_path(key, where=None):
    """Where a run wrote a statistics or state file (by its key of run_names), or None
    when the run writes none: in the folder of the run over the period, or of the run
    that ended at its start (where = before)."""
    name = names[0 if where == before else 1][key]
    return os.path.join(where or folder, name) if name else None


for f, c, n in zip((before, folder), controls, names):
    for key, what in (("precipitation", "precipitation ([precipitation])"),
                      ("etr", "real evapotranspiration ([evapotranspiration])")):
        if not n[key]:
            fail(f"{c.path}: the run writes no statistics of {what}; the balance needs them (a statcode other "
                 "than 0)")
        need(os.path.join(f, n[key]), f"the statistics of {what} of the run, as {c.path} names them")
    for key in ("theta", "hgeo"):
        if not os.path.exists(written(f, n[key])):
            need(os.path.join(f, n[key]), f"the soil's state at the end of the run (writecode 3 in [unsatzon_model] "
                 f"of {c.path})")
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
# With surface routing on, the runoff is what it forms (QGSR) and water stands on the
# surface between the cells.
routed = bool(names[1]["qgsr"]) and os.path.exists(stat_path("qgsr"))
held = [stores(f, c.subbasin_grid(), theta=n["theta"], hgeo=n["hgeo"], pond=n["pond"],
               surface=os.path.basename(n["surface"]) if routed and n["surface"] else None,
               rca=c.relative_cell_areas(f))
        for f, c, n in zip((before, folder), controls, names)]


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


def lake_terms():
    """With lakes, per sub-basin code (str) and "tot_average" [mm]: "move", river routing's
    net move onto the lakes in the period (Qin - Qout - Irrig - Abstr of their result
    files); "own", the lakes' water lost to the ground in it (-QGW: their overflow and the
    seepage that the soil's runoff returns); "store" per run, the lakes' volume of its
    storage content file less their cells' ponds in pond.asc. None without lakes."""
    control = controls[1]
    lake_grid = control.standard_grid("lake_codes")
    if not lake_grid or not control.switched_on("lake_model"):
        return None
    lake_codes = grid_values(*os.path.split(control.grid_input(lake_grid, "the lake grid (lake_codes)")))
    zones_path = control.subbasin_grid()
    text = " ".join(control.section("routing_model") or [])
    files = {int(n): f for n, f in re.findall(r"(?<![A-Za-z0-9_])SP\s*(\d+)\b[^=]*?\bfile\s*=\s*(\S+)", text)}
    if not files:
        return None
    rca = control.relative_cell_areas(folder)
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

    def spread(m3_of, minus_ponds=None, pond_name="pond.asc"):
        """Means per sub-basin [mm] of each lake's m3 spread over its cells (less the cells'
        ponds of the folder's pond grid)."""
        ponds = grid_values(minus_ponds, pond_name) if minus_ponds else None
        grid = [[0.0] * len(row) for row in lake_codes]
        for n, where in cells.items():
            total_w = sum(w for _, _, w in where)
            for r, c, _ in where:
                grid[r][c] = m3_of.get(n, 0.0) * 1000 / cell_m2 / total_w
                if ponds and ponds[r][c] is not None:
                    grid[r][c] -= ponds[r][c]
        return zone_means(grid, zones_path, folder, rca)

    move, own = {}, {}
    for n, name in files.items():
        if n not in cells:
            continue
        rows = [w for d, w in lake_rows(os.path.join(folder, os.path.basename(name))) if d > start]
        move[n] = sum(w["Qin[m3]"] - w["Qout[m3]"] - w["Irrig[m3]"] - w["Abstr[m3]"] for w in rows)
        own[n] = -sum(w["QGW[m3]"] for w in rows)
    store = []
    codes = [int(n) for n in read(stat_path("precipitation"))[0] if n != "tot_average"]
    for f, c, n in zip((before, folder), controls, names):
        storage = need(os.path.join(f, os.path.basename(c.storage_content_file(codes))),
                       "the storage content file of the run (the lakes' volume after the last routing step)")
        volumes = {int(name.split()[-1]): m3 for _, name, m3, kind in routing_held(storage, c)[0] if kind == "lake"}
        store.append(spread(volumes, f, n["pond"] or "pond.asc"))
    return {"move": spread(move), "own": spread(own), "store": store}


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


def wind_deposition(zone, total):
    """The water wind deposition added over the period [mm] (None without a deposition
    method): what the snow model split into snow and rain (p_snow and p_rain) less its
    water input, the throughfall when interception runs before snow (method above 10),
    else the precipitation. total: the period's sum of a statistic by its key."""
    control = controls[1]
    if not control.switched_on("snow_model"):
        return None
    method = whole_number(control, "snow_model", 2, "the snow method")
    if method not in DEPOSITION_METHODS:
        return None
    first = control.switched_on("interception_model") and \
        whole_number(control, "interception_model", 2, "the interception method") > 10
    source = "throughfall" if first else "precipitation"
    for key in ("p_snow", "p_rain", source):
        if not names[1][key] or not os.path.exists(stat_path(key)):
            fail(f"snow method {method} of {control.path} adds the snow wind deposits to the basin's water; the "
                 f"balance takes it from {STATISTICS[key][2] if key in STATISTICS else key}, which the run did "
                 "not write")
    return total("p_snow") + total("p_rain") - total(source)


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
    deposited = wind_deposition(zone, total)
    b["deposition"] = deposited is not None
    b["W"] = deposited or 0.0
    b["rest"] = (b["P"] + b["W"] + b["G_soil"] + b["I"] + b["boundary"] + b["move"] - b["ET"] - b["Q"] - b["dS"]
                 - b["dPond"] - b["dSnow"] - b["dCanopy"] - b["dSurface"] - b["dRunoff"] - b["dAquifers"])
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
if b["glaciers"]:
    print(f"  soil water glaciers freed        {b['G_soil']:10.2f}   (sb_2_immo: the ice-free share of cells changed)")
if b["aquifers"]:
    print(f"  groundwater from outside         {b['boundary']:10.2f}   (gw_boundary.stat: fixed heads and fluxes)")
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
print(f"  change of snow cover             {b['dSnow']:10.2f}")
print(f"  change of interception storage   {b['dCanopy']:10.2f}")
if routed:
    print(f"  change of water on the surface   {b['dSurface']:10.2f}")
print(f"  change of the runoff storages    {b['dRunoff']:10.2f}   (linear storages of direct runoff and "
      "interflow)")
if b["aquifers"]:
    print(f"  change of the aquifers           {b['dAquifers']:10.2f}   (gw_storage.stat)")
elif any(c.switched_on("groundwater_flow") for c in controls):
    print("  (groundwater flow is on without gw_storage.stat and gw_boundary.stat, storageStatistics and "
          "boundaryStatistics of [groundwater_tuning]: the remainder holds the aquifers' change)")
print(f"  remainder (flow-time zones)      {b['rest']:10.2f}")
zones = [n for n in read(stat_path("precipitation"))[0] if n != "tot_average"]
print("  per sub-basin [mm]: sub-basin, irrigation from groundwater, from the river, change of the runoff storages, "
      + ("routing's net move onto lakes, " if lakes else "") + "remainder (flow-time zones)")
for z in zones:
    s = balance(z)
    print(f"    {z:>4} {s['G']:10.2f} {s['I']:10.2f} {s['dRunoff']:10.2f} "
          + (f"{s['move']:10.2f} " if lakes else "") + f"{s['rest']:10.2f}")
