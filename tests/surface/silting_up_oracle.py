"""Independent numpy transcription of the silting-up cell computation.

Usage: silting_up_oracle.py RUNDIR

RUNDIR holds a finished run: the input grids (zones.asc, landuse.asc with multilayer
codes, soil.asc with soil codes), oracle.txt (the tables of the run: land uses with
their constant vegetation and residue cover and tillage days, multilayer layer codes,
soil grain-size fractions, minimum rain pause per zone, method and parameters, time
step) and the grids written every step: precipitation_* (the water input before
silting-up), surf_*, disp_*, pause_*, ekin_*, tsbb_*, qdsu_*. The script recomputes
disposition, rain pause, kinetic energy, days since tillage and direct runoff of every
cell and step and compares them; exit code 1 on any difference above 1e-12 relative.
"""
import glob
import math
import os
import sys

import numpy as np

NODATA = -9999.0
TOL = 1e-12
PAUSE_TOL = 1e-9  # days; six hourly steps sum to just below 0.25
DEFAULTS = [65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19]  # A..H

failures = []


def check(cond, text):
    if not cond:
        failures.append(text)


def mean_grain_diameter(f):
    sand, silt, clay, s1, s2, s3, s4 = f
    return 10 ** (0.5 * (-1.0969100130080562 * clay + 2.1003620619491743 * silt + 5.100385157531412 * sand
                         + 7.100370545117563 * s1 + 8.100370545117563 * s2 + 9.100370545117563 * s3
                         + 10.100370545117563 * s4))


def final_capacity(p, dg, sand):
    return p[1] * dg ** p[2] * (100 * sand) ** p[3]


def disposition(p, dg, sand, td):
    return p[4] * (100 * sand) ** p[5] * dg ** p[6] * td ** p[7] if td > 0 else 0.0


def energy_per_mm(ir):
    ir = np.asarray(ir, dtype=float)
    with np.errstate(divide='ignore', invalid='ignore'):
        mid = 11.89 + 8.73 * np.log10(ir)
    return np.where(ir <= 0.05, 0.0, np.where(ir < 76.2, mid, 28.33))


def day_of_year(day, month, year):
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    lengths = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    return day + sum(lengths[:month - 1])


def days_since_tillage(d, t):
    """t: tillage days t1..tn as written; t0 = tn - 366."""
    if not t:
        return 0.0
    n = len(t)
    days = [t[-1] - 366] + t
    if d >= days[n]:
        td = d - days[n]
    elif d < days[1]:
        td = d - days[0]
    else:
        td = next(d - days[k - 1] for k in range(2, n + 1) if d < days[k])
    return float(td) if td > 0 else 0.3


def anchors():
    """Published and hand-computed values for loam 40/40/20 and 10 mm/h for an hour."""
    p = DEFAULTS
    dg = mean_grain_diameter([0.4, 0.4, 0.2, 0, 0, 0, 0])
    iinf = final_capacity(p, dg, 0.4)
    cv = disposition(p, dg, 0.4, 10)
    e = float(energy_per_mm(10.0))
    ke = 10 * e * (1 - 0.3) * 60 / 60
    icap = (math.exp(-cv * ke) * (p[0] - iinf) + iinf) * 60 / 60
    for name, got, want, tol in (('Dg', dg, 21.402, 5e-4), ('Iinf', iinf, 5.6608, 5e-5), ('Cv', cv, 0.0016038, 5e-8),
                                 ('e', e, 20.62, 5e-3), ('KE', ke, 144.34, 5e-3), ('Icap', icap, 52.738, 5e-4)):
        check(abs(got - want) <= tol, 'anchor %s: %r, expected %r' % (name, got, want))
    # The diameter is the mass-weighted geometric mean of the classes' geometric means.
    limits = [0.04, 2, 63, 2000, 6300, 20000, 63000, 200000]
    cls = [2, 1, 0, 3, 4, 5, 6]  # class of sand, silt, clay, stones1..4
    for f in ([0.4, 0.4, 0.2, 0, 0, 0, 0], [0.1, 0.2, 0.3, 0.1, 0.1, 0.1, 0.1], [0, 0, 0, 0, 0, 0, 1]):
        geo = 10 ** sum(f[k] * 0.5 * (math.log10(limits[cls[k]]) + math.log10(limits[cls[k] + 1])) for k in range(7))
        check(abs(mean_grain_diameter(f) / geo - 1) <= 5e-5, 'Dg of %s: %r vs %r' % (f, mean_grain_diameter(f), geo))


def read_tables(rundir):
    t = {'landuse': {}, 'layers': {}, 'soil': {}, 'pause': {}, 'params': list(DEFAULTS), 'method': 1, 'dt': 60.0}
    with open(os.path.join(rundir, 'oracle.txt')) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == 'landuse':
                t['landuse'][int(w[1])] = (float(w[2]), float(w[3]), [int(x) for x in w[4:]])
            elif w[0] == 'layers':
                t['layers'][int(w[1])] = [int(x) for x in w[2:]]
            elif w[0] == 'soil':
                t['soil'][int(w[1])] = [float(x) for x in w[2:9]]
            elif w[0] == 'pause':
                t['pause'][int(w[1])] = float(w[2])
            elif w[0] == 'params':
                t['params'] = [float(x) for x in w[1:9]]
            elif w[0] == 'method':
                t['method'] = int(w[1])
            elif w[0] == 'dt':
                t['dt'] = float(w[1])
    if t['method'] != 2:
        t['params'] = list(DEFAULTS)  # method 1 and any number but 2 and 3
    return t


