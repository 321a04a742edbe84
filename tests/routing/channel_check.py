"""Checks channel table rows against the rectangular-section Manning formulas.

Input lines: b_m b_f depth M_m M_f sqrtS Q Qm Qf d_m d_f v_m v_f
Main-channel rows (Qf = 0): v_m = M R^0.66667 sqrt(S) with R = b d/(b + 2d), and
v_m within 0.0025 m/s of the normal-depth velocity (brentq). Overbank rows:
Qm + Qf = Q, and where the split converged (|d_m - d_f - depth| <= 0.01) d_m lies
within 0.05 m of the common water surface h of Q = Qmain(h) + Qflood(h - depth).
Prints OK or the first failing row and exits with 1.
"""
import sys

import numpy as np
from scipy.optimize import brentq

E = 0.66667


def qrect(b, M, s, h):
    if h <= 0:
        return 0.0
    return b * h * M * (b * h / (b + 2 * h)) ** E * s


rows = np.loadtxt(sys.argv[1], ndmin=2)
main = over = 0
for r in rows:
    bm, bf, depth, Mm, Mf, s, Q, Qm, Qf, dm, df, vm, vf = r
    if Qf == 0:
        main += 1
        R = bm * dm / (bm + 2 * dm)
        want = Mm * R ** E * s
        if abs(vm - want) > 1e-12 * max(1.0, want):
            print("main row Q=%g: v_m %.17g, formula %.17g" % (Q, vm, want))
            sys.exit(1)
        h = brentq(lambda h: qrect(bm, Mm, s, h) - Q, 1e-12, 1e4, xtol=1e-14)
        vstar = Q / (bm * h)
        if abs(vm - vstar) > 0.0025:
            print("main row Q=%g: v_m %.6f, normal depth velocity %.6f" % (Q, vm, vstar))
            sys.exit(1)
    else:
        over += 1
        if abs(Qm + Qf - Q) > 1e-12 * Q:
            print("overbank row Q=%g: Qm + Qf = %.17g" % (Q, Qm + Qf))
            sys.exit(1)
        if abs(dm - df - depth) <= 0.01:
            h = brentq(lambda h: qrect(bm, Mm, s, h) + qrect(bf, Mf, s, h - depth) - Q, 1e-12, 1e4, xtol=1e-14)
            if abs(dm - h) > 0.05:
                print("overbank row Q=%g: d_m %.4f, common surface %.4f" % (Q, dm, h))
                sys.exit(1)
if main == 0 or over == 0:
    print("need both kinds of rows: %d main, %d overbank" % (main, over))
    sys.exit(1)
print("OK %d main %d overbank" % (main, over))
