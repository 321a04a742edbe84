#!/usr/bin/env python3
"""Water balance of the example basin over the daily run, from the daily statistics
files: precipitation, all evapotranspiration (interception, snow, soil and plants),
total runoff Qg (QGSR when surface routing forms it), and the change of the soil
water, ponded water, snow cover, interception storage and surface water between the
end of the first and the end of the last day. What is left over is the water held
in the runoff stores and travel-time zones of the sub-basins (and the files'
rounding): a few mm at most.

    soil_balance.py <folder with precipitation.stat, etr.stat, qg.stat, sb_2.stat and,
                     where written, pond.stat, snow_storage.stat, si.stat,
                     irrigation_river.stat, irrigation_groundwater.stat; with surface
                     routing on qgsr.stat and sr_storage.stat in place of qg.stat>
"""
import os
import sys


def read(path):
    """Column names and rows of values (date columns dropped) of a statistics file."""
    lines = open(path).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
    return names, rows


def basin(rows, names):
    """The basin column (the total) of each row."""
    k = names.index("tot_average") if "tot_average" in names else len(names) - 1
    return [r[k] for r in rows]


folder = sys.argv[1] if len(sys.argv) > 1 else "."


def series(name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    names, rows = read(path)
    return basin(rows, names)


# With surface routing on, the runoff is what it forms (QGSR) and water stands on the
# surface between the cells (its storage statistics).
routed = os.path.exists(os.path.join(folder, "qgsr.stat"))
p, et, soil = series("precipitation.stat"), series("etr.stat"), series("sb_2.stat")
qg = series("qgsr.stat") if routed else series("qg.stat")
pond, snow, canopy = series("pond.stat"), series("snow_storage.stat"), series("si.stat")
# Irrigation: river water enters the soil from outside the soil's balance; groundwater
# irrigation is taken from the sub-basin's own baseflow (or its aquifer), so it only
# moves water within the balance.
river, pumped = series("irrigation_river.stat"), series("irrigation_groundwater.stat")
surface = series("sr_storage.stat") if routed else None
days = min(len(p), len(et), len(qg), len(soil))
# Fluxes of days 2..N against the stores at the end of day 1 and of day N.
P, ET, Q = sum(p[1:days]), sum(et[1:days]), sum(qg[1:days])


def change(s):
    return s[days - 1] - s[0] if s else 0.0


dS, dPond, dSnow, dCanopy, dSurface = change(soil), change(pond), change(snow), change(canopy), change(surface)
I = sum(river[1:days]) if river else 0.0
rest = P + I - ET - Q - dS - dPond - dSnow - dCanopy - dSurface
print(f"basin water balance over {days - 1} days [mm]")
print(f"  precipitation                 P  {P:10.2f}")
if river is not None:
    print(f"  irrigation from the river     I  {I:10.2f}")
    print(f"  (irrigation from groundwater     {sum(pumped[1:days]) if pumped else 0.0:10.2f}, taken from the baseflow)")
print(f"  evapotranspiration            ET {ET:10.2f}")
print(f"  total runoff                  Qg {Q:10.2f}" + ("   (QGSR of surface routing)" if routed else ""))
print(f"  change of soil water             {dS:10.2f}")
print(f"  change of ponded water           {dPond:10.2f}" + ("" if pond else "   (ponding off)"))
print(f"  change of snow cover             {dSnow:10.2f}")
print(f"  change of interception storage   {dCanopy:10.2f}")
if routed:
    print(f"  change of water on the surface   {dSurface:10.2f}")
print(f"  remainder (runoff stores)        {rest:10.2f}")
