"""Nash cascade of m linear channels against scipy.

Input lines: m k t value, value the share of the pulse volume leaving the m-th
outlet in step t. Checks value = nbinom.pmf(t, m, 1 - a), a = exp(-1/k), to 1e-12,
and for k >= 10 that the peak is within 0.5 % of the gamma cascade's peak
(step volumes from gammainc). Prints OK or the first failure and exits with 1.
"""
import sys
from collections import defaultdict

import numpy as np
from scipy.special import gammainc
from scipy.stats import nbinom

series = defaultdict(list)
for line in open(sys.argv[1]):
    m, k, t, v = line.split()
    series[(int(m), float(k))].append((int(t), float(v)))
for (m, k), pts in series.items():
    t = np.array([p[0] for p in pts])
    v = np.array([p[1] for p in pts])
    a = np.exp(-1.0 / k)
    want = nbinom.pmf(t, m, 1 - a)
    bad = np.abs(v - want) > 1e-12
    if bad.any():
        i = np.argmax(bad)
        print("m=%d k=%g t=%d: %.17g, nbinom %.17g" % (m, k, t[i], v[i], want[i]))
        sys.exit(1)
    if k >= 10:
        gamma = gammainc(m, (t + 1) / k) - gammainc(m, t / k)
        if abs(v.max() / gamma.max() - 1) > 0.005:
            print("m=%d k=%g: peak %.6f, gamma cascade %.6f" % (m, k, v.max(), gamma.max()))
            sys.exit(1)
print("OK %d cascades" % len(series))
