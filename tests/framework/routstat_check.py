"""Recomputes the goodness-of-fit blocks of a routed-discharge file with numpy.

Arguments: statistics file, observed series (one row per step, one column per
sub-basin). Simulated discharges are the file's data columns. The pair of step t at
shift s is (simulated[t], observed[t + s]), counted when the observed value is above
0 (and, for the logarithmic blocks, the simulated value as well). Undefined criteria
(fewer than three pairs, observations without variance) must read -9999.
Prints OK, or the first mismatch and exits with 1.
"""
import sys

import numpy as np

path, obs_f = sys.argv[1:3]
obs = np.loadtxt(obs_f, ndmin=2)
steps, basins = obs.shape
lines = open(path).read().split("\n")
assert lines[-1] == ""
lines = lines[:-1]

sep = "-" * 22
data = lines[3:3 + steps]
sim = np.array([[float(x) for x in l.split("\t")[4:]] for l in data])
if sim.shape != (steps, basins):
    print("data block shape %r, expected %r" % (sim.shape, (steps, basins)))
    sys.exit(1)
rest = lines[3 + steps:]
if len(rest) != 4 * 22 + 1 or rest[-1] != sep:
    print("criteria part has %d lines" % len(rest))
    sys.exit(1)

labels = ["lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"]


def criterion(label, s, o):
    if "log" in label:
        ok = (o > 0) & (s > 0)
        s, o = np.log(s[ok]), np.log(o[ok])
    else:
        ok = o > 0
        s, o = s[ok], o[ok]
    if len(o) <= 2 or np.ptp(o) == 0:
        return -9999.0
    if "R-square" in label:  # Nash-Sutcliffe efficiency
        return 1 - ((s - o) ** 2).sum() / ((o - o.mean()) ** 2).sum()
    return 1 - np.var(s - o, ddof=1) / np.var(o, ddof=1)


for b, label in enumerate(labels):
    block = rest[b * 22:(b + 1) * 22]
    if block[0] != sep:
        print("block %d does not start with the separator: %r" % (b, block[0]))
        sys.exit(1)
    for i in range(21):
        shift = i - 10
        f = block[1 + i].split("\t")
        want_label = label.upper() if shift == 0 else label
        if f[0] != want_label or int(f[1]) != shift:
            print("block %d line %d: %r" % (b, i, block[1 + i]))
            sys.exit(1)
        got = [float(x) for x in f[2:]]
        for k in range(basins):
            t = np.arange(steps)
            ok = (t + shift >= 0) & (t + shift < steps)
            want = criterion(label, sim[t[ok], k], obs[t[ok] + shift, k])
            if abs(got[k] - want) > 0.5e-4 + 1e-9 or len(f[2 + k].split(".")[1]) != 4:
                print("%s shift %d sub-basin %d: file %s, numpy %.6f" % (label, shift, k + 1, f[2 + k], want))
                sys.exit(1)
print("OK")
