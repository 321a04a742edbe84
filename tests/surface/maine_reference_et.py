#!/usr/bin/python3
"""Grass reference evapotranspiration of the Maine example's station weather, written
from FAO Irrigation and Drainage Paper 56 (Allen et al. 1998) with numpy, against the
model's Penman-Monteith on one cell of reference grass fed with the same files.

  maine_reference_et.py control <maine folder> <run folder>
      writes into <run folder> a one-cell control file (control.txt), its grids and the
      example's station files: one flat cell at the station's altitude, reference grass
      (albedo 0.23, a surface resistance of 70 s/m by day and by night, a roughness
      length that gives FAO's aerodynamic resistance 208/u2, no soil evaporation),
      only the evapotranspiration module on.
  maine_reference_et.py compare <run folder>
      prints per year the FAO-56 reference evapotranspiration of the station files and
      the model's potential evapotranspiration of the cell (etp.stat), in mm.

FAO-56 daily form (eqs. 6-13, 21-25, 37-40): Rs is the station's daily global
radiation, Rso = (0.75 + 2e-5 z) Ra, Rn = 0.77 Rs - Rnl; ea is the station's vapour
pressure; es and Rnl from Tmax and Tmin = Tmean -+ A/2 with A the control file's
monthly temperature amplitude; u2 = the station's wind; G = 0.
"""
import datetime
import math
import os
import re
import shutil
import sys

import numpy as np

STATION_FILES = ["temperature_daily.txt", "precipitation_daily.txt", "wind_daily.txt",
                 "vapor_pressure_daily.txt", "global_radiation_daily.txt"]
WIND = 2.0  # m/s of the station file; the roughness below is set for it


def station_series(path):
    """(altitude, [(date, value)]) of a station file with one station."""
    lines = open(path).read().splitlines()
    altitude = float(lines[1].split()[4])
    rows = []
    for line in lines[5:]:
        f = line.split()
        if len(f) >= 5:
            rows.append((datetime.date(int(f[0]), int(f[1]), int(f[2])), float(f[4])))
    return altitude, rows


def control_values(control):
    """Latitude and the twelve monthly temperature amplitudes of a control file."""
    text = open(control).read()
    latitude = float(re.search(r"\[coordinates\]\s*\n\s*([-0-9.]+)", text).group(1))
    ev = text[text.index("[evapotranspiration]"):]
    amp = re.search(r"\n((?:\s*[0-9.]+){12})\s*# daily temperature amplitude", ev).group(1)
    return latitude, [float(v) for v in amp.split()]


def fao56(folder, control):
    """{year: reference evapotranspiration [mm]} of the station files of folder."""
    latitude, amplitude = control_values(control)
    z, temp = station_series(f"{folder}/temperature_daily.txt")
    _, vap = station_series(f"{folder}/vapor_pressure_daily.txt")
    _, rad = station_series(f"{folder}/global_radiation_daily.txt")
    _, wind = station_series(f"{folder}/wind_daily.txt")
    dates = [d for d, _ in temp]
    T = np.array([v for _, v in temp])
    ea = np.array([v for _, v in vap]) / 10                 # kPa
    Rs = np.array([v for _, v in rad]) * 3600 / 1e6         # MJ/m2/day
    u2 = np.array([v for _, v in wind])
    A = np.array([amplitude[d.month - 1] for d in dates])
    J = np.array([d.timetuple().tm_yday for d in dates])
    tmax, tmin = T + A / 2, T - A / 2

    def e0(t):
        return 0.6108 * np.exp(17.27 * t / (t + 237.3))

    es = (e0(tmax) + e0(tmin)) / 2
    delta = 4098 * e0(T) / (T + 237.3) ** 2
    P = 101.3 * ((293 - 0.0065 * z) / 293) ** 5.26
    gamma = 0.665e-3 * P
    phi = math.radians(latitude)
    dr = 1 + 0.033 * np.cos(2 * np.pi / 365 * J)
    decl = 0.409 * np.sin(2 * np.pi / 365 * J - 1.39)
    ws = np.arccos(-np.tan(phi) * np.tan(decl))
    Ra = 24 * 60 / np.pi * 0.0820 * dr * (ws * np.sin(phi) * np.sin(decl) + np.cos(phi) * np.cos(decl) * np.sin(ws))
    Rso = (0.75 + 2e-5 * z) * Ra
    Rnl = 4.903e-9 * ((tmax + 273.16) ** 4 + (tmin + 273.16) ** 4) / 2 * (0.34 - 0.14 * np.sqrt(ea)) * \
        (1.35 * np.minimum(Rs / Rso, 1.0) - 0.35)
    Rn = 0.77 * Rs - Rnl
    et0 = (0.408 * delta * Rn + gamma * 900 / (T + 273) * u2 * (es - ea)) / (delta + gamma * (1 + 0.34 * u2))
    out = {}
    for d, v in zip(dates, et0):
        out[d.year] = out.get(d.year, 0.0) + v
    return out


