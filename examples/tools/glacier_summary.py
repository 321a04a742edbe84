#!/usr/bin/env python3
"""Summary of the example's glacier run: per sub-basin and year the summer (June to
August) ice melt and the year's glacier runoff (mm over the sub-basin), and after
each 30 September every glacier's area counted on the grid of glacierised
fractions, with its volume V = c A^gamma, next to the volume change the year's mass
balance gives (balance / 0.85 x area). The balance shown is the change of the
glacier's mean balance from one 30 September to the next; from the second year on
it is the mean over the cells left, so it explains the model's volume change (made
from the balance of every cell) only approximately.

    glacier_summary.py <folder of the glacier run> <glacier_codes.asc>
"""
import glob
import os
import re
import sys

C, GAMMA = 28.5, 1.375
folder, codes_file = sys.argv[1], sys.argv[2]


def read_stat(path):
    lines = open(path).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    rows = []
    for line in lines[3:]:
        parts = line.split("\t")
        if len(parts) < 5:
            continue
        rows.append(([int(float(v)) for v in parts[:4]], [float(v) for v in parts[4:]]))
    return names, rows


def read_grid(path):
    lines = open(path).read().split("\n")
    cs = float(lines[4].split()[1])
    return cs, [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


names, ice = read_stat(os.path.join(folder, "glacier_melt_ice.stat"))
_, runoff = read_stat(os.path.join(folder, "glacier_runoff.stat"))
_, balance = read_stat(os.path.join(folder, "glacier_mass_balance_glacier.stat"))
basins = [n for n in names if n.isdigit()]

print("sub-basin  year  summer ice melt [mm]  glacier runoff [mm]")
years = sorted({d[0] for d, _ in ice})
for k, b in enumerate(basins):
    for y in years:
        summer = sum(v[k] for d, v in ice if d[0] == y and 6 <= d[1] <= 8)
        year = sum(v[k] for d, v in runoff if d[0] == y)
        print(f"{b:>9}  {y}  {summer:20.1f}  {year:19.1f}")

_, codes0 = read_grid(codes_file)
glaciers = sorted({int(v) for row in codes0 for v in row if v > 0})
# Mass balance on the glacier, cumulated since the start: its change from one
# 30 September to the next is the year's balance.
on_eval_day = {d[0]: v for d, v in balance if d[1] == 9 and d[2] == 30}
print()
print("glacier  date        area [km2]  V = c A^gamma  dV [1e6 m3]  balance [m w.e.]  balance/0.85 x area")
previous, last_balance = {}, [0.0] * len(basins)
cells_start = os.path.join(os.path.dirname(codes_file), "glacier_cells.asc")
dates = [("start", cells_start, codes_file)]
for path in sorted(glob.glob(os.path.join(folder, "glacier_cells_*0930.*"))):
    stamp = re.search(r"_(\d{8})\.", os.path.basename(path)).group(1)
    dates.append((stamp, path, path.replace("glacier_cells_", "glacier_codes_")))
for date, cells_path, codes_path in dates:
    cs, cells = read_grid(cells_path)
    _, codes = read_grid(codes_path)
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
