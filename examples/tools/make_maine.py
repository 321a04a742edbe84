#!/usr/bin/env python3
"""Builds the gauged Maine example (Narraguagus River at Cherryfield, USGS 01022500)
from the CAMELS files of the basin: the station files of its Daymet basin-mean
forcing and a synthetic terrain of the basin's area and mean elevation.

    make_maine.py <folder with forcing_daymet.txt> <first year> <last year> <out folder>

Weather: the basin-mean series is one station at the centre of the basin, at the
mean elevation of the forcing's header (133 m). Rows are stamped with hour 24, the
end of the day:
- temperature: daily mean, (tmax + tmin) / 2 [deg C]
- precipitation [mm/day]
- global radiation: srad [W/m2, mean over the daylight hours] x day length [s] / 3600,
  the day's sum [Wh/m2]
- vapour pressure: vp [Pa] / 100 [hPa]
- wind speed: Daymet has none; 2 m/s every day, the value FAO-56 (Allen et al. 1998)
  takes where wind is not measured.

Terrain (synthetic, the real one is not part of the data): 1 km cells on an ellipse
of 574 cells (the gauge's 573.6 km2), elongated north-south as the real basin is,
with its outlet at the southern tip. The valley falls 2 m per km towards the outlet,
the sides rise 12 m per km from the valley axis, and gentle hills give the cells all
exposures; elevations are then scaled so that the basin's mean is 93 m (CAMELS
elev_mean 92.7 m) over an outlet at 10 m. Three sub-basins of whole rows, of about a third
of the area each: 1 the upper (northern) part, 2 the middle, 3 the lower one with the
outlet. Land use
1 (mixed forest, 92 % of the basin) everywhere. The areas of the sub-basins are
printed for the routing descriptions of the control file.
"""
import math
import os
import sys

from run_files import arguments, fail, read_text

(src, first, last, out), _ = arguments(__doc__, 4, 4)
try:
    first, last = int(first), int(last)
except ValueError:
    fail(f"the first and the last year are whole numbers, not {first} and {last}")
if not os.path.isdir(out):
    fail(f"{out} is not a folder: the folder the example's files are written to")
forcing = read_text(os.path.join(src, "forcing_daymet.txt"), "the CAMELS Daymet forcing of the basin")

CELL = 1000.0                    # m
NROWS, NCOLS = 52, 18
XLL, YLL = 570000.0, 4940000.0   # UTM zone 19 N frame around the basin (approximate)
CELLS = 574                      # 573.6 km2 in 1 km2 cells
MEAN_ELEVATION, OUTLET_ELEVATION = 93.0, 10.0
STATION_ALTITUDE = 133           # mean elevation of the Daymet forcing (its header)

# --- terrain ---------------------------------------------------------------------
crow, ccol = (NROWS - 1) / 2, (NCOLS - 1) / 2
a, b = 25.0, 573.6 / (math.pi * 25.0)   # semi-axes in cells (rows, columns)


def ellipse(r, c):
    return ((r - crow) / a) ** 2 + ((c - ccol) / b) ** 2


# the CELLS cells nearest the centre in the ellipse's metric (ties by position)
ranked = sorted(((ellipse(r, c), r, c) for r in range(NROWS) for c in range(NCOLS)))
inside = {(r, c) for _, r, c in ranked[:CELLS]}
outlet_row = max(r for r, _ in inside)
outlet_col = min((abs(c - ccol), c) for r, c in inside if r == outlet_row)[1]
top_row = min(r for r, _ in inside)

raw = {}
for r, c in inside:
    along = (outlet_row - r) * CELL / 1000.0          # km up the valley from the outlet
    lateral = abs(c - outlet_col) * CELL / 1000.0     # km from the valley axis
    hills = 6.0 * math.sin(r * 0.9) * math.cos(c * 1.3)
    raw[(r, c)] = 2.0 * along + 12.0 * lateral + hills
raw[(outlet_row, outlet_col)] = min(raw.values()) - 1.0   # the outlet is the lowest cell
low = raw[(outlet_row, outlet_col)]
mean_raw = sum(raw.values()) / len(raw)
scale = (MEAN_ELEVATION - OUTLET_ELEVATION) / (mean_raw - low)
dem = {k: OUTLET_ELEVATION + (v - low) * scale for k, v in raw.items()}

