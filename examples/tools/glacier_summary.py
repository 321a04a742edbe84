#!/usr/bin/env python3
"""Summary of a glacier run: per sub-basin and year the summer (June to August) ice
melt and the year's glacier runoff (mm over the sub-basin), and after each yearly
glacier update (the evaluation day and month of [ice_firn], 30 September in the
example) every glacier's area counted on the grid of glacierised fractions, with its
volume V = c A^gamma (c and gamma of [ice_firn]), next to the volume change the year's
mass balance gives (balance / 0.85 x area). The balance shown is the change of the
mean balance on the glaciers of the glacier's sub-basin from one evaluation day to the
next (the statistics hold it per sub-basin: glaciers that share a sub-basin share its
balance); from the second year on it is the mean over the cells left, so it explains
the model's volume change (made from the balance of every cell) only approximately.

    glacier_summary.py <output folder of the glacier run> [--control <control file>]

The control file is the one given, else the one in the output folder or in the folder
above it whose output folder (DefaultOutputDirectory) it is (see run_files.py); the
glacier grids at the start are its standard grids GlacierizedCells and GlacierCodes,
those of each evaluation day the grids the run wrote under their names with the date
("<name without extension>_YYYYMMDD.*", writecode 6, at month ends), below the output
folder in the folders the names give ("grids/glacier_cells.asc": <output
folder>/grids/glacier_cells_YYYYMMDD.*). The sub-basins of the glaciers are those of
the standard grid zonegrid_soilmodel (else the zone grid). The statistics are read
under the example's names: glacier_melt_ice.stat, glacier_runoff.stat and
glacier_mass_balance_glacier.stat.
"""
import glob
import os
import re
import sys

from make_restart_controls import State as ControlState, number
from run_files import arguments, fail, need, read_checked_grid, run_control
from stat_file import read_stat as read_stat_file

(folder,), given = arguments(__doc__, 1, 1, ("--control",))
control = run_control(folder, given["--control"])


def glacier_parameters():
    """The evaluation day and month of the yearly update and the volume-area scaling
    factor c and exponent gamma, from [ice_firn] of the control file."""
    cur = ControlState(control.path).t.section("ice_firn")
    if cur is None:
        fail(f"{control.path}: no section [ice_firn]: the tool reads a run with glaciers")
    method, _ = cur.integer("the glacier method")
    if method not in (11, 12, 13):
        fail(f"{control.path}: [ice_firn]: glacier method {method} has no yearly update (11, 12 or 13 have one)")
    for _ in range(14):
        cur.value("the glacier parameters")
    for what in ("the firn melt grid", "the firn melt statistics", "the ice melt grid", "the ice melt statistics",
                 "the glacier melt statistics", "the snow melt on glacier statistics"):
        cur.pair(what)
    cur.value("the switch that reads the glacier grids")
    cur.group(3, "the firn levels, firn base and initial firn")
    day, month = (int(number(t, cur, "the day and month of the mass balance"))
                  for t in cur.group(2, "the day and month of the mass balance"))
    c, gamma = (number(t, cur, "the volume-area scaling") for t in cur.group(2, "the volume-area scaling"))
    return day, month, c, gamma



def read_stat(name):
    path = need(os.path.join(folder, name), "a statistics file of the glacier model (the tool reads the example's "
                "names)")
    names, _, rows = read_stat_file(path)
    return names, [(list(d), v) for d, v in rows]


def read_grid(path):
    head, rows = read_checked_grid(path, "a glacier grid")
    return head["cellsize"], rows


def start_grid(identifier):
    name = control.standard_grid(identifier)
    if not name:
        fail(f"{control.path}: no standard grid {identifier}: the tool reads a run with glaciers")
    return name, control.grid_input(name, f"the glacier grid {identifier} at the start")


names, ice = read_stat("glacier_melt_ice.stat")
_, runoff = read_stat("glacier_runoff.stat")
_, balance = read_stat("glacier_mass_balance_glacier.stat")
basins = [n for n in names if n.isdigit()]
EVAL_DAY, EVAL_MONTH, C, GAMMA = glacier_parameters()

print("sub-basin  year  summer ice melt [mm]  glacier runoff [mm]")
years = sorted({d[0] for d, _ in ice})
# A summer the rows do not cover whole (the run starts after 1 June or ends before
# 31 August, or its file was cut) has no summer melt to show.
first_row, last_row = (tuple(ice[0][0]), tuple(ice[-1][0])) if ice else (None, None)
uncovered = [y for y in years if not (first_row <= (y, 6, 1, 24) and last_row >= (y, 8, 31, 24))]
for k, b in enumerate(basins):
    for y in years:
        summer = sum(v[k] for d, v in ice if d[0] == y and 6 <= d[1] <= 8)
        year = sum(v[k] for d, v in runoff if d[0] == y)
        shown = f"{'n/a':>20}" if y in uncovered else f"{summer:20.1f}"
        print(f"{b:>9}  {y}  {shown}  {year:19.1f}")
