#!/usr/bin/env python3
"""Prints the irrigation of the daily run per sub-basin and year, from groundwater and
from the river (irrigation_groundwater.stat, irrigation_river.stat: daily means in mm
over each sub-basin), with the number of days that irrigated.

    irrigation_summary.py <folder with both statistics files>
"""
import os
import sys

folder = sys.argv[1]
for name, source in (("irrigation_groundwater.stat", "groundwater"), ("irrigation_river.stat", "the river")):
    lines = open(os.path.join(folder, name)).read().splitlines()
    zones = [n.strip('"') for n in lines[0].split("\t")[4:]]
    sums, days = {}, {}
    for line in lines[3:]:
        v = line.split("\t")
        if len(v) < 5:
            continue
        year = int(v[0])
        values = [float(x) for x in v[4:]]
        s = sums.setdefault(year, [0.0] * len(values))
        d = days.setdefault(year, [0] * len(values))
        for k, x in enumerate(values):
            s[k] += x
            d[k] += x > 0
    print(f"irrigation from {source} [mm over the sub-basin a year (days irrigated)]:")
    print("  year  " + "".join(f"{z:>18}" for z in zones))
    for year in sorted(sums):
        print(f"  {year}  " + "".join(f"{s:11.1f} ({d:3d})  " for s, d in zip(sums[year], days[year])))