# sub-basins of about equal area: whole rows, cut where a third of the cells lies above
cells_above, count = {}, 0
for r in range(NROWS):
    cells_above[r] = count
    count += sum(1 for c in range(NCOLS) if (r, c) in inside)


def zone(r):
    return 1 + min(2, 3 * cells_above[r] // CELLS)


def write_grid(name, value):
    with open(f"{out}/{name}", "w") as f:
        f.write(f"ncols\t{NCOLS}\nnrows\t{NROWS}\nxllcorner\t{XLL:.1f}\nyllcorner\t{YLL:.1f}\n"
                f"cellsize\t{CELL:.1f}\nnodata_value\t-9999\n")
        for r in range(NROWS):
            f.write("\t".join(value(r, c) if (r, c) in inside else "-9999" for c in range(NCOLS)) + "\n")


write_grid("dem.asc", lambda r, c: f"{dem[(r, c)]:.1f}")
write_grid("zones.asc", lambda r, c: str(zone(r)))
write_grid("landuse.asc", lambda r, c: "1")

areas = {z: sum(1 for r, _ in inside if zone(r) == z) * CELL * CELL / 1e6 for z in (1, 2, 3)}
mean = sum(float(f"{v:.1f}") for v in dem.values()) / len(dem)
print(f"terrain: {len(inside)} cells of {CELL:.0f} m, mean elevation {mean:.1f} m, "
      f"{min(dem.values()):.1f} to {max(dem.values()):.1f} m; outlet row {outlet_row + 1} column {outlet_col + 1}")
print("sub-basin areas [km2]: " + ", ".join(f"{z}: {areas[z]:.1f}" for z in areas))

# --- weather -----------------------------------------------------------------------
station_x = XLL + (ccol + 0.5) * CELL
station_y = YLL + (NROWS - crow - 0.5) * CELL
lines = forcing.splitlines()
rows = []
for n, line in enumerate(lines[4:], start=5):
    f = line.split()
    if not f:
        continue
    try:
        y, m, d = int(f[0]), int(f[1]), int(f[2])
        dayl, prcp, srad, swe, tmax, tmin, vp = (float(v) for v in f[4:11])
    except (ValueError, IndexError):
        fail(f"{src}/forcing_daymet.txt, line {n}: not the CAMELS Daymet columns (year month day hour dayl prcp srad "
             "swe tmax tmin vp)")
    if not first <= y <= last:
        continue
    rows.append((y, m, d, {
        "temperature": f"{(tmax + tmin) / 2:.2f}",
        "precipitation": f"{prcp:.2f}",
        "global_radiation": f"{srad * dayl / 3600:.1f}",
        "vapor_pressure": f"{vp / 100:.2f}",
        "wind": "2.0",
    }))

titles = {
    "temperature": ("temperature_daily.txt", "daily mean air temperature [deg C], (tmax + tmin) / 2"),
    "precipitation": ("precipitation_daily.txt", "daily precipitation [mm]"),
    "global_radiation": ("global_radiation_daily.txt", "daily global radiation [Wh/m2], srad x day length"),
    "vapor_pressure": ("vapor_pressure_daily.txt", "daily vapour pressure [hPa]"),
    "wind": ("wind_daily.txt", "daily wind speed [m/s], 2 m/s (FAO-56 default; Daymet has no wind)"),
}
for key, (path, title) in titles.items():
    with open(f"{out}/{path}", "w") as f:
        f.write(f"{title}, Daymet basin mean of the Narraguagus River basin (CAMELS 01022500) {first}-{last}\n")
        f.write(f"YY MM DD HH {STATION_ALTITUDE}\n")
        f.write(f"YY MM DD HH {station_x:.1f}\n")
        f.write(f"YY MM DD HH {station_y:.1f}\n")
        f.write("YY MM DD HH Narraguagus\n")
        for y, m, d, v in rows:
            f.write(f"{y} {m} {d} 24 {v[key]}\n")
if not rows:
    fail(f"{src}/forcing_daymet.txt: no day of {first}-{last}")
print(f"weather: {len(rows)} days, station at ({station_x:.0f}, {station_y:.0f}), {STATION_ALTITUDE} m")
