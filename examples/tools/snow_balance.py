#!/usr/bin/env python3
"""Water balance of the snow cover per sub-basin from the daily statistics files of
the snow model: sum of snowfall and rain, minus the outflow of the snow cover, minus
snow evaporation, minus the storage left at the end (the run starts without snow).
Each term is a sum of the steps' sub-basin means as the files print them, rounded to
their last decimal, so the balance is 0 to the files' rounding; the tool says whether it
closes to 0.01 mm, else whether it closes to that rounding: each row printed with d
decimals is off by up to half a unit h of its last decimal, and the N rows summed (of
every term, the final storage included) add such errors up like a random walk, to a
spread of sqrt(sum of h^2 / 3); a remainder within four times that spread is the files'
rounding (0.22 mm over two years of hourly rows, with snowfall and rain of three
decimals and the outflow of four).

With layered snow ([LayeredSnowModel] on) the soil also drains the pack directly: its
liquid leaves the layers into the free pores of the top soil layers, as direct runoff
and sideways, and water the soil lets into the pack refreezes there. The snow model
writes that net water, taken from the pack between its step and the end of the step,
as snow_outflow_to_soil.stat (the outflow statistic's name with "_to_soil"); the tool
subtracts it as "to soil". A run with layered snow without that file (an earlier
version, or the outflow statistic off) has no size for it: the tool says so and gives
no verdict.

In a sub-basin with glaciers the figure does not apply: snow_storage.stat counts a
cell's ice-free snow whole, also where ice covers the cell, and holds no term for the
snow and firn on the glaciers, the melt of the glaciers' ice or the snow the yearly
glacier update moves between the shares; the tool prints "n/a" there (soil_balance.py
forms the balance with the glaciers' stores). The glacier sub-basins are those where
the glacier grid of the run's control file (GlacierizedCells, or ice_firn) holds a
glacierised share, at the start or in the grid the run wrote at its end.

    snow_balance.py <folder with p_snow.stat, p_rain.stat, snow_outflow.stat, snow_storage.stat
                     and, when evapotranspiration runs, snow_evaporation.stat; with layered
                     snow snow_outflow_to_soil.stat>
                    [--control <control file>]

The control file is the one given, else the one in the folder or in the folder above it
whose output folder it is (see run_files.py); without one the tool cannot tell the
glacier sub-basins and says so when the folder holds glacier statistics.
"""
import math
import os

from ascii_grid import read_grid
from run_files import ControlFile, arguments, controls_of_folder, fail, need
from stat_file import read_stat


def read(path):
    """Column names and the rows of values (date columns dropped) of a statistics file;
    a file that is none, or a row cut short, ends the tool naming the file and line."""
    names, _, rows = read_stat(path)
    if not rows:
        fail(f"{path}: the file holds no rows (the run wrote no step yet)")
    return names, [v for _, v in rows]


def half_unit(path):
    """Half a unit of the last decimal the file prints its values with (every row of a
    statistics file is written with the same decimals)."""
    with open(path, encoding="latin-1") as f:
        for n, line in enumerate(f):
            fields = line.split()
            if n < 3 or len(fields) <= 4 or not fields[0].isdigit():
                continue
            for x in fields[4:]:
                if "." in x and "e" not in x.lower():
                    return 0.5 * 10.0 ** -len(x.split(".")[1])
    return 0.5


def glacier_subbasins(folder, control):
    """The zone codes (str) of the sub-basins with a glacierised share, or None when the
    run has no glaciers."""
    name = control.standard_grid("GlacierizedCells") or control.standard_grid("ice_firn")
    if not name or not control.switched_on("snow_model"):
        return None
    grids = [control.grid_input(name, "the glacier grid at the start")]
    end = os.path.join(folder, name)
    if os.path.exists(end):
        grids.append(end)
    _, zh, zones = read_grid(control.subbasin_grid())
    out = set()
    for path in grids:
        _, gh, shares = read_grid(path)
        for zrow, grow in zip(zones, shares):
            for z, g in zip(zrow, grow):
                if z != zh["nodata_value"] and g != gh["nodata_value"] and g > 0:
                    out.add(str(int(z)))
    return out


(folder,), given = arguments(__doc__, 1, 1, ("--control",))
for name in ("p_snow.stat", "p_rain.stat", "snow_outflow.stat", "snow_storage.stat"):
    need(os.path.join(folder, name), "a statistics file of the snow model (the tool reads the example's names)")


def same_columns(path):
    """The rows of a file whose columns are those of p_snow.stat."""
    columns, rows = read(path)
    if columns != names:
        fail(f"{path}: its columns ({' '.join(columns)}) are not those of p_snow.stat ({' '.join(names)}): the files "
             "are of different runs")
    return rows


