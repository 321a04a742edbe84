#!/usr/bin/env python3
"""Prints the irrigation of the daily run per sub-basin and year, from groundwater and
from the river (irrigation_groundwater.stat, irrigation_river.stat: daily means in mm
over each sub-basin), with the number of days (lines of the files) that irrigated.

    irrigation_summary.py <output folder of the run, with both statistics files>
"""
import os

from run_files import arguments, need
from stat_file import read_stat

(folder,), _ = arguments(__doc__, 1, 1)
for name, source in (("irrigation_groundwater.stat", "groundwater"), ("irrigation_river.stat", "the river")):
    path = need(os.path.join(folder, name), "a statistics file of the irrigation (the tool reads the example's "
                "names; they are written where [irrigation] is on)")
    zones, _, rows = read_stat(path)
    sums, days = {}, {}
    for (year, _, _, _), values in rows:
        s = sums.setdefault(year, [0.0] * len(values))
        d = days.setdefault(year, [0] * len(values))
        for k, x in enumerate(values):
            s[k] += x
            d[k] += x > 0
    daily = len(rows) < 2 or rows[1][0][3] == rows[0][0][3]  # the same hour every line: one line a day
    print(f"irrigation from {source} [mm over the sub-basin a year ({'days' if daily else 'lines'} irrigated)]:")
    print("  year  " + "".join(f"{z:>18}" for z in zones))
    for year in sorted(sums):
        print(f"  {year}  " + "".join(f"{s:11.1f} ({d:3d})  " for s, d in zip(sums[year], days[year])))