def grid(rundir, name):
    return np.loadtxt(os.path.join(rundir, name), skiprows=6, ndmin=2)


def main(rundir):
    anchors()
    t = read_tables(rundir)
    p, dt = t['params'], t['dt']
    zones = grid(rundir, 'zones.asc')
    multi = grid(rundir, 'landuse.asc')
    soils = grid(rundir, 'soil.asc')
    valid = zones != NODATA
    cells = list(zip(*np.nonzero(valid)))

    # Per-cell constants: cover from the lowest defined layer, tillage and residue
    # from layer 1, soil quantities, the zone's minimum rain pause.
    n = len(cells)
    cover = np.zeros(n)
    sand = np.zeros(n)
    dg = np.zeros(n)
    iinf = np.zeros(n)
    minpause = np.zeros(n)
    tillage = []
    lowest = []
    for c, (i, j) in enumerate(cells):
        codes = t['layers'][int(multi[i, j])]
        lb = next((k for k in range(len(codes), 1, -1) if codes[k - 1] != NODATA), 1)
        lowest.append(lb)
        vcf = t['landuse'][codes[lb - 1]][0]
        _, resid, days = t['landuse'][codes[0]]
        cover[c] = min(resid + vcf, 1.0)
        tillage.append(days)
        f = t['soil'][int(soils[i, j])]
        sand[c] = f[0]
        dg[c] = mean_grain_diameter(f)
        iinf[c] = final_capacity(p, dg[c], f[0])
        minpause[c] = t['pause'][int(zones[i, j])]
    tilled = np.array([bool(d) for d in tillage])
    check(set(lowest) == {1, 2, 3}, 'the cells use layers %s for the cover, not all of 1, 2, 3' % sorted(set(lowest)))
    check(np.any(cover == 1.0) and np.any(cover < 1.0), 'want capped and uncapped covers')

    stamps = sorted(n_[len(os.path.join(rundir, 'disp')):] for n_ in glob.glob(os.path.join(rundir, 'disp_*')))
    check(len(stamps) == 48, '%d dated grids, expected 48' % len(stamps))
    idx = tuple(np.array(cells).T)
    pause = np.zeros(n)
    ke = np.zeros(n)
    worst = {k: 0.0 for k in ('disp', 'pause', 'ekin', 'tsbb', 'qdsu')}
    seen = {'rain 0.05': 0, 'rain 76.2': 0, 'runoff': 0, 'tillage day': 0, 'restart': 0, 'capacity below 0': 0}
    for stamp in stamps:
        date, hour = stamp[1:].split('.')
        d = day_of_year(int(date[6:8]), int(date[4:6]), int(date[0:4]))
        win = grid(rundir, 'precipitation' + stamp)[idx]
        out = {k: grid(rundir, k + stamp) for k in worst}
        surf = grid(rundir, 'surf' + stamp)

        td = np.array([days_since_tillage(d, days) for days in tillage])
        ir = win / (dt / 60)
        pause = np.where(ir > 0.05, 0.0, pause + dt / 1440)
        e = energy_per_mm(ir)
        cv = np.array([disposition(p, dg[c], sand[c], td[c]) for c in range(n)])
        step = ir * e * (1 - cover) * dt / 60
        grows = minpause > pause + PAUSE_TOL
        seen['restart'] += int(np.sum(~grows & (td > 0) & (ke > 0)))
        ke = np.where(td > 0, np.where(grows, ke + step, step), 0.0)
        icap = (np.exp(-cv * ke) * (p[0] - iinf) + iinf) * dt / 60
        seen['capacity below 0'] += int(np.sum(icap < 0))
        icap = np.where(np.isnan(icap), np.inf, np.maximum(icap, 0.0))
        s = win + 0.0  # no surface routing: nothing stands on the surface before the step
        dr = np.where(tilled, s - np.minimum(s, icap), 0.0)

        seen['rain 0.05'] += int(np.sum(win == 0.05))
        seen['rain 76.2'] += int(np.sum(win == 76.2))
        seen['runoff'] += int(np.sum(dr > 0))
        seen['tillage day'] += int(np.sum(td == 0.3))
        check(np.array_equal(surf[idx], s), '%s: SurfStorSiltingUp is not the water input' % stamp)
        for k, want in (('disp', cv), ('pause', pause), ('ekin', ke), ('tsbb', td), ('qdsu', dr)):
            got = out[k][idx]
            check(np.all(out[k][~valid] == NODATA), '%s%s: nodata cells changed' % (k, stamp))
            scale = np.maximum(np.abs(want), np.abs(got))
            err = np.where(scale > 0, np.abs(got - want) / np.where(scale > 0, scale, 1), 0.0)
            bad = np.nonzero(~(err <= TOL))[0]
            if len(bad):
                c = bad[0]
                check(False, '%s%s cell %s: got %r, oracle %r (%d cells differ)' % (
                    k, stamp, tuple(int(x) for x in cells[c]), got[c], want[c], len(bad)))
            worst[k] = max(worst[k], float(np.max(err)))
    for what, count in seen.items():
        print('%s: %d cell-steps' % (what, count))
        if what != 'capacity below 0' or p[0] < 0:
            check(count > 0, 'the run never shows: ' + what)
    print('worst relative difference: ' + ', '.join('%s %.3g' % kv for kv in worst.items()))
    if failures:
        print('\n'.join(failures[:20]))
        print('%d failures' % len(failures))
        return 1
    print('all five grids agree')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
