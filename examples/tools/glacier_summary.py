#!/usr/bin/env python3
"""Summary of the example's glacier run: per sub-basin and year the summer (June to
August) ice melt and the year's glacier runoff (mm over the sub-basin), and after
each 30 September every glacier's area counted on the grid of glacierised
fractions, with its volume V = c A^gamma, next to the volume change the year's mass
balance gives (balance / 0.85 x area). The balance shown is the change of the
glacier's mean balance from one 30 September to the next; from the second year on
it is the mean over the cells left, so it explains the model's volume change (made
from the balance of every cell) only approximately.

    glacier_summary.py <output folder of the glacier run> [--control <control file>]

The control file is the one given, else the one in the output folder or in the folder
above it whose output folder (DefaultOutputDirectory) it is (see run_files.py); the
glacier grids at the start are its standard grids GlacierizedCells and GlacierCodes,
those of each 30 September the grids the run wrote under their names with the date
("<name without extension>_YYYYMMDD.*", writecode 6). The statistics are read under
the example's names: glacier_melt_ice.stat, glacier_runoff.stat and
glacier_mass_balance_glacier.stat.
"""
import glob
import os
import re
import sys

from run_files import arguments, fail, need, read_checked_grid, run_control
from stat_file import read_stat as read_stat_file

C, GAMMA = 28.5, 1.375
(folder,), given = arguments(__doc__, 1, 1, ("--control",))
control = run_control(folder, given["--control"])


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

print("sub-basin  year  summer ice melt [mm]  glacier runoff [mm]")
years = sorted({d[0] for d, _ in ice})
for k, b in enumerate(basins):
    for y in years:
        summer = sum(v[k] for d, v in ice if d[0] == y and 6 <= d[1] <= 8)
        year = sum(v[k] for d, v in runoff if d[0] == y)
        print(f"{b:>9}  {y}  {summer:20.1f}  {year:19.1f}")

cells_name, cells_start = start_grid("GlacierizedCells")
codes_name, codes_file = start_grid("GlacierCodes")
_, codes0 = read_grid(codes_file)
glaciers = sorted({int(v) for row in codes0 for v in row if v > 0})
if balance and glaciers and glaciers[-1] > len(balance[0][1]):
    fail(f"{os.path.join(folder, 'glacier_mass_balance_glacier.stat')}: {len(balance[0][1])} columns, fewer than "
         f"the glacier codes of {codes_file} (up to {glaciers[-1]}): the tool reads the example's glacier run")
# Mass balance on the glacier, cumulated since the start: its change from one
# 30 September to the next is the year's balance.
on_eval_day = {d[0]: v for d, v in balance if d[1] == 9 and d[2] == 30}
print()
print("glacier  date        area [km2]  V = c A^gamma  dV [1e6 m3]  balance [m w.e.]  balance/0.85 x area")
previous, last_balance = {}, [0.0] * len(basins)
dates = [("start", cells_start, codes_file)]
stem = {n: os.path.basename(n).rpartition(".")[0] or os.path.basename(n) for n in (cells_name, codes_name)}
for path in sorted(glob.glob(os.path.join(folder, glob.escape(stem[cells_name]) + "_*0930.*"))):
    stamp = re.search(r"_(\d{8})\.[^.]*$", os.path.basename(path))
    if not stamp:
        continue
    codes_path = os.path.join(folder, stem[codes_name] + os.path.basename(path)[len(stem[cells_name]):])
    dates.append((stamp.group(1), path, need(codes_path, "the glacier codes the run wrote on the same day")))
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
            b = (year[g - 1] - last_balance[g - 1]) / 1000
            print(f"{g:7}  {date}  {area:10.4f}  {volume:13.4f}  {volume - v0:11.4f}  {b:16.2f}  "
                  f"{b / 0.85 * a0:19.4f}")
        else:
            print(f"{g:7}  {date:8}  {area:10.4f}  {volume:13.4f}")
        previous[g] = (area, volume)
    if year is not None:
        last_balance = year
