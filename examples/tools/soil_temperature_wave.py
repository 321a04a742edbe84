#!/usr/bin/env python3
"""The daily temperature wave in the soil of the hourly run's control cell: for the air
and for every soil layer, the daily amplitude and the hour of the maximum over the last
days of the run, fitted as mean + trend + one harmonic of 24 h. Conduction damps the
wave and delays it with depth; in a uniform soil the amplitude falls as e^(-z/d) while
the maximum comes z/d x 24 h / (2 pi) later (d the damping depth). The last column
shows that damping, with d taken from the delay between the first two layers.

    soil_temperature_wave.py <output folder of the hourly run> [--control <control file>] [--days <days>]

The control file is the one given, else the one in the output folder or in the folder
above it whose output folder (DefaultOutputDirectory) it is (see run_files.py). From it
come the control cell's temperature file ([heat_transfer], written into the output
folder), the air temperature's station file ([temperature], its first station) and the
layers of the first soil of [soil_table] ("layers = n1 n2 ...; thickness = d1 d2 ...":
n1 layers of d1 m, then n2 of d2 m ...). The last 3 days by default.
"""
import math
import os
import re

from run_files import arguments, fail, need, run_control

OMEGA = 2 * math.pi / 24
(folder,), given = arguments(__doc__, 1, 1, ("--control", "--days"))
control = run_control(folder, given["--control"])
try:
    days = int(given["--days"] or 3)
    assert days >= 1
except (ValueError, AssertionError):
    fail(f"--days takes a whole number above 0, not {given['--days']}")
heat = control.values("heat_transfer") if control.section("heat_transfer") is not None else []
if not heat or heat[0][0] in ("0", "-0") or len(heat) < 24:
    fail(f"{control.path}: heat transport is off or [heat_transfer] names no temperature file of the control cell "
         "(its 24th value): the tool reads the soil temperatures of a run with heat transport")
detail = need(os.path.join(folder, os.path.basename(heat[23][0])),
              "the soil temperatures of the control cell ([heat_transfer])")
temperature = control.values("temperature") if control.section("temperature") is not None else []
air_file = None
if len(temperature) > 1:
    name = temperature[1][0]
    for base in (control.folder, os.getcwd()):
        if os.path.isfile(os.path.join(base, name)):
            air_file = os.path.join(base, name)
            break


def rows(path):
    """Records (year, month, day, hour, values...) of a file, header lines skipped."""
    out = []
    for n, line in enumerate(open(path, encoding="latin-1"), start=1):
        parts = line.split()
        if parts and parts[0].isdigit() and len(parts) > 4:
            try:
                out.append([int(p) for p in parts[:4]] + [float(p) for p in parts[4:]])
            except ValueError:
                fail(f"{path}, line {n}: not a date and numbers")
    return out


def solve(a, b):
    """Gaussian elimination with partial pivoting."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for i in range(n):
        p = max(range(i, n), key=lambda r: abs(m[r][i]))
        m[i], m[p] = m[p], m[i]
        for r in range(i + 1, n):
            f = m[r][i] / m[i][i]
            for c in range(i, n + 1):
                m[r][c] -= f * m[i][c]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (m[i][n] - sum(m[i][c] * x[c] for c in range(i + 1, n))) / m[i][i]
    return x


def harmonic(hours, values):
    """Mean, amplitude and hour of maximum of values at hours (least squares with a trend)."""
    basis = [lambda h: 1.0, lambda h: h - hours[0], lambda h: math.sin(OMEGA * h), lambda h: math.cos(OMEGA * h)]
    ata = [[sum(f(h) * g(h) for h in hours) for g in basis] for f in basis]
    atb = [sum(f(h) * v for h, v in zip(hours, values)) for f in basis]
    c0, _, a, b = solve(ata, atb)
    amplitude = math.hypot(a, b)
    hour = ((math.pi / 2 - math.atan2(b, a)) / OMEGA) % 24  # a sin + b cos peaks at wt + atan2(b, a) = pi/2
    return c0, amplitude, hour


soil = rows(detail)
if len(soil) < 24 * days:
    fail(f"{detail}: {len(soil)} hourly records, fewer than {days} days")
window = soil[-24 * days:]
dates = {tuple(r[:4]) for r in window}
# Hour at the end of each record's step, counted on from the first record's hour of day.
hours = [float(window[0][3] + i) for i in range(len(window))]
layers = len(window[0]) - 4
if layers < 2:
    fail(f"{detail}: fewer than two layers' temperatures in a line")


def soil_layers():
    """Thickness of every layer of the first soil of [soil_table]: per horizon its count
    of layers ("layers") and their thickness ("thickness"; the last value given stands
    for the horizons after it)."""
    block = " ".join(control.section("soil_table") or [])
    counts = re.search(r"\blayers\s*=\s*([^;}]*)", block)
    sizes = re.search(r"\bthickness\s*=\s*([^;}]*)", block)
    try:
        counts = [int(v) for v in re.split(r"[\s,]+", counts.group(1).strip())]
        sizes = [float(v) for v in sizes.group(1).split()]
    except (AttributeError, ValueError):
        fail(f"{control.path}: [soil_table]: no \"layers = ...; thickness = ...;\" in the first soil")
    out = []
    for h, n in enumerate(counts):
        out += [sizes[min(h, len(sizes) - 1)]] * n
    return out


thickness = soil_layers()
if len(thickness) < layers:
    fail(f"{detail}: {layers} layers, the first soil of [soil_table] in {control.path} has {len(thickness)}")

air = [r for r in rows(air_file) if tuple(r[:4]) in dates] if air_file else []
print(f"control cell, last {days} days of the run ({window[0][2]}.{window[0][1]}. to {window[-1][2]}.{window[-1][1]}.)")
print(f"{'':12}{'depth [m]':>10}{'mean [C]':>10}{'amplitude [K]':>15}{'max at [h]':>12}"
      f"{'A / A1':>9}{'e^(-dz/d)':>11}")
if len(air) == len(window):
    mean, amplitude, hour = harmonic(hours, [r[4] for r in air])
    print(f"{'air':12}{0.0:10.2f}{mean:10.2f}{amplitude:15.3f}{hour:12.1f}")
fits = [harmonic(hours, [r[4 + k] for r in window]) for k in range(layers)]
centres = [sum(thickness[:k]) + thickness[k] / 2 for k in range(layers)]
lag = (fits[1][2] - fits[0][2]) % 24 * OMEGA  # radians between layers 1 and 2
d = (centres[1] - centres[0]) / lag if lag > 0 else float("nan")
for k, (mean, amplitude, hour) in enumerate(fits):
    if amplitude < 0.001:
        print(f"layers {k + 1} to {layers}: daily amplitude below 0.001 K")
        break
    ratio = amplitude / fits[0][1] if fits[0][1] > 0 else float("nan")
    analytic = math.exp(-(centres[k] - centres[0]) / d) if d == d else float("nan")
    print(f"{'layer ' + str(k + 1):12}{centres[k]:10.2f}{mean:10.2f}{amplitude:15.4f}{hour:12.1f}"
          f"{ratio:9.3f}{analytic:11.3f}")
print(f"damping depth from the delay between layers 1 and 2: d = {d:.3f} m; the column's layers of "
      f"{thickness[0]:g} m are")
print("coarse against d, so the model damps the wave more than the delay alone suggests")
