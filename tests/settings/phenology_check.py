# Independent forcing and chilling computation for the dynamic-phenology test of
# vegetation_grids_test.cpp: from the step temperatures the settings object was given,
# the day on which each cell's vegetation starts (methods 3, 4 and 6) and the days on
# which the forcing-threshold fix points of method 5 are reached. Exits with 1 when the
# settings object's results differ.
#
#   phenology_check.py temperatures.txt cells.txt observed.txt
import math
import sys

# method: parameters as written in the land-use table of the test
DP1 = dict(t1=32, TBf=0.0, Fstar=150.0, reset=5)
DP2 = dict(t0=300, t1=32, TBf=0.0, TBc=2.0, o1=-3.4, o2=12.0, a=300.0, b=-0.02, reset=5)
DP4 = dict(t0=300, t1=32, T0=0.0, T1=3.0, a=400.0, b=-40.0, reset=5)
DP3 = dict(TBf=0.0, jd=[1, 100, 200, 300, 366], thr=[-1, 60, -1, 800, -1])


def sigmoid(T, base):
    return 28.4 / (1 + math.exp(-0.185 * (T - base - 18.4))) if T > base else 0.0


def chill(T, p):
    if T <= p['o1'] or T >= p['o2']:
        return 0.0
    if T <= p['TBc']:
        return (T - p['o1']) / (p['TBc'] - p['o1'])
    return (T - p['o2']) / (p['TBc'] - p['o2'])


def start_day(method, means):
    # A run without stored state starts with Ps = 0, F = 0, C = 0 and F* = 0 per cell.
    Ps, F, C, Fs = 0.0, 0.0, 0.0, 0.0
    for D, T in enumerate(means, start=1):
        before = Ps
        if method == 3:
            p = DP1
            if Ps < 0 and D >= p['t1']:
                F += sigmoid(T, p['TBf'])
                if F > p['Fstar']:
                    Ps = D
            if D == p['reset']:
                F, Ps = 0.0, -1.0
        elif method == 4:
            p = DP2
            if Ps < 0 and D >= p['t1']:
                F += sigmoid(T, p['TBf'])
                if F > Fs:
                    Ps = D
            if D >= p['t0'] or D < p['t1']:
                C += chill(T, p)
            if D == p['reset']:
                F, Ps = 0.0, -1.0
            if D == p['t0'] - 1:
                C = 0.0
            if D == p['t1'] - 1:
                Fs = p['a'] * math.exp(p['b'] * C)
        else:
            p = DP4
            if Ps < 0 and D >= p['t1']:
                F += T - p['T1'] if T >= p['T1'] else 0.0
                if F > Fs:
                    Ps = D
            if (D >= p['t0'] or Ps < 0) and T <= p['T0']:
                C += 1
            if D == p['reset']:
                F, Ps = 0.0, -1.0
            if D == p['t0'] - 1:
                C = 0.0
            if D >= p['t1'] - 1 and Ps < 0:
                Fs = p['a'] + p['b'] * math.log(C) if C > 0 else p['a']
        if before < 0 and Ps > 0:
            return D
    return -1


def threshold_days(means):
    p = DP3
    r, t = [0] + p['jd'], [0] + p['thr']
    n = len(p['jd'])
    D0 = 1
    q = [0.0] + [(-1.0 if t[k] >= 0 and D0 < r[k] else float(r[k])) for k in range(1, n + 1)]
    F = 0.0
    for D, T in enumerate(means, start=1):
        if D <= q[1] or q[1] <= 0:
            pos = 1
        else:
            pos = n
            for k in range(2, n + 1):
                if D <= q[k] or q[k] <= 0:
                    pos = k
                    break
        if D >= r[pos] and t[pos] > 0:
            q[pos], q[0] = r[pos], t[pos]
        F += T - p['TBf'] if T > p['TBf'] else 0.0
        if q[pos] < 0 and F >= t[pos]:
            q[pos], q[0] = D, t[pos]
        if D == 1:
            F, q[0] = 0.0, 0.0
            for k in range(1, n + 1):
                q[k] = r[k] if t[k] < 0 or r[k] <= 1 else -1
    return q[2], q[4]


def main():
    # temperatures.txt: day of year, then one temperature per cell, one line per step
    sums, counts = {}, {}
    for line in open(sys.argv[1]):
        v = line.split()
        D = int(v[0])
        for i, x in enumerate(v[1:]):
            sums[(D, i)] = sums.get((D, i), 0.0) + float(x)
            counts[(D, i)] = counts.get((D, i), 0) + 1
    days = max(D for D, _ in sums)
    cells = [line.split() for line in open(sys.argv[2])]  # index method
    observed = {}
    for line in open(sys.argv[3]):
        v = line.split()
        observed[(int(v[0]), v[1])] = [float(x) for x in v[2:]]
    checked = 0
    for index, method in cells:
        i, method = int(index), int(method)
        means = [sums[(D, i)] / counts[(D, i)] for D in range(1, days + 1)]
        if method == 5:
            want = list(threshold_days(means))
            got = observed[(i, 'q')]
        else:
            want = [start_day(method, means)]
            got = observed[(i, 'start')]
        if any(abs(a - b) > 0 for a, b in zip(got, want)) or len(got) != len(want):
            print('cell', i, 'method', method, 'got', got, 'want', want)
            sys.exit(1)
        print('cell', i, 'method', method, want)
        checked += 1
    print('checked', checked)


main()
