#!/usr/bin/env python3
"""Prints the groundwater run's aquifer layers: the heads of the last day below the
surface (all finite), the mean flows, and the balance error grids (the last day's and
their sum over the run, both near 0), then the control-point file's first and last rows.

    groundwater_summary.py <output folder of the run> [--control <control file>]

The control file is the one given, else the one in the output folder or in the folder
above it whose output folder (DefaultOutputDirectory) it is (see run_files.py). From it
come the DEM ([elevation_model]), the sub-basin grid, the layers of
[groundwater_flow] (per layer the names of the heads, the flows to the east and to the
south and the balance error; the grid of the last day under the name, the mean over
the run as "<name without extension>.mit", the sum as ".sum", as writecodes 53 and 13
write them) and the fixed heads (standard grids gw_boundary_fix_h_<k>).

Exits with 1 when a head is not finite.
"""
import math
import os
import sys

from run_files import arguments, fail, need, read_checked_grid, run_control

(folder,), given = arguments(__doc__, 1, 1, ("--control",))
control = run_control(folder, given["--control"])
if not control.switched_on("groundwater_flow"):
    fail(f"{control.path}: groundwater flow is off ([groundwater_flow]): the tool reads a run with it on")
settings = control.values("groundwater_flow")
try:
    layers = int(settings[8][0])
    control_point = settings[10][0]
    names = [[settings[12 + 8 * (k - 1) + 2 * i][0] for i in range(4)] for k in range(1, layers + 1)]
except (IndexError, ValueError):
    fail(f"{control.path}: [groundwater_flow] does not hold the number of layers, the control-point file and "
         "per layer the four grids (heads, flows east and south, balance error) with their writecodes")


def grid(path, what):
    head, rows = read_checked_grid(path, what)
    return head["nodata_value"], rows


dem_names = control.values("elevation_model")
if not dem_names:
    fail(f"{control.path}: [elevation_model] names no file")
nodata, dem = grid(control.grid_input(dem_names[0][0], "the DEM ([elevation_model])"), "the DEM")
znd, zones = grid(control.subbasin_grid(), "the sub-basin grid")
cells = [(r, c) for r, row in enumerate(zones) for c, z in enumerate(row) if z != znd]


def output(name, suffix, what):
    """A grid the run wrote into the output folder: the name, or its stem with a suffix."""
    base = os.path.basename(name)
    if suffix:
        base = (base.rpartition(".")[0] or base) + suffix
    return need(os.path.join(folder, base), f"{what} (the tool reads the grids [groundwater_flow] names)")


def values(path, what):
    nd, g = grid(path, what)
    if len(g) != len(zones) or any(len(a) != len(b) for a, b in zip(g, zones)):
        fail(f"{path}: not the size of the sub-basin grid ({what})")
    return [g[r][c] for r, c in cells if g[r][c] != nd]


def quantiles(v):
    s = sorted(v) or [math.nan]
    return [s[int(q * (len(s) - 1))] for q in (0, 0.5, 1)]


status = 0
for k in range(1, layers + 1):
    head, east, south, balance = names[k - 1]
    fixed_name = control.standard_grid(f"gw_boundary_fix_h_{k}")
    if fixed_name:
        fnd, fixed_grid = grid(control.grid_input(fixed_name, f"the fixed heads of layer {k}"), "the fixed heads")
        fixed = [fixed_grid[r][c] != fnd for r, c in cells]
    else:
        fixed = [False] * len(cells)
    heads = values(output(head, "", f"the heads of layer {k} (writecode with the grid of the last day)"), "heads")
    finite = all(math.isfinite(h) for h in heads) and len(heads) == len(cells)
    status |= not finite
    depth = [h - dem[r][c] for h, (r, c) in zip(heads, cells)]
    lo, mid, hi = quantiles(depth)
    print(f"layer {k}: heads of the last day {'all finite' if finite else 'NOT FINITE'} in {len(heads)} of "
          f"{len(cells)} cells; head - surface min {lo:.2f} m, median {mid:.2f} m, max {hi:.2f} m")
    fx = [abs(v) for v in values(output(east, ".mit", f"the mean flow east of layer {k} (writecode 5x)"), "flow")]
    fy = [abs(v) for v in values(output(south, ".mit", f"the mean flow south of layer {k} (writecode 5x)"), "flow")]
    print(f"  mean flow over the run: |east| median {quantiles(fx)[1]:.3g} m/s, max {max(fx, default=0):.3g}; "
          f"|south| median {quantiles(fy)[1]:.3g} m/s, max {max(fy, default=0):.3g}")
    # Fixed-head cells show the water they give or take as their balance; the free cells
    # should show 0.
    last_all = values(output(balance, "", f"the balance error of layer {k} (writecode x3)"), "balance")
    sum_all = values(output(balance, ".sum", f"the summed balance error of layer {k} (writecode 1x)"), "balance")
    last = [abs(v) for v, f in zip(last_all, fixed) if not f]
    total = [abs(v) for v, f in zip(sum_all, fixed) if not f]
    outlets = [v for v, f in zip(sum_all, fixed) if f]
    print(f"  balance error of the free cells [mm]: last day median {quantiles(last)[1]:.3g}, "
          f"max {max(last, default=0):.3g}; summed over the run median {quantiles(total)[1]:.3g}, "
          f"max {max(total, default=0):.3g}")
    print(f"  fixed-head cells over the run [mm, negative: water drained by the fixed head]: "
          + (", ".join(f"{v:.1f}" for v in outlets) or "none"))
path = need(os.path.join(folder, os.path.basename(control_point)), "the control-point file of [groundwater_flow]")
rows = [line for line in open(path, encoding="latin-1").read().split("\n") if line.strip()]
print(f"control-point file {os.path.basename(path)}: {len(rows) - 1} rows; header and the first and last rows:")
for line in (rows[0], rows[min(1, len(rows) - 1)], rows[-1]):
    print("  " + line)
sys.exit(status)
