#!/usr/bin/env python3
"""What surface routing and river routing did in the example's daily run:

- per sub-basin the run's sums of the runoff that surface routing forms (QDSR direct
  runoff, QISR interflow, QBSR baseflow, QGSR their total) and the water standing on
  the surface (mean and largest daily mean);
- the water held in the crater at the end of the run, from the water surface of the
  velocity stack (level 9) over the terrain, and the stack's largest velocity;
- per year the routed discharge at the outlet (Qstat.txt), fed by QGSR;
- per year the balance of the reservoir at the outlet (reservoir_1.txt) and the water
  the extern abstraction took (abstraction_1.txt), and the largest error of the
  reservoir's row balance V_t - V_t-1 = Qin - Qout - Irrig - Abstr;
- the routing and surface-routing blocks of the state file at the end (storage.txt_0).

    routing_summary.py <folder of the run>
"""
import heapq
import os
import re
import sys

from ascii_grid import read_grid
from run_files import arguments, fail

(folder,), _ = arguments(__doc__, 1, 1)
NEEDED = ["Qstat.txt", "reservoir_1.txt", "abstraction_1.txt", "storage.txt_0", "control.txt"]
if os.path.exists(os.path.join(folder, "qgsr.stat")):
    NEEDED += ["qdsr.stat", "qisr.stat", "qbsr.stat", "sr_storage.stat", "dem.asc", "zones.asc", "sr_velocity.stk"]
else:
    NEEDED += ["qg.stat"]
missing = [n for n in NEEDED if not os.path.exists(os.path.join(folder, n))]
if missing or "TG 3 (AE=" not in open(os.path.join(folder, "control.txt")).read():
    fail(f"{folder} {'lacks ' + ', '.join(missing) if missing else 'holds no control.txt of the example'}: the tool "
         "reads the example's daily run under its names, with its sub-basins and reservoir (build/demo after make "
         "demo)")


def path(name):
    return os.path.join(folder, name)


def read_stat(name):
    """Column names and rows (dates as ints, values as floats) of a statistics file."""
    lines = open(path(name)).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    rows = []
    for line in lines[3:]:
        f = line.split("\t")
        if len(f) > 4:
            rows.append(([int(v) for v in f[:4]], [float(v) for v in f[4:]]))
    return names, rows


def read_table(name, header_lines=3):
    """Rows of a tab-separated result file (reservoir, abstraction): lists of floats."""
    lines = open(path(name)).read().splitlines()[header_lines:]
    return [[float(v) for v in line.split("\t")] for line in lines if line.strip()]


def read_stack(name, nrows, ncols):
    """Values of an ASCII stack: [row][col][level]."""
    lines = open(path(name)).read().split("\n")
    head = {}
    at = 0
    while lines[at].split() and not lines[at].split()[0][0] in "-0123456789":
        key, value = lines[at].split()[:2]
        head[key] = float(value)
        at += 1
    levels = int(head["numlevels"]) + 1
    values = [float(v) for v in lines[at:] if v.strip()]
    if len(values) != nrows * ncols * levels:
        sys.exit(f"{name}: {len(values)} values, expected {nrows} x {ncols} x {levels}")
    return [[values[(r * ncols + c) * levels:(r * ncols + c + 1) * levels] for c in range(ncols)]
            for r in range(nrows)]


# ---------------------------------------------------------------- surface routing
surface_routing = os.path.exists(path("qgsr.stat"))
if not surface_routing:
    print("surface routing is off in this run")
