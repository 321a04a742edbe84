"""Recomputes a zone statistics file from its input grids with numpy.

Arguments: statistics file, zone grid, cell-weight grid, value grids (steps stacked),
statcode, precision, listed codes (comma separated or "-"), title line.
Prints OK, or the first mismatch and exits with 1.
"""
import sys

import numpy as np

NODATA = -9999.0

path, zone_f, weight_f, values_f = sys.argv[1:5]
statcode, precision = int(sys.argv[5]), int(sys.argv[6])
listed = [] if sys.argv[7] == "-" else [int(c) for c in sys.argv[7].split(",")]
title = sys.argv[8]

zone = np.loadtxt(zone_f, ndmin=2)
weight = np.loadtxt(weight_f, ndmin=2)
nrows, ncols = zone.shape
values = np.loadtxt(values_f, ndmin=2).reshape(-1, nrows, ncols)
nsteps = values.shape[0]

inzone = zone != NODATA
code = np.where(inzone, np.trunc(zone), -1).astype(int)
codes = sorted(set(code[inzone].tolist()))
g = np.where(weight > NODATA, weight, 1.0)

# Per step and zone: value sum, cell-weighted weight sum, count.
V = np.zeros((nsteps, len(codes)))
W = np.zeros_like(V)
C = np.zeros_like(V)
for s in range(nsteps):
    ok = inzone & (values[s] != NODATA)
    for z, c in enumerate(codes):
        m = ok & (code == c)
        V[s, z] = (values[s][m] * g[m]).sum()
        W[s, z] = g[m].sum()
        C[s, z] = m.sum()

mode, agg = statcode // 1000, statcode % 1000
mean = mode in (1, 2, 5)
if mode in (2, 4):
    columns = list(range(len(codes)))
elif mode in (5, 6):
    columns = [codes.index(c) for c in listed]
else:
    columns = []

lines = open(path).read().split("\n")
assert lines[-1] == "", "file does not end with a line end"
lines = lines[:-1]

head1 = "\t".join(["YY", "MM", "DD", "HH"] + ['"%d"' % codes[z] for z in columns] + ["tot_average"])
if lines[0] != head1:
    print("header line 1: %r, expected %r" % (lines[0], head1))
    sys.exit(1)
if lines[1] != title:
    print("header line 2: %r, expected %r" % (lines[1], title))
    sys.exit(1)
fields3 = lines[2].split("\t")
if fields3[:4] != ["--"] * 4 or fields3[-1] != "1.0000" or len(fields3) != 5 + len(columns):
    print("header line 3: %r" % lines[2])
    sys.exit(1)

periods = nsteps // agg if agg > 0 else 0
data = lines[3:]
if len(data) != periods:
    print("%d data lines, expected %d" % (len(data), periods))
    sys.exit(1)

tol = 0.5 * 10.0 ** (-precision) + 1e-9
for p in range(periods):
    steps = list(range(p * agg, (p + 1) * agg))
    last = steps[-1]
    Vp = V[steps].sum(axis=0)
    Wp = W[steps].sum(axis=0) if mean else W[last]
    Cp = C[steps].sum(axis=0) if mean else C[last]
    zone_values = np.where(Cp > 0, Vp / np.where(Wp != 0, Wp, 1), 0.0)
    total = Vp.sum() / Wp.sum() if Wp.sum() > 0 else 0.0
    expected = [zone_values[z] for z in columns] + [total]
    f = data[p].split("\t")
    date = [int(x) for x in f[:4]]
    if date != [2001, 1, 1 + last // 24, last % 24]:
        print("line %d: date %r" % (p, date))
        sys.exit(1)
    got = [float(x) for x in f[4:]]
    if len(got) != len(expected):
        print("line %d: %d values, expected %d" % (p, len(got), len(expected)))
        sys.exit(1)
    for i, (a, b) in enumerate(zip(got, expected)):
        if abs(a - b) > tol:
            print("line %d column %d: file %.10f, numpy %.10f" % (p, i + 1, a, b))
            sys.exit(1)
        if len(f[4 + i].split(".")[1]) != precision:
            print("line %d column %d: %r not printed with %d decimals" % (p, i + 1, f[4 + i], precision))
            sys.exit(1)
print("OK")
