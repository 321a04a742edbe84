#!/usr/bin/env python3
"""Prints the groundwater run's aquifer layers: the heads of the last day below the
surface (all finite), the mean flows, and the balance error grids (the last day's and
their sum over the run, both near 0), then the control-point file's first and last rows.

    groundwater_summary.py <output folder> <dem.asc> <zones.asc>

gw_fixed_head.asc is read from the output folder's parent (the run's folder).

Exits with 1 when a head is not finite.
"""
import math
import os
import sys

folder, dem_path, zones_path = sys.argv[1], sys.argv[2], sys.argv[3]


def read_grid(path):
    lines = open(path).read().split("\n")
    head = {}
    for line in lines[:6]:
        key, value = line.split()
        head[key.lower()] = float(value)
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return head["nodata_value"], rows


nodata, dem = read_grid(dem_path)
_, zones = read_grid(zones_path)
cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != nodata]


def values(name):
    nd, g = read_grid(os.path.join(folder, name))
    return [g[r][c] for r, c in cells if g[r][c] != nd]


def quantiles(v):
    s = sorted(v)
    return [s[int(q * (len(s) - 1))] for q in (0, 0.5, 1)]


fnd, fixed_grid = read_grid(os.path.join(folder, "..", "gw_fixed_head.asc"))
fixed = [fixed_grid[r][c] for r, c in cells]
status = 0
for k in (1, 2):
    heads = values(f"gw_head_{k}.asc")
    finite = all(math.isfinite(h) for h in heads) and len(heads) == len(cells)
    status |= not finite
    depth = [h - dem[r][c] for h, (r, c) in zip(heads, cells)]
    lo, mid, hi = quantiles(depth)
    print(f"layer {k}: heads of the last day {'all finite' if finite else 'NOT FINITE'} in {len(heads)} of "
          f"{len(cells)} cells; head - surface min {lo:.2f} m, median {mid:.2f} m, max {hi:.2f} m")
    fx = [abs(v) for v in values(f"gw_flow_x_{k}.mit")]
    fy = [abs(v) for v in values(f"gw_flow_y_{k}.mit")]
    print(f"  mean flow over the run: |east| median {quantiles(fx)[1]:.3g} m/s, max {max(fx):.3g}; "
          f"|south| median {quantiles(fy)[1]:.3g} m/s, max {max(fy):.3g}")
    # Fixed-head cells show the water they give or take as their balance; the free cells
    # should show 0.
    last = [abs(v) for v, f in zip(values(f"gw_balance_{k}.asc"), fixed) if f == fnd]
    total = [abs(v) for v, f in zip(values(f"gw_balance_{k}.sum"), fixed) if f == fnd]
    outlets = [v for v, f in zip(values(f"gw_balance_{k}.sum"), fixed) if f != fnd]
    print(f"  balance error of the free cells [mm]: last day median {quantiles(last)[1]:.3g}, max {max(last):.3g}; "
          f"summed over the run median {quantiles(total)[1]:.3g}, max {max(total):.3g}")
    print(f"  fixed-head outlet cells over the run [mm, negative: water drained by the outlet]: "
          + ", ".join(f"{v:.1f}" for v in outlets))
rows = [line for line in open(os.path.join(folder, "gw_control.txt")).read().split("\n") if line.strip()]
print(f"control-point file gw_control.txt: {len(rows) - 1} days; header and the first and last rows:")
for line in (rows[0], rows[1], rows[-1]):
    print("  " + line)
sys.exit(status)
