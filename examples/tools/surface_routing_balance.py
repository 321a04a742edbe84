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
The recession constants kelsqd and kelsqi [h], the step [min] and the sub-step count
S ([soil_surface_groundwater_substeps]) come from the control file.

    surface_routing_balance.py <folder of the run, with control.txt>
"""
import math
import os
import re
import sys

folder = sys.argv[1] if len(sys.argv) > 1 else "."


def read(name):
    """Column names, area shares and the rows of values (date columns dropped) of a
    statistics file."""
    lines = open(os.path.join(folder, name)).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    shares = [float(v) for v in lines[2].split("\t")[4:]]
    rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
    return names, shares, rows


control = open(os.path.join(folder, "control.txt")).read()
section = control[control.index("[SurfaceRoutingModel]"):]
step_min = float(section.splitlines()[2].split()[0])
constants = {}
for key in ("kelsqd", "kelsqi"):
    line = re.search(r"^([-0-9. \t]+)#\s*" + key + r"\b", control, re.M)
    if not line:
        sys.exit(f"control.txt: no line with the comment {key}")
    constants[key] = [float(v) for v in line.group(1).split()]

substeps = re.search(r"^\[soil_surface_groundwater_substeps\]\n\s*(\d+)", control, re.M)
S = int(substeps.group(1)) if substeps else 1

names, shares, qd = read("qd.stat")
_, _, qi = read("qi.stat")
_, _, stored = read("sr_storage.stat")
_, _, qdsr = read("qdsr.stat")
_, _, qisr = read("qisr.stat")
if not (len(qd) == len(qi) == len(stored) == len(qdsr) == len(qisr)):
    sys.exit("the statistics files hold different numbers of days")


def held(outflow, k_hours):
    """Water a linear storage holds after a step with the given outflow [mm]."""
    a = math.exp(-step_min / (k_hours * 60))
    return outflow * a / (1 - a)


print("surface routing balance per sub-basin [mm]: water the soil handed over, left standing, direct runoff "
      "formed (QDSR), held in the storage, and the rest, which ran to other sub-basins' streams; interflow likewise")
print(f"{'sub-basin':>10} {'handed':>10} {'standing':>10} {'QDSR':>10} {'held':>8} {'to others':>10} "
      f"{'QI':>10} {'QISR':>10} {'held':>8} {'QI bal.':>9}")
basin_d = basin_i = 0.0
for k, name in enumerate(names[:len(constants["kelsqd"])]):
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
    sys.exit("the balance of surface routing does not close")
print("the balance of surface routing closes (to 0.01 mm)")
