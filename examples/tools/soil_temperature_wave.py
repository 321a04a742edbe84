#!/usr/bin/env python3
"""The daily temperature wave in the soil of the hourly run's control cell: for the air
and for every soil layer, the daily amplitude and the hour of the maximum over the last
days of the run, fitted as mean + trend + one harmonic of 24 h. Conduction damps the
wave and delays it with depth; in a uniform soil the amplitude falls as e^(-z/d) while
the maximum comes z/d x 24 h / (2 pi) later (d the damping depth). The last column
shows that damping, with d taken from the delay between the first two layers.

    soil_temperature_wave.py <soil_temperature_hourly.txt> <temperature_hourly.txt> <control_hourly.txt> [days]
"""
import math
import re
import sys

detail, air_file, control = sys.argv[1], sys.argv[2], sys.argv[3]
days = int(sys.argv[4]) if len(sys.argv) > 4 else 3
OMEGA = 2 * math.pi / 24


def rows(path):
    """Records (year, month, day, hour, values...) of a file, header lines skipped."""
    out = []
    for line in open(path):
        parts = line.split()
        if parts and parts[0].isdigit() and len(parts) > 4:
            out.append([int(p) for p in parts[:4]] + [float(p) for p in parts[4:]])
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
    sys.exit(f"{detail}: {len(soil)} hourly records, fewer than {days} days")
window = soil[-24 * days:]
dates = {tuple(r[:4]) for r in window}
# Hour at the end of each record's step, counted on from the first record's hour of day.
hours = [float(window[0][3] + i) for i in range(len(window))]
layers = len(window[0]) - 4

text = open(control).read()
block = text[text.index("[soil_table]"):]
thickness = float(re.search(r"thickness\s*=\s*([0-9.eE+-]+)", block).group(1))

air = [r for r in rows(air_file) if tuple(r[:4]) in dates]
print(f"control cell, last {days} days of the run ({window[0][2]}.{window[0][1]}. to {window[-1][2]}.{window[-1][1]}.)")
print(f"{'':12}{'depth [m]':>10}{'mean [C]':>10}{'amplitude [K]':>15}{'max at [h]':>12}"
      f"{'A / A1':>9}{'e^(-dz/d)':>11}")
if len(air) == len(window):
    mean, amplitude, hour = harmonic(hours, [r[4] for r in air])
    print(f"{'air':12}{0.0:10.2f}{mean:10.2f}{amplitude:15.3f}{hour:12.1f}")
fits = [harmonic(hours, [r[4 + k] for r in window]) for k in range(layers)]
centres = [thickness * (k + 0.5) for k in range(layers)]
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
print(f"damping depth from the delay between layers 1 and 2: d = {d:.3f} m; the column's 0.2 m layers are")
print("coarse against d, so the model damps the wave more than the delay alone suggests")
