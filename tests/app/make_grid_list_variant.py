#!/usr/bin/env python3
"""Turns a control file of the example basin (in the current folder) into one whose
temperature comes from a grid list (method 9), as a regional climate model gives it:
one grid per day in tgrid/ (the mean of the station file's values, moved to each cell's
height by -0.0065 K/m), listed in temperature_list.txt from `first` to `last`. The row
of the third day is "-9999" (the grid of the day before again), and the fourth day's
grid is named by its full path.

    make_grid_list_variant.py control.txt YYYY-MM-DD YYYY-MM-DD
"""
import datetime
import os
import re
import sys

control, first, last = sys.argv[1], *(datetime.date.fromisoformat(d) for d in sys.argv[2:4])
dem = open("dem.asc").read().split("\n")
header, rows = dem[:6], [[float(v) for v in line.split()] for line in dem[6:] if line.strip()]
nodata = float(header[5].split()[1])
lines = open("temperature_daily.txt").read().split("\n")
altitudes = [float(v) for v in lines[1].split()[4:]]
mean_altitude = sum(altitudes) / len(altitudes)
values = {}
for line in lines[5:]:
    w = line.split()
    if len(w) > 4:
        day = datetime.date(int(w[0]), int(w[1]), int(w[2]))
        station = [float(v) for v in w[4:] if float(v) > -9998]
        values[day] = sum(station) / len(station)
os.makedirs("tgrid", exist_ok=True)
listing = ["grid list of daily temperature", "YY MM DD HH 50", "YY MM DD HH " + header[2].split()[1],
           "YY MM DD HH " + header[3].split()[1], "YY MM DD HH rcm"]
day, k = first, 0
while day <= last:
    name = f"tgrid/t_{day:%Y%m%d}.asc"
    with open(name, "w") as f:
        f.write("\n".join(header) + "\n")
        for row in rows:
            f.write(" ".join("-9999" if v == nodata else f"{values[day] - 0.0065 * (v - mean_altitude):.3f}"
                             for v in row) + "\n")
    listed = "-9999" if k == 2 else os.path.abspath(name) if k == 3 else name
    listing.append(f"{day.year} {day.month} {day.day} 24 {listed}")
    day, k = day + datetime.timedelta(days=1), k + 1
open("temperature_list.txt", "w").write("\n".join(listing) + "\n")
text = open(control).read()
section = re.search(r"\[temperature\]\n[^\n]*\n[^\n]*\n[^\n]*\n", text)
text = text[:section.start()] + ("[temperature]\n9\ntemperature_list.txt\n8.916787e-5 0.0767528404 127 6e-6 0.098\n") \
    + text[section.end():]
open(control, "w").write(text)
