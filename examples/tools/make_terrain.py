#!/usr/bin/env python3
"""Builds the example basin's elevation model and zone grid from the Maunga Whau
DEM (87 x 61 cells of about 10 m). Cells are scaled to 50 m so the basin spans a
few km. Zones: three sub-basins split by column, cells below 100 m are outside."""
import json
import sys

from run_files import fail, need, read_text

if len(sys.argv) != 3:
    sys.exit("make_terrain.py <volcano.json of the vega-datasets> <basin folder>")
src, outdir = sys.argv[1], sys.argv[2]
try:
    d = json.loads(read_text(src, "the Maunga Whau DEM (volcano.json of the vega-datasets)"))
    w, h, v = d["width"], d["height"], d["values"]
    assert isinstance(w, int) and isinstance(h, int) and len(v) == w * h
    [float(x) for x in v]
except (ValueError, KeyError, TypeError, AssertionError):
    fail(f"{src}: not the volcano.json of the vega-datasets (width, height and width x height values)")
need(outdir, "the folder to write dem.asc, zones.asc and landuse.asc into")
cs, xll, yll = 50.0, 2665000.0, 6475000.0


def header(f):
    f.write(f"ncols\t{w}\nnrows\t{h}\nxllcorner\t{xll:.1f}\nyllcorner\t{yll:.1f}\ncellsize\t{cs:.1f}\nnodata_value\t-9999\n")


with open(f"{outdir}/dem.asc", "w") as f:
    header(f)
    for r in range(h):
        f.write("\t".join(str(v[r * w + c]) for c in range(w)) + "\n")
with open(f"{outdir}/zones.asc", "w") as f:
    header(f)
    for r in range(h):
        row = []
        for c in range(w):
            z = v[r * w + c]
            row.append("-9999" if z < 100 else str(1 + c * 3 // w))
        f.write("\t".join(row) + "\n")
# Land use: meadow (code 1) on the western and eastern sub-basins, tilled arable land
# (code 2) on the middle one, where the silting-up model crusts the soil surface.
with open(f"{outdir}/landuse.asc", "w") as f:
    header(f)
    for r in range(h):
        f.write("\t".join("-9999" if v[r * w + c] < 100 else ("2" if 1 + c * 3 // w == 2 else "1")
                          for c in range(w)) + "\n")
