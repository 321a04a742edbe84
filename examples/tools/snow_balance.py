#!/usr/bin/env python3
"""Water balance of the snow cover per sub-basin from the daily statistics files of
the snow model: sum of snowfall and rain, minus the outflow of the snow cover, minus
snow evaporation, minus the storage left at the end (the run starts without snow).
Each term is a sum of daily sub-basin means, so the balance is 0 to the files'
rounding.

    snow_balance.py <folder with p_snow.stat, p_rain.stat, snow_outflow.stat, snow_storage.stat
                     and, when evapotranspiration runs, snow_evaporation.stat>
"""
import os

from run_files import arguments, need


def read(path):
    """Column names and the rows of values (date columns dropped) of a statistics file."""
    lines = open(path).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
    return names, rows


(folder,), _ = arguments(__doc__, 1, 1)
for name in ("p_snow.stat", "p_rain.stat", "snow_outflow.stat", "snow_storage.stat"):
    need(os.path.join(folder, name), "a statistics file of the snow model (the tool reads the example's names)")
names, snow = read(os.path.join(folder, "p_snow.stat"))
_, rain = read(os.path.join(folder, "p_rain.stat"))
_, out = read(os.path.join(folder, "snow_outflow.stat"))
_, storage = read(os.path.join(folder, "snow_storage.stat"))
evaporation_file = os.path.join(folder, "snow_evaporation.stat")
evaporation = read(evaporation_file)[1] if os.path.exists(evaporation_file) else None

print("snow cover water balance per sub-basin [mm]: input - outflow - snow evaporation - final storage")
print(f"{'sub-basin':>10} {'snow':>10} {'rain':>10} {'outflow':>10} {'evaporation':>12} {'storage':>10} {'balance':>10}")
for k, name in enumerate(names):
    s = sum(r[k] for r in snow)
    p = sum(r[k] for r in rain)
    q = sum(r[k] for r in out)
    e = sum(r[k] for r in evaporation) if evaporation else 0.0
    final = storage[-1][k]
    print(f"{name:>10} {s:10.3f} {p:10.3f} {q:10.3f} {e:12.3f} {final:10.3f} {s + p - q - e - final:10.3f}")
if not evaporation:
    print("(no snow evaporation: evapotranspiration is off in this example)")
