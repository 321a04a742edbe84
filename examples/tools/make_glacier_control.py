#!/usr/bin/env python3
"""Writes the glacier variant of the example's daily run: the same basin, weather
and settings on the terrain raised by 2,500 m, with two invented glaciers on the
highest cells of the two western sub-basins (those nearest Seattle, whose
temperature applies there), dynamic glacier method 11 (degree-day ice and firn melt,
glacier area following V = c A^gamma once a year, evaluated on 30 September).

    make_glacier_control.py <control.txt> <control_glacier.txt>

Writes next to the control file: dem_glacier.asc (the raised terrain),
glacier_cells.asc ("GlacierizedCells", fraction 1 on the glacier cells) and
glacier_codes.asc ("GlacierCodes": 1 and 2). Outputs of the run go to glacier/.
"""
import os
import sys

from ascii_grid import read_grid
from run_files import arguments, need, read_text

RAISE = 2500.0          # m
CELLS_PER_GLACIER = 60  # cells of 50 m: 0.15 km2 each
SEATTLE_X = 2665400.0
NEWYORK_X = 2669000.0

(src, dst), _ = arguments(__doc__, 2, 2)
read_text(src, "the example's control file")
folder = os.path.dirname(os.path.abspath(dst))


def write_grid(path, header, rows, fmt):
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        for row in rows:
            f.write(" ".join(fmt(v) for v in row) + "\n")


base = os.path.dirname(os.path.abspath(src))
header, head, dem = read_grid(need(os.path.join(base, "dem.asc"), "the example's DEM, beside the control file"))
_, _, zones = read_grid(need(os.path.join(base, "zones.asc"), "the example's zone grid, beside the control file"))
nodata = head["nodata_value"]
xll, cs = head["xllcorner"], head["cellsize"]

raised = [[v if v == nodata else v + RAISE for v in row] for row in dem]
write_grid(os.path.join(folder, "dem_glacier.asc"), header, raised, lambda v: f"{v:.2f}")

# The highest cells of sub-basins 1 and 2 among those nearer Seattle than New York.
cells = [[0.0 if z != nodata else nodata for z in row] for row in zones]
codes = [[nodata for _ in row] for row in zones]
for code in (1, 2):
    candidates = []
    for r, row in enumerate(zones):
        for c, z in enumerate(row):
            x = xll + (c + 0.5) * cs
            if z == code and dem[r][c] != nodata and abs(x - SEATTLE_X) < abs(x - NEWYORK_X):
                candidates.append((-dem[r][c], r, c))
    candidates.sort()
    if len(candidates) < CELLS_PER_GLACIER:
        sys.exit(f"sub-basin {code}: only {len(candidates)} cells near Seattle")
    for _, r, c in candidates[:CELLS_PER_GLACIER]:
        cells[r][c] = 1.0
        codes[r][c] = float(code)
write_grid(os.path.join(folder, "glacier_cells.asc"), header, cells, lambda v: f"{v:g}")
write_grid(os.path.join(folder, "glacier_codes.asc"), header, codes, lambda v: f"{v:g}")

ICE_FIRN = """[ice_firn]
11      # glacier method: dynamic glaciers, degree-day melt of ice and firn
7       # DDFice [mm/(K day)]
5       # DDFfirn
4       # DDFsnow: snow on the glacier
1.8     # MF (radiation methods only)
0.0008  # Aice_min
0.0008  # Aice_max
0.0005  # Asnow_min
0.0005  # Asnow_max
10      # kice_els [steps]: ice melt leaves the glacier within days
30      # kfirn_els
20      # ksnow_els
0       # initial Qice_els [mm/step]
0       # initial Qfirn_els
0       # initial Qsnow_els
firn_melt.asc
0
glacier_melt_firn.stat 5001     # melt from firn areas per sub-basin, daily
ice_melt.asc
0
glacier_melt_ice.stat 5001      # ice melt per sub-basin, daily
glacier_runoff.stat 5001        # glacier runoff (ice + firn + snow storages) per sub-basin, daily
glacier_melt_snow.stat 5001     # snow melt on the glaciers per sub-basin, daily
0               # create the glacier grids
2 2650 0.5      # firn layers, firn base [m], initial firn per layer [mm per m above the base]
30 9            # evaluation of the mass balance: 30 September
28.5 1.375 3 0  # V = c A^gamma (million m3, km2): c, gamma; elevation bands; extra weight of band 0
firn.stack
0
firn.stat 5001                  # water equivalent in firn per sub-basin, daily
glacier_mass_balance.asc
0
glacier_mass_balance_old.asc
0
glacier_mass_balance.stat 5001          # mass balance since the start (a year's: its change from one 30 September to the next), mm over the sub-basin
glacier_mass_balance_glacier.stat 5001  # the same, mm over the glacier
1.0                             # debris scaling (no debris grid)
snow_without_glaciers.stat 0
snow_on_glacier_solid.asc
0
snow_on_glacier_liquid.asc
0
snow_on_glacier_total.asc
0
snow_melt_on_glacier.asc
0
surftemp_on_glacier.asc
0
snowtemp_on_glacier.asc
0
snow_evaporation_on_glacier.asc
0
1000 0.25       # snow [mm] kept on a partly glacierised cell; size of a new glacier on a cell
"""

lines = read_text(src, "the example's control file").split("\n")
out, section, skip = [], None, False
for line in lines:
    head_ = line.strip()
    # Silting-up and surface routing cannot run beside glaciers: they are switched off
    # in this run.
    if head_ in ("[SiltingUpModel]", "[SurfaceRoutingModel]"):
        out += [line, "0     # off: does not run beside the glacier model", "1440", ""]
        skip = True
        continue
    # Groundwater stays off: the aquifers' fixed heads belong to the terrain at its own height.
    if head_ == "[groundwater_flow]":
        out += [line, "0     # off: the aquifers belong to the terrain at its own height", "1440", ""]
        skip = True
        continue
    if skip and head_.startswith("["):
        skip = False
    if skip:
        continue
    if head_.startswith("$set $outpath"):
        out.append("$set $outpath = ./glacier/")
        continue
    if head_.startswith("["):
        section = head_
    if section == "[elevation_model]" and head_.startswith("$inpath//dem.asc"):
        out.append("$inpath//dem_glacier.asc")
        continue
    if section == "[standard_grids]":
        if head_.split("#")[0].strip().isdigit():
            out.append(str(int(head_.split("#")[0]) + 2) + "     # standard grids, with the two glacier grids")
            continue
        if head_.startswith("dem.asc elevation"):
            out.append("dem_glacier.asc elevation 1 writecode = 0      # terrain raised by 2500 m")
            # Fractions and codes are written at every month end (the 30 September
            # grids show the glaciers after the yearly update).
            out.append("glacier_cells.asc GlacierizedCells 0 writecode = 6")
            out.append("glacier_codes.asc GlacierCodes 0 writecode = 6")
            continue
    out.append(line)
text = "\n".join(out)
if "dem_glacier.asc elevation" not in text or "$inpath//dem_glacier.asc" not in text:
    sys.exit(f"elevation model or standard grids not found in {src}")
open(dst, "w").write(text.rstrip("\n") + "\n\n" + ICE_FIRN)
