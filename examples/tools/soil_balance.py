#!/usr/bin/env python3
"""Water balance of the example basin over the daily run, from the daily statistics
files: precipitation, all evapotranspiration (interception, snow, soil and plants),
total runoff Qg (QGSR when surface routing forms it), and the change of the soil
water, ponded water, snow cover, interception storage and surface water between the
end of the first and the end of the last day. What is left over is the water held
in the runoff stores and travel-time zones of the sub-basins (and the files'
rounding): a few mm at most, for the basin and for each sub-basin. Groundwater
irrigation is pumped from the irrigated sub-basin's own saturated zone and given up by
its baseflow, so it moves water within the sub-basin's balance: the sub-basin's
remainder would grow by any irrigated water not taken.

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


def column(rows, names, zone):
    """The column of a sub-basin (zone code) or, for None, of the basin (the total)."""
    if zone is None:
        k = names.index("tot_average") if "tot_average" in names else len(names) - 1
    else:
        k = names.index(zone)
    return [r[k] for r in rows]


folder = sys.argv[1] if len(sys.argv) > 1 else "."


def series(name, zone=None):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    names, rows = read(path)
    return column(rows, names, zone)


# With surface routing on, the runoff is what it forms (QGSR) and water stands on the
# surface between the cells (its storage statistics).
routed = os.path.exists(os.path.join(folder, "qgsr.stat"))


def balance(zone):
    """The balance terms of a sub-basin (zone code) or, for None, of the basin [mm]."""
    p, et, soil = series("precipitation.stat", zone), series("etr.stat", zone), series("sb_2.stat", zone)
    qg = series("qgsr.stat", zone) if routed else series("qg.stat", zone)
    pond, snow, canopy = series("pond.stat", zone), series("snow_storage.stat", zone), series("si.stat", zone)
    # Irrigation: river water enters the soil from outside the soil's balance; groundwater
    # irrigation is pumped from the sub-basin's own saturated zone (or its aquifer) and
    # given up by its baseflow, so it only moves water within the balance.
    river, pumped = series("irrigation_river.stat", zone), series("irrigation_groundwater.stat", zone)
    surface = series("sr_storage.stat", zone) if routed else None
    days = min(len(p), len(et), len(qg), len(soil))

    def change(s):
        return s[days - 1] - s[0] if s else 0.0

    # Fluxes of days 2..N against the stores at the end of day 1 and of day N.
    b = {"days": days, "P": sum(p[1:days]), "ET": sum(et[1:days]), "Q": sum(qg[1:days]),
         "I": sum(river[1:days]) if river else 0.0, "G": sum(pumped[1:days]) if pumped else 0.0,
         "irrigation": river is not None, "pond": pond is not None,
         "dS": change(soil), "dPond": change(pond), "dSnow": change(snow), "dCanopy": change(canopy),
         "dSurface": change(surface)}
    b["rest"] = (b["P"] + b["I"] - b["ET"] - b["Q"] - b["dS"] - b["dPond"] - b["dSnow"] - b["dCanopy"]
                 - b["dSurface"])
    return b


b = balance(None)
print(f"basin water balance over {b['days'] - 1} days [mm]")
print(f"  precipitation                 P  {b['P']:10.2f}")
if b["irrigation"]:
    print(f"  irrigation from the river     I  {b['I']:10.2f}")
    print(f"  (irrigation from groundwater     {b['G']:10.2f}, pumped from the sub-basins' groundwater)")
print(f"  evapotranspiration            ET {b['ET']:10.2f}")
print(f"  total runoff                  Qg {b['Q']:10.2f}" + ("   (QGSR of surface routing)" if routed else ""))
print(f"  change of soil water             {b['dS']:10.2f}")
print(f"  change of ponded water           {b['dPond']:10.2f}" + ("" if b["pond"] else "   (ponding off)"))
print(f"  change of snow cover             {b['dSnow']:10.2f}")
print(f"  change of interception storage   {b['dCanopy']:10.2f}")
if routed:
    print(f"  change of water on the surface   {b['dSurface']:10.2f}")
print(f"  remainder (runoff stores)        {b['rest']:10.2f}")
names, _ = read(os.path.join(folder, "precipitation.stat"))
zones = [n for n in names if n != "tot_average"]
print("  per sub-basin [mm]: sub-basin, irrigation from groundwater, from the river, remainder (runoff stores)")
for z in zones:
    s = balance(z)
    print(f"    {z:>4} {s['G']:10.2f} {s['I']:10.2f} {s['rest']:10.2f}")
