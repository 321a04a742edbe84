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
qisr.stat in place of qg.stat, qd.stat and qi.stat) and the state files. The sub-basins are those of the zone grid the run
read, found from the run's control file: the one given, else the control file in the
folder or in the folder above it whose output folder it is (see run_files.py). The
period is the second run's steps after the first run's last step (the second may start
with the first or right after it).
"""
import datetime
import math
import os

import re

from routing_storage import held as routing_held
from run_files import arguments, fail, need, run_control
from state_stores import grid_values, stores, written, zone_means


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


(before, folder), given = arguments(__doc__, 2, 2, ("--control",))
for f in (before, folder):
    if not os.path.isdir(f):
        need(f, "the folder of a run's outputs")
    for name in ("precipitation.stat", "etr.stat"):
        need(os.path.join(f, name), "a daily statistics file of the run (the tool reads the example's names)")
    for name in ("theta.stk", "hgeo.stk"):
        if not os.path.exists(written(f, name)):
            need(os.path.join(f, name), "the soil's state at the end of the run (writecode 3 in [unsatzon_model])")
if not os.path.exists(os.path.join(folder, "qgsr.stat")):
    need(os.path.join(folder, "qg.stat"), "the runoff statistics of the run (qgsr.stat with surface routing on)")


def series(name, zone=None, where=None):
    """Dates and the values of a sub-basin or of the basin, or None without the file."""
    path = os.path.join(where or folder, name)
    if not os.path.exists(path):
        return None
    names, dates, rows = read(path)
    return dates, column(rows, names, zone)


# The period starts after the last step of the first run.
start = read(os.path.join(before, "precipitation.stat"))[1][-1]
# With surface routing on, the runoff is what it forms (QGSR) and water stands on the
# surface between the cells.
routed = os.path.exists(os.path.join(folder, "qgsr.stat"))
controls = [run_control(f, given["--control"]) for f in (before, folder)]
held = [stores(f, c.subbasin_grid(), surface="surfstor.asc" if routed else None, rca=c.relative_cell_areas(f))
        for f, c in zip((before, folder), controls)]


def runoff_storages(where, control):
    """Water in the linear storages of direct runoff and interflow at the end of the run
    that wrote into where [mm], per sub-basin code (str) and "tot_average"."""
    names = ("qdsr.stat", "qisr.stat") if routed else ("qd.stat", "qi.stat")
    module = "SurfaceRoutingModel" if routed else "unsatzon_model"
    try:
        step = float(control.values(module)[1][0])
    except (IndexError, ValueError):
        fail(f"{control.path}: [{module}] gives no time step")
    out = {"tot_average": 0.0}
    for which, name in enumerate(names):
        path = need(os.path.join(where, name), "the outflow of the sub-basins' linear storages of direct runoff and "
                    "interflow (the tool reads the example's names)")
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

    def spread(m3_of, minus_ponds=None):
        """Means per sub-basin [mm] of each lake's m3 spread over its cells (less the cells'
        ponds of the folder's pond.asc)."""
        ponds = grid_values(minus_ponds, "pond.asc") if minus_ponds else None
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
    codes = [int(n) for n in read(os.path.join(folder, "precipitation.stat"))[0] if n != "tot_average"]
    for f, c in zip((before, folder), controls):
        storage = need(os.path.join(f, os.path.basename(c.storage_content_file(codes))),
                       "the storage content file of the run (the lakes' volume after the last routing step)")
        volumes = {int(name.split()[-1]): m3 for _, name, m3, kind in routing_held(storage, c)[0] if kind == "lake"}
        store.append(spread(volumes, f))
    return {"move": spread(move), "own": spread(own), "store": store}


lakes = lake_terms()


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

    steps = sum(1 for d in series("precipitation.stat")[0] if d > start)
    river, pumped = total("irrigation_river.stat"), total("irrigation_groundwater.stat")
    # Irrigation: river water enters the soil from outside the soil's balance; groundwater
    # irrigation is pumped from the sub-basin's own saturated zone (or its aquifer) and
    # given up by its baseflow, so it only moves water within the balance.
    boundary, aquifers = total("gw_boundary.stat"), total("gw_storage.stat")
    b = {"steps": steps, "P": total("precipitation.stat"), "ET": total("etr.stat"),
         "Q": total("qgsr.stat" if routed else "qg.stat"), "I": river or 0.0, "G": pumped or 0.0,
         "irrigation": river is not None, "pond": held[1]["pond"] is not None,
         "dS": state_change("soil"), "dPond": state_change("pond"), "dSnow": change("snow_storage.stat"),
         "dCanopy": change("si.stat"), "dSurface": state_change("surface"),
         "dRunoff": storages[1][key] - storages[0][key], "aquifers": aquifers is not None or boundary is not None,
         "boundary": boundary or 0.0, "dAquifers": aquifers or 0.0}
    # Lakes: their volume after routing for their cells' ponds, and routing's net move onto them.
    b["move"] = lakes["move"].get(key, 0.0) if lakes else 0.0
    b["own"] = lakes["own"].get(key, 0.0) if lakes else 0.0
    if lakes:
        b["dPond"] += lakes["store"][1].get(key, 0.0) - lakes["store"][0].get(key, 0.0)
    b["rest"] = (b["P"] + b["I"] + b["boundary"] + b["move"] - b["ET"] - b["Q"] - b["dS"] - b["dPond"] - b["dSnow"]
                 - b["dCanopy"] - b["dSurface"] - b["dRunoff"] - b["dAquifers"])
    return b


b = balance(None)
dates = read(os.path.join(folder, "precipitation.stat"))[1]
hours = None
if len(dates) > 1:
    hours = (datetime.datetime(*dates[1][:3]) - datetime.datetime(*dates[0][:3])).total_seconds() / 3600 \
        + dates[1][3] - dates[0][3]
period = f"{b['steps']} days" if hours == 24 else f"{b['steps']} steps" + (f" of {hours:g} h" if hours else "")
print(f"basin water balance over {period} [mm]")
print(f"  precipitation                 P  {b['P']:10.2f}")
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
names = read(os.path.join(folder, "precipitation.stat"))[0]
zones = [n for n in names if n != "tot_average"]
print("  per sub-basin [mm]: sub-basin, irrigation from groundwater, from the river, change of the runoff storages, "
      + ("routing's net move onto lakes, " if lakes else "") + "remainder (flow-time zones)")
for z in zones:
    s = balance(z)
    print(f"    {z:>4} {s['G']:10.2f} {s['I']:10.2f} {s['dRunoff']:10.2f} "
          + (f"{s['move']:10.2f} " if lakes else "") + f"{s['rest']:10.2f}")