def grass_roughness(u):
    """Roughness length [m] at which the model's 4.72 ln(20/z0)^2 / (1 + 0.54 u) is 208/u."""
    return 20 / math.exp(math.sqrt(208 / u * (1 + 0.54 * u) / 4.72))


def section_span(text, name):
    start = text.index(f"[{name}]")
    end = text.find("\n[", start + 1)
    return start, len(text) if end < 0 else end + 1


def make_control(maine, run):
    os.makedirs(run, exist_ok=True)
    for f in STATION_FILES:
        shutil.copy(f"{maine}/{f}", f"{run}/{f}")
    z, _ = station_series(f"{maine}/temperature_daily.txt")
    for name, value in (("dem.asc", f"{z:.1f}"), ("zones.asc", "1"), ("landuse.asc", "1")):
        with open(f"{run}/{name}", "w") as f:
            f.write("ncols\t1\nnrows\t1\nxllcorner\t578500.0\nyllcorner\t4965500.0\ncellsize\t1000.0\n"
                    f"nodata_value\t-9999\n{value}\n")
    text = open(f"{maine}/control.txt").read()
    # Only evapotranspiration: every other module switched off (its section keeps its
    # items, which a switched-off module does not read).
    for name in ("radiation_correction", "snow_model", "interception_model", "unsatzon_model", "routing_model"):
        s, e = section_span(text, name)
        body = text[s:e].split("\n")
        body[1] = "0"
        text = text[:s] + "\n".join(body) + text[e:]
    s, e = section_span(text, "output_list")
    text = text[:s] + "[output_list]\n1\n1\n\n" + text[e:]
    z0 = grass_roughness(WIND)
    row = lambda v: " ".join([f"{v}"] * 5)
    grass = (f"[landuse_table]\n1\n1 reference_grass method VariableDayCount {{\n"
             f"  JulDays = 1, 91, 182, 274, 366; Albedo = {row(0.23)}; rsc = {row(70)};\n"
             f"  LAI = {row(35.714)}; Z0 = {row(round(z0, 5))}; VCF = {row(1)}; RootDepth = {row(0.12)};\n"
             f"  AltDep = {row(0)}; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
             f"  rs_evaporation = {row(1e6)}; rs_interception = {row(70)}; }}\n\n")
    s, e = section_span(text, "landuse_table")
    text = text[:s] + grass + text[e:]
    with open(f"{run}/control.txt", "w") as f:
        f.write(text)


def model_years(run):
    names = None
    out = {}
    for line in open(f"{run}/etp.stat"):
        f = line.split()
        if names is None and f[:4] == ["YY", "MM", "DD", "HH"]:
            names = f
            continue
        if len(f) == len(names or []) and f[0].isdigit():
            out[int(f[0])] = out.get(int(f[0]), 0.0) + float(f[-1])
    return out


def main(argv):
    if argv[1] == "control":
        make_control(argv[2], argv[3])
        return
    run = argv[2]
    ref = fao56(run, f"{run}/control.txt")
    model = model_years(run)
    for y in sorted(ref):
        print(f"{y} FAO-56 {ref[y]:.1f} model {model.get(y, float('nan')):.1f}")


if __name__ == "__main__":
    main(sys.argv)
