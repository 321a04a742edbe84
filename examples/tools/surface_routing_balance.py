#!/usr/bin/env python3
"""Water balance of surface routing per sub-basin from the daily statistics files of
the example's run (no flow-time grid; S soil sub-steps per day):

- the soil hands the water on its surface to surface routing every sub-step (its
  direct runoff, qd.stat, summed over the sub-steps: the new surface water with the
  water still standing);
- surface routing leaves the water it could not bring to a stream cell standing on
  the surface and passes the rest through the sub-basin's linear storage of direct
  runoff (QDSR, qdsr.stat); sr_storage.stat holds the standing water's mean over the
  sub-steps, so S times it is the water left standing summed over the sub-steps;
- the interflow of the soil (qi.stat) passes the interflow storage (QISR, qisr.stat).

A linear storage whose outflow is M = I (1 - A) + A M_prev, A = exp(-step / k),
holds M A / (1 - A) after each step (it starts empty). Per sub-basin,

    sum(qd - S storage) - sum(QDSR) - QDSR_end A_D / (1 - A_D)

is the water that ran over the sub-basin's border to another one's stream cells
(surface routing follows the terrain, not the sub-basins' borders); weighted by the
sub-basins' area shares these sum to 0 over the basin, to the files' rounding. The
interflow, sum(qi) - sum(QISR) - QISR_end A_I / (1 - A_I), is 0 in every sub-basin.
The recession constants kelsqd and kelsqi [h] (the sub-basin table of
[unsatzon_model]), surface routing's step [min] and the sub-step count S
([soil_surface_groundwater_substeps]) come from the run's control file.

    surface_routing_balance.py <output folder of the run> [--control <control file>]

The control file is the one given, else the one in the output folder or in the folder
above it whose output folder (DefaultOutputDirectory) it is (see run_files.py).
"""
import math
import os

from run_files import arguments, fail, need, run_control
from stat_file import read_stat

(folder,), given = arguments(__doc__, 1, 1, ("--control",))
control = run_control(folder, given["--control"])
if not control.switched_on("SurfaceRoutingModel"):
    fail(f"{control.path}: surface routing is off ([SurfaceRoutingModel]): there is no balance of surface routing")


def read(name):
    """Column names, area shares and the rows of values (date columns dropped) of a
    statistics file."""
    path = need(os.path.join(folder, name), "a statistics file of surface routing or the soil (the tool reads "
                "the example's names: qd.stat, qi.stat, sr_storage.stat, qdsr.stat, qisr.stat)")
    names, shares, rows = read_stat(path)
    return names, shares, [v for _, v in rows]


try:
    step_min = float(control.values("SurfaceRoutingModel")[1][0])
    substeps = control.values("soil_surface_groundwater_substeps") \
        if control.section("soil_surface_groundwater_substeps") is not None else [["1"]]
    S = int(substeps[0][0])
except (IndexError, ValueError):
    fail(f"{control.path}: the time step of [SurfaceRoutingModel] or the count of "
         "[soil_surface_groundwater_substeps] is not a number")

names, shares, qd = read("qd.stat")
_, _, qi = read("qi.stat")
_, _, stored = read("sr_storage.stat")
_, _, qdsr = read("qdsr.stat")
_, _, qisr = read("qisr.stat")
if not (len(qd) == len(qi) == len(stored) == len(qdsr) == len(qisr)) or not qd:
    fail(f"the statistics files in {folder} hold different numbers of steps, or none")
codes = [n for n in names if n != "tot_average"]
if not all(c.lstrip("-").isdigit() for c in codes):
    fail(f"{os.path.join(folder, 'qd.stat')}: the columns are not sub-basin codes: {' '.join(codes)}")
table = control.subbasin_table([int(c) for c in codes])
constants = {"kelsqd": [table[int(c)][0] for c in codes], "kelsqi": [table[int(c)][1] for c in codes]}


def held(outflow, k_hours):
    """Water a linear storage holds after a step with the given outflow [mm]."""
    if k_hours <= 0:
        return 0.0
    a = math.exp(-step_min / (k_hours * 60))
    return outflow * a / (1 - a)


print("surface routing balance per sub-basin [mm]: water the soil handed over, left standing, direct runoff "
      "formed (QDSR), held in the storage, and the rest, which ran to other sub-basins' streams; interflow likewise")
print(f"{'sub-basin':>10} {'handed':>10} {'standing':>10} {'QDSR':>10} {'held':>8} {'to others':>10} "
      f"{'QI':>10} {'QISR':>10} {'held':>8} {'QI bal.':>9}")
basin_d = basin_i = 0.0
for name in codes:
    k = names.index(name)
    handed = sum(r[k] for r in qd)
    standing = S * sum(r[k] for r in stored)
    formed = sum(r[k] for r in qdsr)
    held_d = held(qdsr[-1][k], constants["kelsqd"][k])
    inter = sum(r[k] for r in qi)
    formed_i = sum(r[k] for r in qisr)
    held_i = held(qisr[-1][k], constants["kelsqi"][k])
    rest_d, rest_i = handed - standing - formed - held_d, inter - formed_i - held_i
    basin_d += shares[k] * rest_d
    basin_i += shares[k] * rest_i
    print(f"{name:>10} {handed:10.3f} {standing:10.3f} {formed:10.3f} {held_d:8.3f} {rest_d:10.3f} "
          f"{inter:10.3f} {formed_i:10.3f} {held_i:8.3f} {rest_i:9.4f}")
print(f"basin balance (area-weighted): direct runoff {basin_d:.4f} mm, interflow {basin_i:.4f} mm")
# The files hold seven decimals of daily values: thousands of days stay far below 0.01 mm.
if abs(basin_d) > 0.01 or abs(basin_i) > 0.01:
    fail("the balance of surface routing does not close")
print("the balance of surface routing closes (to 0.01 mm)")