if uncovered:
    print(f"(n/a: glacier_melt_ice.stat does not cover June to August of {', '.join(map(str, uncovered))}: its rows "
          f"run from {'-'.join(map(str, first_row[:3]))} {first_row[3]}h to {'-'.join(map(str, last_row[:3]))} "
          f"{last_row[3]}h)")

cells_name, cells_start = start_grid("GlacierizedCells")
codes_name, codes_file = start_grid("GlacierCodes")
_, codes0 = read_grid(codes_file)
glaciers = sorted({int(v) for row in codes0 for v in row if v > 0})
# Each glacier's sub-basin: the zone of its cells (a glacier lies in one sub-basin).
zone_name = control.standard_grid("zonegrid_soilmodel")
zone_file = control.grid_input(zone_name, "the sub-basins of the glaciers (zonegrid_soilmodel)") if zone_name \
    else control.subbasin_grid()
_, zones = read_grid(zone_file)
if len(zones) != len(codes0) or any(len(a) != len(b) for a, b in zip(zones, codes0)):
    fail(f"{zone_file} and {codes_file}: grids of different sizes")
subbasin = {}
for r, row in enumerate(codes0):
    for c, v in enumerate(row):
        if v > 0 and str(int(zones[r][c])) in names:
            subbasin.setdefault(int(v), names.index(str(int(zones[r][c]))))
for g in glaciers:
    if g not in subbasin:
        fail(f"{codes_file}: glacier {g} lies in no sub-basin of the statistics ({zone_file}: "
             f"{', '.join(basins)})")
# Mass balance on the glacier, cumulated since the start: its change from one
# evaluation day to the next is the year's balance.
on_eval_day = {d[0]: v for d, v in balance if d[1] == EVAL_MONTH and d[2] == EVAL_DAY}
print()
print("glacier  date        area [km2]  V = c A^gamma  dV [1e6 m3]  balance [m w.e.]  balance/0.85 x area")
previous, last_balance = {}, [0.0] * len(names)
dates = [("start", cells_start, codes_file)]
# The dated grids lie below the output folder, in the folders the grid names give.
where = {n: os.path.join(folder, os.path.dirname(n)) for n in (cells_name, codes_name)}
stem = {n: os.path.basename(n).rpartition(".")[0] or os.path.basename(n) for n in (cells_name, codes_name)}
pattern = os.path.join(where[cells_name], glob.escape(stem[cells_name]) + f"_*{EVAL_MONTH:02d}{EVAL_DAY:02d}.*")
for path in sorted(glob.glob(pattern)):
    stamp = re.search(r"_(\d{8})\.[^.]*$", os.path.basename(path))
    if not stamp:
        continue
    codes_path = os.path.join(where[codes_name], stem[codes_name] + os.path.basename(path)[len(stem[cells_name]):])
    dates.append((stamp.group(1), path, need(codes_path, "the glacier codes the run wrote on the same day")))
if len(dates) == 1 and on_eval_day:
    fail(f"the run passed the evaluation day {EVAL_DAY}.{EVAL_MONTH}. ({min(on_eval_day)}), but no glacier grid of "
         f"that day was found ({pattern}): write GlacierizedCells and GlacierCodes with writecode 6 (at month ends; "
         "an evaluation day that ends no month writes none)")
for date, cells_path, codes_path in dates:
    cs, cells = read_grid(cells_path)
    _, codes = read_grid(codes_path)
    if len(cells) != len(codes) or any(len(a) != len(b) for a, b in zip(cells, codes)):
        fail(f"{cells_path} and {codes_path}: grids of different sizes")
    year = on_eval_day.get(int(date[:4])) if date != "start" else None
    for g in glaciers:
        area = sum(f for r, row in enumerate(cells) for c, f in enumerate(row)
                   if f > 0 and codes[r][c] == g) * cs * cs / 1e6
        volume = C * area ** GAMMA if area > 0 else 0.0
        if g in previous and year is not None:
            a0, v0 = previous[g]
            k = subbasin[g]
            b = (year[k] - last_balance[k]) / 1000
            print(f"{g:7}  {date}  {area:10.4f}  {volume:13.4f}  {volume - v0:11.4f}  {b:16.2f}  "
                  f"{b / 0.85 * a0:19.4f}")
        else:
            print(f"{g:7}  {date:8}  {area:10.4f}  {volume:13.4f}")
        previous[g] = (area, volume)
    if year is not None:
        last_balance = year
if not on_eval_day:
    print(f"(the run holds no evaluation day {EVAL_DAY}.{EVAL_MONTH}. of [ice_firn]: no yearly update to show)")
shared = sorted({k for k in subbasin.values() if list(subbasin.values()).count(k) > 1})
if shared:
    print("(glaciers in one sub-basin show its mean balance on the glaciers: "
          + ", ".join(f"sub-basin {names[k]}" for k in shared) + ")")
