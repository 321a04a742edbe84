#!/usr/bin/python3
"""Analytical groundwater solutions for the tests, one value per line.

  line h0 hL L N T x...      1-D steady flow between fixed heads with recharge N
  thiem Q T r1 r2            steady drawdown difference s(r1) - s(r2) of a well
  theis Q T S t r...         confined transient drawdown of a well (W = exp1)
  dupuit b1 b2 L R K x...    unconfined steady heads with recharge (Dupuit)
"""
import sys

import numpy as np
from scipy.special import exp1


def main(argv):
    kind, v = argv[1], [float(a) for a in argv[2:]]
    if kind == "line":
        h0, hl, length, n, t = v[:5]
        x = np.array(v[5:])
        out = h0 + (hl - h0) * x / length + n * x * (length - x) / (2 * t)
    elif kind == "thiem":
        q, t, r1, r2 = v
        out = np.array([q / (2 * np.pi * t) * np.log(r2 / r1)])
    elif kind == "theis":
        q, t, s, time = v[:4]
        r = np.array(v[4:])
        out = q / (4 * np.pi * t) * exp1(r * r * s / (4 * t * time))
    elif kind == "dupuit":
        b1, b2, length, rch, k = v[:5]
        x = np.array(v[5:])
        out = np.sqrt(b1 ** 2 - (x / length) * (b1 ** 2 - b2 ** 2) + (rch * x / k) * (length - x))
    else:
        raise SystemExit("unknown case " + kind)
    for value in out:
        print(repr(float(value)))


if __name__ == "__main__":
    main(sys.argv)