names, snow = read(os.path.join(folder, "p_snow.stat"))
rain = same_columns(os.path.join(folder, "p_rain.stat"))
out = same_columns(os.path.join(folder, "snow_outflow.stat"))
storage = same_columns(os.path.join(folder, "snow_storage.stat"))
evaporation_file = os.path.join(folder, "snow_evaporation.stat")
evaporation = same_columns(evaporation_file) if os.path.exists(evaporation_file) else None
to_soil_file = os.path.join(folder, "snow_outflow_to_soil.stat")
to_soil = same_columns(to_soil_file) if os.path.exists(to_soil_file) else None
found = [given["--control"]] if given["--control"] else controls_of_folder(folder)
control = ControlFile(found[0]) if len(found) == 1 else None
glaciers = glacier_subbasins(folder, control) if control else None
layered = control is not None and control.switched_on("LayeredSnowModel")
TOLERANCE_MM = 0.01
# Variance of the rounding of the terms' sums (per column: every file's rows, and the one
# value of the final storage).
rounding_variance = (len(snow) * half_unit(os.path.join(folder, "p_snow.stat")) ** 2
                     + len(rain) * half_unit(os.path.join(folder, "p_rain.stat")) ** 2
                     + len(out) * half_unit(os.path.join(folder, "snow_outflow.stat")) ** 2
                     + half_unit(os.path.join(folder, "snow_storage.stat")) ** 2) / 3
if to_soil:
    rounding_variance += len(to_soil) * half_unit(to_soil_file) ** 2 / 3
if evaporation:
    rounding_variance += len(evaporation) * half_unit(evaporation_file) ** 2 / 3
ROUNDING_MM = 4 * math.sqrt(rounding_variance)
rows_summed = len(snow) + len(rain) + len(out) + 1 + (len(to_soil) if to_soil else 0) + \
    (len(evaporation) if evaporation else 0)

print("snow cover water balance per sub-basin [mm]: input - outflow - to soil (layered snow) - snow evaporation "
      "- final storage")
print(f"{'sub-basin':>10} {'snow':>10} {'rain':>10} {'outflow':>10} {'to soil':>10} {'evaporation':>12} "
      f"{'storage':>10} {'balance':>10}")
open_rests = []
rounded_rests = []
formed = 0
for k, name in enumerate(names):
    s = sum(r[k] for r in snow)
    p = sum(r[k] for r in rain)
    q = sum(r[k] for r in out)
    d = sum(r[k] for r in to_soil) if to_soil else 0.0
    e = sum(r[k] for r in evaporation) if evaporation else 0.0
    final = storage[-1][k]
    # The basin's total holds the glacier sub-basins' terms too.
    applies = not glaciers or (name not in glaciers and name != "tot_average")
    rest = s + p - q - d - e - final
    balance = f"{rest:10.3f}" if applies else f"{'n/a':>10}"
    print(f"{name:>10} {s:10.3f} {p:10.3f} {q:10.3f} {d:10.3f} {e:12.3f} {final:10.3f} {balance}")
    if applies:
        formed += 1
        if abs(rest) > max(TOLERANCE_MM, ROUNDING_MM):
            open_rests.append(name)
        elif abs(rest) > TOLERANCE_MM:
            rounded_rests.append(name)
if glaciers:
    print(f"(n/a: sub-basins with glaciers ({', '.join(sorted(glaciers, key=int))}) and the basin: snow_storage.stat "
          "holds no term for the snow and firn on the glaciers, their ice melt or the snow the yearly update moves; "
          "soil_balance.py forms their balance)")
elif glaciers is None and len(found) != 1 and os.path.exists(os.path.join(folder, "glacier_melt_ice.stat")):
    print("(the folder holds glacier statistics, but no single control file names it as its output folder: the "
          "balance does not apply to sub-basins with glaciers; name the control file with --control to mark them)")
if not evaporation:
    print("(no snow evaporation: evapotranspiration is off in this example)")
if layered and not to_soil:
    print("not formed whole: layered snow is on, and the soil drains the pack directly, but the folder holds no "
          "snow_outflow_to_soil.stat (a run of an earlier version, or the outflow statistic off): the balances hold "
          "that water")
elif not formed:
    print("no balance formed: every sub-basin has glaciers")
elif open_rests:
    print(f"does not close to {TOLERANCE_MM} mm nor to the files' rounding ({ROUNDING_MM:.3f} mm over the "
          f"{rows_summed} rows summed) in {', '.join(open_rests)}")
elif rounded_rests:
    print(f"the snow cover's balance closes to the files' rounding: the remainders of {', '.join(rounded_rests)} are "
          f"within {ROUNDING_MM:.3f} mm, what the rounding of the {rows_summed} rows summed leaves")
else:
    print(f"the snow cover's balance closes (to {TOLERANCE_MM} mm)")
