#!/usr/bin/env python3
"""Builds the example basin's aquifer grids from the DEM and the zone grid.

    make_aquifers.py <basin folder>

Two aquifer layers lie below the soil. Layer 1 is the soil's groundwater layer (its
thickness is the soil profile depth, set by the model); layer 2 lies below it. Their
conductivities, storage coefficients, thickness and leakage are constants of the
control file. This script writes the two grids that follow the terrain:

- gw_fixed_head.asc: a fixed head at each sub-basin's outlet, its lowest cell, held
  OUTLET_DEPTH below the surface (the river there drains the aquifer); nodata elsewhere.
  Both layers use it.
- gw_no_flux.asc: nodata in every cell (no wells, no fixed inflow).
"""
import sys

from run_files import need

OUTLET_DEPTH = 1.0  # m below the surface

if len(sys.argv) != 2:
    sys.exit(__doc__)
folder = sys.argv[1]
for name in ("dem.asc", "zones.asc"):
    need(f"{folder}/{name}", "the tool makes the example's aquifer grids from its DEM and zone grid under these names")


def read_grid(path):
    lines = open(path).read().split("\n")
    head = {}
    for line in lines[:6]:
        key, value = line.split()
        head[key.lower()] = float(value)
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return lines[:6], head, rows


header, head, dem = read_grid(f"{folder}/dem.asc")
_, _, zones = read_grid(f"{folder}/zones.asc")
nodata = head["nodata_value"]

outlets = {}
for r, row in enumerate(zones):
    for c, z in enumerate(row):
        if z == nodata or dem[r][c] == nodata:
            continue
        if z not in outlets or dem[r][c] < dem[outlets[z][0]][outlets[z][1]]:
            outlets[z] = (r, c)


def write(path, value):
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        for r, row in enumerate(zones):
            f.write(" ".join(value(r, c) for c in range(len(row))) + "\n")


cells = set(outlets.values())
write(f"{folder}/gw_fixed_head.asc",
      lambda r, c: f"{dem[r][c] - OUTLET_DEPTH:.2f}" if (r, c) in cells else "-9999")
write(f"{folder}/gw_no_flux.asc", lambda r, c: "-9999")
for z in sorted(outlets):
    r, c = outlets[z]
    print(f"sub-basin {z:g}: outlet at row {r + 1}, column {c + 1}, surface {dem[r][c]:g} m")