else:
    print("runoff formed by surface routing, sums over the run [mm] and surface storage [mm]")
    sums = {}
    for key, title in (("qdsr", "QDSR direct runoff"), ("qisr", "QISR interflow"), ("qbsr", "QBSR baseflow"),
                       ("qgsr", "QGSR total")):
        names, rows = read_stat(key + ".stat")
        sums[key] = (names, [sum(r[1][k] for r in rows) for k in range(len(names))])
    names = sums["qgsr"][0]
    print("  sub-basin   " + "".join(f"{n:>12}" for n in names))
    for key, title in (("qdsr", "QDSR"), ("qisr", "QISR"), ("qbsr", "QBSR"), ("qgsr", "QGSR")):
        print(f"  {title:<12}" + "".join(f"{v:12.1f}" for v in sums[key][1]))
    s_names, s_rows = read_stat("sr_storage.stat")
    print(f"  {'storage mean':<12}" + "".join(f"{sum(r[1][k] for r in s_rows) / len(s_rows):12.2f}"
                                              for k in range(len(s_names))))
    print(f"  {'storage max':<12}" + "".join(f"{max(r[1][k] for r in s_rows):12.2f}" for k in range(len(s_names))))

    # The crater: the deepest closed depression of the terrain (priority flood from the rim).
    _, head, dem = read_grid(path("dem.asc"))
    _, _, zones = read_grid(path("zones.asc"))
    nodata, cs = head["nodata_value"], head["cellsize"]
    nr, nc = len(dem), len(dem[0])
    inside = [[zones[r][c] != nodata for c in range(nc)] for r in range(nr)]
    filled = [[None] * nc for _ in range(nr)]
    queue = []
    for r in range(nr):
        for c in range(nc):
            if inside[r][c] and any(not (0 <= r + dr < nr and 0 <= c + dc < nc) or not inside[r + dr][c + dc]
                                    for dr in (-1, 0, 1) for dc in (-1, 0, 1)):
                filled[r][c] = dem[r][c]
                heapq.heappush(queue, (dem[r][c], r, c))
    while queue:
        z, r, c = heapq.heappop(queue)
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                rr, cc = r + dr, c + dc
                if 0 <= rr < nr and 0 <= cc < nc and inside[rr][cc] and filled[rr][cc] is None:
                    filled[rr][cc] = max(z, dem[rr][cc])
                    heapq.heappush(queue, (filled[rr][cc], rr, cc))
    # Depressions as connected sets of cells below their spill level; the crater is the deepest.
    seen, depressions = set(), []
    for r in range(nr):
        for c in range(nc):
            if inside[r][c] and filled[r][c] > dem[r][c] and (r, c) not in seen:
                cells, todo = [], [(r, c)]
                seen.add((r, c))
                while todo:
                    a, b = todo.pop()
                    cells.append((a, b))
                    for dr in (-1, 0, 1):
                        for dc in (-1, 0, 1):
                            x, y = a + dr, b + dc
                            if 0 <= x < nr and 0 <= y < nc and inside[x][y] and filled[x][y] > dem[x][y] \
                                    and (x, y) not in seen:
                                seen.add((x, y))
                                todo.append((x, y))
                depth = max(filled[a][b] - dem[a][b] for a, b in cells)
                depressions.append((depth, cells))
    depth, crater = max(depressions)
    stack = read_stack("sr_velocity.stk", nr, nc)
    water = [(stack[r][c][9] - dem[r][c]) for r, c in crater if stack[r][c][9] != nodata]
    volume = sum(max(w, 0.0) for w in water) * cs * cs
    codes = sorted({int(zones[r][c]) for r, c in crater})
    print(f"water held in the crater at the end of the run ({len(crater)} cells below its rim, up to {depth:.0f} m "
          f"deep, sub-basins {', '.join(map(str, codes))}): {volume:.0f} m3, "
          f"{sum(1 for w in water if w > 0)} cells wet, deepest {max(water + [0.0]):.2f} m")
    speeds = [max(abs(v) for v in stack[r][c][1:9]) for r in range(nr) for c in range(nc)
              if inside[r][c] and stack[r][c][1] != nodata]
    print(f"velocity stack sr_velocity.stk at the end of the run: {sum(1 for v in speeds if v > 0)} cells with flow, "
          f"largest velocity {max(speeds + [0.0]):.4f} m/s")

# ---------------------------------------------------------------- river routing
names, rows = read_stat("Qstat.txt")
outlet = names.index("3")
runoff_name = "qgsr.stat" if surface_routing else "qg.stat"
_, qgsr = read_stat(runoff_name)
years = sorted({r[0][0] for r in rows})
# Qstat.txt holds daily means in m3/s: a day's volume over the basin's area (the
# outlet's catchment in the routing description) in mm.
area_km2 = float(re.search(r"TG 3 \(AE=([0-9.]+)", open(path("control.txt")).read()).group(1))
to_mm = 86400.0 / (area_km2 * 1e3)
print(f"routed discharge at the outlet (sub-basin 3, Qstat.txt) and the runoff formed ({runoff_name}) [mm]")
for y in years:
    q = sum(r[1][outlet] for r in rows if r[0][0] == y) * to_mm
    g = sum(r[1][-1] for r in qgsr if r[0][0] == y)
    print(f"  {y}  routed {q:8.1f}   runoff of the basin {g:8.1f}")

res = read_table("reservoir_1.txt")
abst = read_table("abstraction_1.txt")
V, QIN, QOUT, IRRIG, ABSTR = 6, 7, 10, 13, 28
print("reservoir at the outlet (reservoir_1.txt) and the extern abstraction (abstraction_1.txt) [1000 m3]")
print("  year    inflow   release  abstracted  V at year end   V min   V max")
worst, previous = 0.0, None
for y in years:
    rr = [r for r in res if r[0] == y]
    ab = sum(r[4] for r in abst if r[0] == y) * 86400
    print(f"  {y}  {sum(r[QIN] for r in rr) / 1000:8.1f}  {sum(r[QOUT] for r in rr) / 1000:8.1f}  "
          f"{ab / 1000:10.1f}  {rr[-1][V] / 1000:13.1f}  {min(r[V] for r in rr) / 1000:6.1f}  "
          f"{max(r[V] for r in rr) / 1000:6.1f}")
for r in res:
    if previous is not None:
        error = abs(r[V] - previous - (r[QIN] - r[QOUT] - r[IRRIG] - r[ABSTR]))
        worst = max(worst, error / max(abs(r[V]), abs(r[QIN]), abs(r[QOUT]), 1.0))
    previous = r[V]
print(f"  largest error of the row balance, relative to the row's volumes: {worst:.1e} (the file's six digits)")

# ---------------------------------------------------------------- state file
print("state at the end of the run (storage.txt_0): routing and surface-routing blocks")
block = None
for line in open(path("storage.txt_0")).read().splitlines():
    if line.startswith("["):
        block = line
    if block in ("[routing_model]", "[SurfaceRoutingModel]") and line.strip():
        print("  " + line)
