#!/usr/bin/env python3
"""Writes the example basin's irrigation codes from its zone grid.

    make_irrigation_codes.py <basin folder>

irrigation_codes.asc: code 1 (kind 3: by suction, from groundwater) on the western
sub-basin, code 3 (kind 2: a dated schedule from the river) on the eastern one,
0 (no irrigation) on the middle one; the codes are those of "[irrigation_table]".
"""
import sys

from run_files import fail, need

CODES = {1.0: "1", 2.0: "0", 3.0: "3"}

if len(sys.argv) != 2:
    sys.exit(__doc__)
folder = sys.argv[1]
lines = open(need(f"{folder}/zones.asc", "the example's zone grid, whose sub-basins get the codes")).read().split("\n")
nodata = float(lines[5].split()[1])
other = {v for line in lines[6:] for v in map(float, line.split()) if v != nodata and v not in CODES}
if other:
    fail(f"{folder}/zones.asc has sub-basins {sorted(other)}: the tool gives codes to the example's sub-basins 1, 2, 3")
with open(f"{folder}/irrigation_codes.asc", "w") as f:
    f.write("\n".join(lines[:6]) + "\n")
    for line in lines[6:]:
        if line.strip():
            f.write(" ".join("-9999" if float(v) == nodata else CODES[float(v)] for v in line.split()) + "\n")
