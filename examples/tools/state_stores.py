"""The water of the soil, the ponds and the surface per sub-basin, from the state files a
run writes at its end (ASCII grids and stacks; with WriteDoubleGrids = 1 they hold the
values exactly). Shared by the example's balance tools.

The soil's and surface routing's statistics hold a store as its mean over the sub-steps
of a step; the water at a moment (the start or the end of a balance period) comes from
these files instead:

- soil water [mm]: the water content of every layer (stack "theta") times the layer's
  thickness (differences of the stack "hgeo", whose level 0 is the terrain), as the
  soil's SB_2 adds it up;
- ponded water [mm]: the grid of the soil's POND item;
- water standing on the surface [mm]: the grid "SurfStorSiltingUp" (surface routing's
  standing water).

A sub-basin's value is the mean over its cells weighted by the relative cell area (the
derived grid "<zone grid>.$rca" when the folder holds it, else 1), as the statistics
weight their cells; "tot_average" is the basin's. Glacier shares are not taken into
account. A run that read a grid under the name it writes it to (a restart reading the
standing water from "surfstor.asc") writes it as "<name>.out": that file, when the
folder holds it, is the run's.
"""
import os
import sys

from ascii_grid import read_grid


# The soil's state files among the value lines of [unsatzon_model] (0: the switch),
# each followed by its writecode.
SOIL_STATE_LINES = (("theta", 31, "the stack of water contents (Theta)"),
                    ("hgeo", 35, "the stack of layer heights (hgeo)"),
                    ("pond", 63, "the grid of ponded water (POND)"))


def state_names(control):
    """The names under which a run writes its state files, from its control file (a
    run_files.ControlFile): the soil's "theta", "hgeo" and "pond" ([unsatzon_model]) and
    "surface", the standing water of surface routing (the standard grid
    "SurfStorSiltingUp"; None when not listed)."""
    names = {key: control.item("unsatzon_model", line, what)[0] for key, line, what in SOIL_STATE_LINES}
    names["surface"] = control.standard_grid("SurfStorSiltingUp")
    return names


def written(folder, name):
    """The path of the file the run wrote under name: "<name>.out" when the run read a
    file of that name, else the name."""
    out = os.path.join(folder, name + ".out")
    return out if os.path.exists(out) else os.path.join(folder, name)


def read_ascii_grid(path):
    """Header (lower-case keys) and the values row by row of an ESRI ASCII grid."""
    _, head, rows = read_grid(path)
    return head, rows


def read_ascii_stack(path):
    """Header and, per cell in row order, the list of its levels (0..n) of an ASCII stack:
    twelve header lines, then one value per line, for each row, column and level."""
    lines = open(path).read().split("\n")
    head = {}
    try:
        for number, line in enumerate(lines[:12], 1):
            words = line.split()
            if len(words) != 2:
                raise ValueError(f"header line {number} is {line!r}, not a key and a value")
            head[words[0].lower()] = float(words[1])
        values = []
        for number, v in enumerate(lines[12:], 13):
            if v.strip():
                try:
                    values.append(float(v))
                except ValueError:
                    raise ValueError(f"line {number} is {v!r}, not a number") from None
        if "nrows" not in head or "stack_ncols" not in head:
            raise ValueError("the header names no nrows or stack_ncols")
        nrows, ncols = int(head["nrows"]), int(head["stack_ncols"])
        if nrows <= 0 or ncols <= 0 or len(values) % (nrows * ncols):
            raise ValueError(f"{len(values)} values do not fill {nrows} x {ncols} cells")
    except ValueError as e:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {path}: {e}")
    levels = len(values) // (nrows * ncols)
    cells = [values[i * levels:(i + 1) * levels] for i in range(nrows * ncols)]
    return head, [cells[r * ncols:(r + 1) * ncols] for r in range(nrows)]


def soil_water_grid(folder, theta="theta.stk", hgeo="hgeo.stk"):
    """Water of the soil column [mm] per cell (None outside the soil's cells)."""
    th, theta_cells = read_ascii_stack(written(folder, theta))
    _, hgeo_cells = read_ascii_stack(written(folder, hgeo))
    nodata = th["nodata"]
    out = []
    for row_t, row_h in zip(theta_cells, hgeo_cells):
        line = []
        for t, h in zip(row_t, row_h):
            if t[1] == nodata or h[0] == nodata:
                line.append(None)
                continue
            line.append(1000 * sum(t[k] * (h[k - 1] - h[k]) for k in range(1, len(t))))
        out.append(line)
    return out


def grid_values(folder, name):
    """The values of an ASCII grid of the folder (None for nodata)."""
    head, rows = read_ascii_grid(written(folder, name))
    return [[None if v == head["nodata_value"] else v for v in row] for row in rows]


def zone_means(values, zones_path, folder=None, rca=None):
    """Mean per sub-basin code (str) and "tot_average" of a grid of values, over the cells
    of the zone grid, weighted by the relative cell area: the grid rca, every cell 1 for
    rca False, else "<zone grid>.$rca" in the folder when it holds one."""
    head, zones = read_ascii_grid(zones_path)
    weights = None
    if rca is None and folder is not None:
        base = os.path.basename(zones_path)
        rca = os.path.join(folder, (base.rpartition(".")[0] or base) + ".$rca")
    if rca and os.path.exists(rca):
        weights = grid_values(os.path.dirname(rca), os.path.basename(rca))
    sums, totals = {}, [0.0, 0.0]
    for r, row in enumerate(zones):
        for c, z in enumerate(row):
            if z == head["nodata_value"]:
                continue
            v = values[r][c]
            if v is None:
                continue
            w = weights[r][c] if weights and weights[r][c] is not None else 1.0
            s = sums.setdefault(str(int(z)), [0.0, 0.0])
            s[0] += v * w
            s[1] += w
            totals[0] += v * w
            totals[1] += w
    means = {k: (s[0] / s[1] if s[1] > 0 else 0.0) for k, s in sums.items()}
    means["tot_average"] = totals[0] / totals[1] if totals[1] > 0 else 0.0
    return means


def stores(folder, zones_path, theta="theta.stk", hgeo="hgeo.stk", pond="pond.asc", surface="surfstor.asc",
           rca=None):
    """Soil water, ponded water and standing water [mm] per sub-basin code and
    "tot_average", from the state files of the folder; a store whose file the folder
    does not hold is left out (None for the name). rca: the grid of relative cell areas
    (see zone_means)."""
    out = {}
    out["soil"] = zone_means(soil_water_grid(folder, theta, hgeo), zones_path, folder, rca)
    for key, name in (("pond", pond), ("surface", surface)):
        path = written(folder, name) if name else None
        out[key] = zone_means(grid_values(folder, name), zones_path, folder, rca) \
            if path and os.path.exists(path) else None
    return out


if __name__ == "__main__":
    sys.exit(f"{os.path.basename(sys.argv[0])} is no tool of its own: it holds what the example's tools share "
             "(see its first lines). Run one of the tools beside it; examples/README.md lists them.")
