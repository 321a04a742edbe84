"""Independent check of hydrologic response units: classifies the cells of the
definition grids with numpy and compares the unit and master grids written by the
model. Usage: hru_check.py dir zone regions unitgrid mastergrid grid:width:transform ...
Prints "units N" and exits 1 on a mismatch."""
import sys

import numpy as np


def read_ascii(path):
    header = {}
    with open(path) as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines) and lines[i].split() and lines[i].split()[0][0].isalpha():
        key, value = lines[i].split()[:2]
        header[key.lower()] = float(value)
        i += 1
    data = np.array([[float(v) for v in line.split()] for line in lines[i:] if line.strip()])
    nodata = header.get("nodata_value", -9999.0)
    return data, nodata


def main():
    d = sys.argv[1]
    zone, znd = read_ascii(f"{d}/{sys.argv[2]}")
    regions, _ = read_ascii(f"{d}/{sys.argv[3]}")
    units, und = read_ascii(f"{d}/{sys.argv[4]}")
    master, _ = read_ascii(f"{d}/{sys.argv[5]}")
    defs = []
    for spec in sys.argv[6:]:
        name, width, transform = spec.split(":")
        grid, nd = read_ascii(f"{d}/{name}")
        defs.append((grid, nd, float(width), "sqrt" in transform))

    seen = {}
    expect_units = np.full(zone.shape, -9999.0)
    expect_master = np.full(zone.shape, -9999.0)
    rows, cols = zone.shape
    for r in range(rows):
        data_cols = np.nonzero(zone[r] != znd)[0]
        if data_cols.size == 0:
            continue
        for c in range(data_cols[0], data_cols[-1] + 1):
            first = defs[0]
            if first[0][r, c] == first[1] or zone[r, c] == znd or int(regions[r, c]) != 0:
                continue
            key = []
            for m, (grid, nd, width, use_sqrt) in enumerate(defs):
                v = grid[r, c]
                if m > 0 and v == nd:
                    break
                if use_sqrt:
                    v = np.sqrt(abs(v))
                key.append(int(np.floor(v / width)))
            key = tuple(key)
            if key not in seen:
                seen[key] = len(seen) + 1
                expect_master[r, c] = seen[key]
            expect_units[r, c] = seen[key]

    ok = True
    inside = np.zeros(zone.shape, dtype=bool)
    for r in range(rows):
        data_cols = np.nonzero(zone[r] != znd)[0]
        if data_cols.size:
            inside[r, data_cols[0] : data_cols[-1] + 1] = True
    if not np.array_equal(units[inside], expect_units[inside]):
        print("unit grid differs", np.argwhere((units != expect_units) & inside)[:5])
        ok = False
    if not np.array_equal(master[inside], expect_master[inside]):
        print("master grid differs", np.argwhere((master != expect_master) & inside)[:5])
        ok = False
    print(f"units {len(seen)}")
    sys.exit(0 if ok else 1)


main()
