"""Recomputes period grids (sums, means, minima, maxima) from the per-step grids.

Arguments: directory, base name, zone grid file, period (run, year, month, day),
operation (sum, mean, min, max).
The per-step grids are the ASCII files "<base>_YYYYMMDD.HHH" in the directory; each
period file of the base that exists there is compared with the values recomputed from
the steps of its period: nodata cells of a step are left out, a cell without any valid
value and every cell outside the zone grid's data is nodata.
Prints "OK <number of files checked>", or the first mismatch and exits with 1.
"""
import os
import re
import sys
import warnings

import numpy as np

NODATA = -9999.0

directory, base, zone_file, period, op = sys.argv[1:6]
warnings.simplefilter("ignore")  # cells without any value give empty slices


def load(path):
    return np.loadtxt(path, skiprows=6, ndmin=2)


zone = load(zone_file)
inside = zone != NODATA

steps = {}
pattern = re.compile(re.escape(base) + r"_(\d{4})(\d{2})(\d{2})\.(\d{3})$")
for name in os.listdir(directory):
    m = pattern.match(name)
    if m:
        steps[tuple(int(x) for x in m.groups())] = load(os.path.join(directory, name))
if not steps:
    print("no per-step grids of", base)
    sys.exit(1)


def key(date):
    y, mo, d, _ = date
    return {"run": (), "year": (y,), "month": (y, mo), "day": (y, mo, d)}[period]


def file_name(k):
    mean = op == "mean"
    if op in ("min", "max"):
        return base + "." + op
    if period == "run":
        return base + (".mit" if mean else ".sum")
    yy = k[0] % 100
    if period == "year":
        return "%s_%02d00.%s" % (base, yy, "mit" if mean else "sum")
    if period == "month":
        return "%s_%02d%02d.%s" % (base, yy, k[1], "mit" if mean else "sum")
    return "%s_%02d%02d.%02d%s" % (base, yy, k[1], k[2], "m" if mean else "s")


groups = {}
for date in sorted(steps):
    groups.setdefault(key(date), []).append(steps[date])

checked = 0
for k, grids in groups.items():
    path = os.path.join(directory, file_name(k))
    if not os.path.exists(path):
        continue
    stack = np.array(grids)
    valid = stack != NODATA
    count = valid.sum(axis=0)
    data = np.where(valid, stack, np.nan)
    with np.errstate(all="ignore"):
        if op == "sum":
            expect = np.nansum(data, axis=0)
        elif op == "mean":
            expect = np.nanmean(data, axis=0)
        elif op == "min":
            expect = np.nanmin(data, axis=0)
        else:
            expect = np.nanmax(data, axis=0)
    expect = np.where(inside & (count > 0), expect, NODATA)
    got = load(path)
    if not np.allclose(got, expect, rtol=1e-12, atol=1e-12):
        print("mismatch in", path, "(%d steps)" % len(grids))
        print("written:\n", got)
        print("recomputed:\n", expect)
        sys.exit(1)
    checked += 1
print("OK", checked)
