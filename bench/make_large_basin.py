#!/usr/bin/env python3
"""Makes the whole-chain benchmark's basin from the bundled example: every ASCII grid of
examples/basin resampled to a finer cell (nearest neighbour, same extent and corner), the
station files copied, the daily control file's period cut to the given month, and the
hourly control file of examples/tools/make_hourly_control.py for the given week.

    make_large_basin.py <destination> [cellsize (12)] [year month (2012 1)] [hourly days (7)]

The example's 4889 active cells of 50 m become about 84,900 cells of 12 m. Prints the
number of active cells. Nothing is written outside the destination.
"""
import calendar
import math
import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
basin = os.path.join(here, "..", "examples", "basin")
tools = os.path.join(here, "..", "examples", "tools")

dst = sys.argv[1]
cellsize = float(sys.argv[2]) if len(sys.argv) > 2 else 12.0
year, month = (int(a) for a in sys.argv[3:5]) if len(sys.argv) > 4 else (2012, 1)
hourly_days = int(sys.argv[5]) if len(sys.argv) > 5 else 7
if not (cellsize > 0 and math.isfinite(cellsize)):
    sys.exit(f"make_large_basin.py: cell size {sys.argv[2]} is not a positive number")
os.makedirs(dst, exist_ok=True)
if os.path.samefile(dst, basin):
    sys.exit("make_large_basin.py: the destination is the example folder itself")


def resample(src, out):
    """Writes the grid of src at the new cell size; returns its count of cells with data."""
    lines = open(src).read().split("\n")
    head = {}
    for line in lines[:6]:
        key, value = line.split()
        head[key.lower()] = value
    rows = [line.split() for line in lines[6:] if line.strip()]
    old = float(head["cellsize"])
    nodata = head["nodata_value"]
    ncols = int(math.floor(int(head["ncols"]) * old / cellsize))
    nrows = int(math.floor(int(head["nrows"]) * old / cellsize))
    # Source column and row of each new cell's centre (rows from the north edge).
    cols = [min(int((c + 0.5) * cellsize / old), len(rows[0]) - 1) for c in range(ncols)]
    active = 0
    with open(out, "w") as f:
        f.write(f"ncols\t{ncols}\nnrows\t{nrows}\nxllcorner\t{head['xllcorner']}\n")
        # The lower-left corner stays; the grid ends within a cell of the old north edge.
        f.write(f"yllcorner\t{head['yllcorner']}\ncellsize\t{cellsize:g}\nnodata_value\t{nodata}\n")
        top = int(head["nrows"]) * old  # old height; new rows are counted from the old north edge down
        shift = top - nrows * cellsize  # so that the new grid keeps the lower-left corner
        for r in range(nrows):
            src_row = min(int((shift + (r + 0.5) * cellsize) / old), len(rows) - 1)
            values = [rows[src_row][c] for c in cols]
            active += sum(1 for v in values if v != nodata)
            f.write("\t".join(values) + "\n")
    return active


active = 0
for name in sorted(os.listdir(basin)):
    src = os.path.join(basin, name)
    if name.endswith(".asc"):
        n = resample(src, os.path.join(dst, name))
        if name == "zones.asc":
            active = n
    else:
        shutil.copyfile(src, os.path.join(dst, name))

# The daily run over one month.
control = os.path.join(dst, "control.txt")
lines = open(control).read().split("\n")
at = lines.index("[model_time]") + 1
last = calendar.monthrange(year, month)[1]
lines[at:at + 8] = ["24", "1", str(month), str(year), "24", str(last), str(month), str(year)]
open(control, "w").write("\n".join(lines))

subprocess.run([sys.executable, os.path.join(tools, "make_hourly_control.py"), control,
                os.path.join(dst, "control_hourly.txt"), "7", "1", str(hourly_days)], check=True)
print(active)
