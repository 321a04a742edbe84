# Independent evaluation of the daily vegetation parameter grids of the land-use table
# used by vegetation_grids_test.cpp: fix points shifted with altitude, linear courses
# with the wrap-around at New Year, monthly resistances of one-line entries, the limits,
# and the vegetation-period grids. Reads the values the settings object wrote and exits
# with 1 on the first mismatch.
#
#   vegetation_check.py observed.txt steps_per_day
import math
import sys

MONTHLY = [81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92]
ENTRIES = {
    1: dict(monthly=True, jd=[60, 120, 240, 300], albedo=[0.2] * 4, rsc=None, lai=[1, 2, 3, 4],
            z0=[0.01, 0.02, 0.03, 0.04], vcf=[0.5, 0.6, 0.7, 0.8], root=[0.1, 0.2, 0.3, 0.4],
            altdep=[0.025, 0.025, -0.025, -0.025], S=0, E=1000, reset=1),
    2: dict(monthly=False, jd=[15, 110, 180, 250, 340], albedo=[0.15, 0.18, 0.2, 0.17, 0.15],
            rsc=[120, 80, 60, 70, 110], rsi=[25, 20, 15, 18, 25], rse=[300, 250, 200, 220, 280],
            lai=[0.5, 3, 6, 5, 0.5], z0=None, vcf=[0.3, 0.9, 1, 0.9, 0], root=[0.5, 0.8, 1, 1, 0.5],
            altdep=[0.03, 0.02, 0, -0.02, -0.03], S=2, E=4, reset=1),
}


def leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def month_lengths(y):  # [0] December, [1..12] January..December
    return [31, 31, 29 if leap(y) else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def day_of_year(d, m, y):
    return d + sum(month_lengths(y)[1:m])


def shifted(e, z):
    r = e['jd']
    return [r[-1] - 366] + [r[i] + math.trunc(e['altdep'][i] * (z - 400)) for i in range(len(r))]


def interval(s, t):
    n = len(s) - 1
    for k in range(1, n + 1):
        if s[k] >= t:
            return k
    return n + 1


def course(e, row, t, z):
    s = shifted(e, z)
    v = [row[-1]] + list(row)
    n = len(row)
    k = interval(s, t)
    if k == n + 1:
        k, t = 1, t - 366
    if s[k] == s[k - 1]:
        return v[k - 1]
    return v[k - 1] + (v[k] - v[k - 1]) * (t - s[k - 1]) / (s[k] - s[k - 1])


def monthly(m12, d, m, y):
    m = int(m)
    row = [m12[11]] + m12 + [m12[0]]
    L = month_lengths(y)
    if d <= 14:
        i, dd = m - 1, d + L[m - 1] - 1
    else:
        i, dd = m, d
    return row[i] * (L[m] + 15 - dd) / L[m] + row[i + 1] * (dd - 15) / L[m]


def in_period(e, t, z):
    if e['S'] == 0:
        return 0
    s = shifted(e, z)
    n = len(s) - 1
    k = interval(s, t)
    tt = t
    if k == n + 1:
        k, tt = 1, t - 366
    return t if k >= e['S'] and (k < e['E'] or e['E'] < e['S']) and tt >= s[k] and s[k] > 0 else -1


def period_end(e, t, z):
    if e['E'] == 0:
        return 0
    s = shifted(e, z)
    n = len(s) - 1
    k = interval(s, t)
    tt = t
    if k == n + 1:
        k, tt = 1, t - 366
    return t if k == e['E'] and s[e['E']] == tt else -1


def parameters(e, d, m, y, z, start):
    D = day_of_year(d, m, y)
    p = {}
    if e['monthly']:
        p['albedo'] = 0.2
        p['SurfaceEvaporationResistance'] = monthly(MONTHLY, d, m, y)
        p['SurfaceCanopyResistance1'] = monthly(MONTHLY, d, m, y)
        p['SurfaceIntercepResistance1'] = 20.0
    else:
        p['albedo'] = course(e, e['albedo'], D, z)
        p['SurfaceEvaporationResistance'] = course(e, e['rse'], D, z)
        p['SurfaceCanopyResistance1'] = course(e, e['rsc'], D, z)
        p['SurfaceIntercepResistance1'] = max(0.0, course(e, e['rsi'], D, z))
    p['root_depth1'] = max(0.01, course(e, e['root'], D, z))
    p['leaf_area_index1'] = max(0.0, course(e, e['lai'], D, z))
    p['vegetation_coverage_degree1'] = min(1.0, max(0.0, course(e, e['vcf'], D, z)))
    if e['z0'] is None:  # not set from the table: the start value 0, limited to 0.01
        p['RoughnessLength1'] = 0.01
    else:
        z0 = course(e, e['z0'], D, z)
        p['RoughnessLength1'] = (0.01 if z0 < 0.01 else z0) if start else (0.01 if z0 <= 0 else z0)
    if start:  # the resistances are limited only at the start
        for key in ('SurfaceEvaporationResistance', 'SurfaceCanopyResistance1'):
            p[key] = max(0.0, p[key])
    return p


def main():
    observed = [line.split() for line in open(sys.argv[1])]
    steps = int(sys.argv[2])
    cells = {}
    for kind, y, m, d, r, c, z, pos, grid, value in observed:
        cells[(r, c)] = (float(z), int(pos))
    first = observed[0]
    y0, m0, d0 = int(first[1]), int(first[2]), int(first[3])
    expected = {}
    for (r, c), (z, pos) in cells.items():
        e = ENTRIES[pos]
        D0 = day_of_year(d0, m0, y0)
        p = parameters(e, d0, m0, y0, z, True)
        start, stop, dur = in_period(e, D0, z), -1, 0
        p.update({'VegetationStart1': start, 'VegetationStop1': stop, 'VegetationDuration1': dur})
        for g, v in p.items():
            expected[('start', y0, m0, d0, r, c, g)] = v
        y, m, d = y0, m0, d0
        while y == y0:
            D = day_of_year(d, m, y)
            for step in range(steps):
                if step == steps - 1:
                    p = parameters(e, d, m, y, z, False)
                    if D == e['reset']:
                        start, stop, dur = -1, -1, 0
                    if start <= 0:
                        start = in_period(e, D, z)
                    if stop < 0:
                        stop = period_end(e, D, z)
                if start >= 0 and stop <= 0:
                    dur += 1
            p.update({'VegetationStart1': start, 'VegetationStop1': stop, 'VegetationDuration1': dur})
            for g, v in p.items():
                expected[('dayend', y, m, d, r, c, g)] = v
            d += 1
            if d > month_lengths(y)[m]:
                d, m = 1, m + 1
                if m > 12:
                    m, y = 1, y + 1
    count = 0
    for kind, y, m, d, r, c, z, pos, grid, value in observed:
        key = (kind, int(y), int(m), int(d), r, c, grid)
        want = expected[key]
        if abs(float(value) - want) > 1e-9 * max(1.0, abs(want)):
            print('mismatch', key, 'got', value, 'want', want)
            sys.exit(1)
        count += 1
    print('checked', count)


main()
