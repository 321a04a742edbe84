#!/usr/bin/env python3
"""Builds the example basin's stream grids for surface routing from dem.asc and
zones.asc: "river_depth" and "river_width" hold the channel's depth and width [m]
on stream cells and nodata everywhere else, so surface routing delivers the water
that reaches a stream cell to its sub-basin's runoff.

Stream cells: every cell of the basin drains to its steepest lower neighbour (eight
directions, basin cells only); a cell whose drained area reaches STREAM_CELLS cells
is a stream cell, and so is a cell on the basin's rim whose water has nowhere lower
to go inside the basin (it leaves the basin there). Cells whose water ends in a
pit inside the basin, the crater above all, stay off the stream: the water that
runs into them stays on the surface.

    make_river_grids.py <folder with dem.asc and zones.asc>
"""
import math
import os

from ascii_grid import read_grid
from run_files import arguments, need

STREAM_CELLS = 40      # drained cells (0.1 km2 of 50 m cells) that make a stream
DEPTH, WIDTH = 0.5, 2.0  # channel of the stream cells [m]

(folder,), _ = arguments(__doc__, 1, 1)
for name in ("dem.asc", "zones.asc"):
    need(os.path.join(folder, name), "the tool makes the stream grids from the DEM and the zone grid under these names")


header, head, dem = read_grid(os.path.join(folder, "dem.asc"))
_, _, zones = read_grid(os.path.join(folder, "zones.asc"))
nodata = head["nodata_value"]
nr, nc = len(dem), len(dem[0])
inside = [[zones[r][c] != nodata and dem[r][c] != nodata for c in range(nc)] for r in range(nr)]

# Steepest lower neighbour of every basin cell (None: a pit, or the rim's lowest point).
down = {}
rim = set()
for r in range(nr):
    for c in range(nc):
        if not inside[r][c]:
            continue
        best, target = 0.0, None
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                rr, cc = r + dr, c + dc
                if (dr, dc) == (0, 0):
                    continue
                if not (0 <= rr < nr and 0 <= cc < nc) or not inside[rr][cc]:
                    rim.add((r, c))
                    continue
                s = (dem[r][c] - dem[rr][cc]) / math.hypot(dr, dc)
                if s > best:
                    best, target = s, (rr, cc)
        down[(r, c)] = target

# Drained area: cells from the highest down, each passing its count on.
area = {cell: 1 for cell in down}
for cell in sorted(down, key=lambda rc: -dem[rc[0]][rc[1]]):
    if down[cell] is not None:
        area[down[cell]] += area[cell]



def outlet(cell):
    """The cell where the water of a cell ends: a pit or a rim cell."""
    while down[cell] is not None:
        cell = down[cell]
    return cell


# Water that ends in a pit (the crater) stays on the surface: its cells are no stream.
leaves = {cell: outlet(cell) in rim for cell in down}
stream = {cell for cell in down if leaves[cell] and (area[cell] >= STREAM_CELLS or down[cell] is None)}


def write(name, value):
    with open(os.path.join(folder, name), "w") as f:
        f.write("\n".join(header) + "\n")
        for r in range(nr):
            f.write("\t".join(f"{value:g}" if (r, c) in stream else f"{nodata:g}" for c in range(nc)) + "\n")


write("river_depth.asc", DEPTH)
write("river_width.asc", WIDTH)
pits = sum(1 for cell in down if down[cell] is None and cell not in rim)
per_zone = {}
for r, c in stream:
    per_zone[int(zones[r][c])] = per_zone.get(int(zones[r][c]), 0) + 1
print(f"{len(stream)} stream cells ({', '.join(f'sub-basin {z}: {n}' for z, n in sorted(per_zone.items()))}), "
      f"{pits} pits off the stream")
