"""Checks the last line of both irrigation statistics files against the per-subbasin
means of the written "irrigation_amounts" grid, split by the source of each cell's rule.

usage: irrigation_statistics_check.py amounts.asc codes.asc zones.asc origins gw.txt sw.txt
origins: comma-separated source (1 groundwater, 2 surface water) of table positions 1..n.
"""
import sys

import numpy as np


def grid(path):
    with open(path) as f:
        head = [next(f).split() for _ in range(6)]
    nodata = float(head[5][1])
    values = np.loadtxt(path, skiprows=6, ndmin=2)
    return values, nodata


def last_line(path):
    lines = [l for l in open(path) if l.strip()]
    return [float(x) for x in lines[-1].split()]


amounts, nd = grid(sys.argv[1])
codes, _ = grid(sys.argv[2])
zones, znd = grid(sys.argv[3])
origins = [0] + [int(x) for x in sys.argv[4].split(",")]
gw_line, sw_line = last_line(sys.argv[5]), last_line(sys.argv[6])

cells = zones != znd
positions = np.where(cells & (codes >= 1), codes, 0).astype(int)
source = np.array(origins)[np.clip(positions, 0, len(origins) - 1)]
failures = []
for j, code in enumerate(sorted(set(zones[cells].astype(int)))):
    member = cells & (zones.astype(int) == code)
    gw = np.where(source[member] == 1, amounts[member], 0.0).mean()
    sw = np.where(source[member] == 2, amounts[member], 0.0).mean()
    for name, mean, line in (("groundwater", gw, gw_line), ("surface water", sw, sw_line)):
        if abs(line[4 + j] - mean) > 1e-4:
            failures.append(f"{name}, subbasin {code}: file {line[4 + j]}, grid mean {mean}")
print("\n".join(failures) if failures else "OK")
sys.exit(1 if failures else 0)
