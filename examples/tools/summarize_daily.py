#!/usr/bin/env python3
"""Prints what the daily run of the example basin computed at the surface: the
radiation-correction factor on south- and north-facing slopes by month, the potential
evapotranspiration of January and July, and per sub-basin the four-year sums of
precipitation, potential evapotranspiration, interception evaporation and throughfall
with the balance of the canopy (precipitation - throughfall - interception
evaporation - final interception storage), which closes to the rounding of the
statistics files.

    summarize_daily.py <output folder>
"""
import glob
import os
import sys

from run_files import fail

if len(sys.argv) != 2:
    sys.exit(__doc__)
out = sys.argv[1]
NEEDED = (["dem.$ex", "precipitation.stat", "etp.stat", "ei.stat", "throughfall.stat", "si.stat"]
          + [f"radiation_factor_12{m}.mit" for m in ("03", "06", "09", "12")]
          + [f"etp_{y}{m}.sum" for y in ("12", "13", "14", "15") for m in ("01", "07")])
missing = [n for n in NEEDED if not os.path.exists(os.path.join(out, n))]
if missing:
    fail(f"{out} lacks {', '.join(missing[:4])}{' ...' if len(missing) > 4 else ''}: the tool reads the outputs of "
         "the example's daily run of 2012-2015 under their names (build/demo after make demo)")


def grid(path):
    """values of an ASCII grid, row by row, and its nodata value"""
    with open(path) as f:
        head = [f.readline().split() for _ in range(6)]
        nodata = float(head[5][1])
        return [[float(v) for v in line.split()] for line in f if line.strip()], nodata


def table(path):
    """the dated rows of a statistics file: [(date, [values per column])]"""
    with open(path) as f:
        lines = f.read().splitlines()[3:]
    return [(tuple(int(v) for v in line.split()[:4]), [float(v) for v in line.split()[4:]]) for line in lines
            if line.strip()]


def sums(path):
    rows = table(path)
    return [sum(r[1][k] for r in rows) for k in range(len(rows[0][1]))]


# Radiation correction by exposure (aspect from north, clockwise).
aspect, nd = grid(os.path.join(out, "dem.$ex"))
print("radiation-correction factor, monthly means 2012 (south-facing / north-facing slopes):")
for month in ("03", "06", "09", "12"):
    factor, fnd = grid(os.path.join(out, f"radiation_factor_12{month}.mit"))
    south, north = [], []
    for ra, rf in zip(aspect, factor):
        for a, f in zip(ra, rf):
            if f == fnd or a == nd or a < 0:
                continue
            if 135 <= a <= 225:
                south.append(f)
            elif a >= 315 or a <= 45:
                north.append(f)
    print(f"  2012-{month}: {sum(south) / len(south):.3f} / {sum(north) / len(north):.3f}")


def grid_mean(path):
    values, gnd = grid(path)
    cells = [v for row in values for v in row if v != gnd]
    return sum(cells) / len(cells)


print("potential evapotranspiration, basin mean of the monthly sums [mm]:")
for year in ("12", "13", "14", "15"):
    jan, jul = grid_mean(os.path.join(out, f"etp_{year}01.sum")), grid_mean(os.path.join(out, f"etp_{year}07.sum"))
    print(f"  20{year}: January {jan:6.1f}, July {jul:6.1f}")

p, etp = sums(os.path.join(out, "precipitation.stat")), sums(os.path.join(out, "etp.stat"))
# Irrigation is added to the precipitation grid before interception sees it.
for name in ("irrigation_river.stat", "irrigation_groundwater.stat"):
    if os.path.exists(os.path.join(out, name)):
        p = [a + b for a, b in zip(p, sums(os.path.join(out, name)))]
ei, tf = sums(os.path.join(out, "ei.stat")), sums(os.path.join(out, "throughfall.stat"))
storage = table(os.path.join(out, "si.stat"))[-1][1]
print("sums 2012-2015 per sub-basin [mm]:")
print("  sub-basin  precipitation (with irrigation)      ETP  interception evap.  throughfall  canopy balance")
for k, name in enumerate(["1", "2", "3", "all"]):
    balance = p[k] - tf[k] - ei[k] - storage[k]
    print(f"  {name:>9}  {p[k]:31.1f}  {etp[k]:7.1f}  {ei[k]:18.1f}  {tf[k]:11.1f}  {balance:14.3f}")
