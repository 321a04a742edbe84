# A second, Python transcription of one inner step of the soil-water scheme for a column
# with a flux top and a closed bottom, no evapotranspiration, no baseflow, no lateral or
# river exchange: hydraulic heads from the mean of the start and damped suctions, Darcy
# fluxes with the conductivity-ratio limit (larger conductivity above the layer over
# the groundwater layer, the thickness-weighted harmonic mean from there down), the
# limiter that bisects a flux which would invert the head order (and, where every flux
# inverts it, bisects again without the lower layer's other flow), the balance passes
# that keep every layer between residual and saturated content, and the damped update.
#
# Reads the layer's retention table, the layer thicknesses and, per step, the water contents and heads
# at the start and the kernel's contents and iteration count at the end; starts every
# step from the kernel's start state and prints the largest difference per step. It shows
# that the kernel computes the scheme as written here, not that the scheme is right:
# that is the column tests' work against the water balance and the published solutions.
import sys


def search(v, x):
    """Bisection over indices 1..30 of a falling table: the largest index whose entry is above x."""
    lo, hi = 1, 30
    mid = (hi - 1) // 2 + 1
    while lo <= hi:
        if v[mid] > x: lo = mid + 1
        else: hi = mid - 1
        mid = lo + (hi - lo) // 2
    return hi


def main():
    lines = open(sys.argv[1]).read().split('\n')
    ts, tr, inflow, dt, maxratio, maxerr, maxit = map(float, lines[0].split())
    # The layer's retention table: suction heads, contents and relative conductivities
    # at index 1..30 (contents falling with suction).
    heads = [0.0] + list(map(float, lines[1].split()))
    theta_tab = [0.0] + list(map(float, lines[2].split()))
    kr_tab = [0.0] + list(map(float, lines[3].split()))
    ks = float(lines[4])
    lines = lines[5:]

    def suction(t):
        if t <= theta_tab[30]: return heads[30]
        if t >= theta_tab[1]: return 0.0
        hi = search(theta_tab, t)
        w = (t - theta_tab[hi + 1]) / (theta_tab[hi] - theta_tab[hi + 1])
        return w * heads[hi] + (1 - w) * heads[hi + 1]

    def krel(t):
        if t < theta_tab[30]: return kr_tab[30]
        if t >= theta_tab[1]: return 1.0
        hi = search(theta_tab, t)
        w = (t - theta_tab[hi + 1]) / (theta_tab[hi] - theta_tab[hi + 1])
        return w * kr_tab[hi] + (1 - w) * kr_tab[hi + 1]

    lines = [''] + lines
    dz = [0.0] + list(map(float, lines[1].split()))  # index 1..N
    N = len(dz) - 1
    z = [0.0] * (N + 1)
    for k in range(1, N + 1):
        z[k] = z[k - 1] - dz[k]
    centre = lambda k: 0.5 * (z[k - 1] + z[k])
    level = N          # the groundwater layer stays the bottom layer: nothing is saturated
    worst, steps, itdiff = 0.0, 0, 0
    i = 2
    while i + 2 < len(lines) and lines[i]:
        theta_start = [0.0] + list(map(float, lines[i].split()))
        h = [0.0] + list(map(float, lines[i + 1].split()))
        end = lines[i + 2].split()
        kernel_iterations = int(end[0])
        theta_end = [0.0] + list(map(float, end[1:]))
        i += 3

        th0 = list(theta_start); th = list(th0); thd = list(th0)
        psi0 = [0.0] + [suction(th0[k]) for k in range(1, N + 1)]
        q = [0.0] * (N + 1)
        L = [0.0] * (N + 2)
        it, tol = 0, maxerr
        while True:
            # heads: layers 1..N-1 (the bottom layer keeps its head)
            for k in range(1, N):
                s = 0.5 * (suction(thd[k]) + psi0[k])
                h[k] = centre(k) - s
            # fluxes
            q = [0.0] * (N + 1)
            q[0] = -inflow
            for k in range(1, N):
                m0, m1 = 0.5 * (th0[k] + thd[k]), 0.5 * (th0[k + 1] + thd[k + 1])
                k0, k1 = krel(m0), krel(m1)
                if maxratio * k1 < k0: k1 = k0 / maxratio
                elif maxratio * k0 < k1: k0 = k1 / maxratio
                if k0 == 0: k0 = k1
                if k1 == 0: k1 = k0
                K0, K1 = k0 * ks, k1 * ks
                if k >= level - 1:
                    K = 0.0 if (K0 == 0 and K1 == 0) else K0 * K1 * (dz[k] + dz[k + 1]) / (K1 * dz[k] + K0 * dz[k + 1])
                else:
                    K = max(K0, K1)
                q[k] = K * (h[k + 1] - h[k]) / ((dz[k] + dz[k + 1]) / 2)
            # limiter, interface by interface from the top
            for k in range(1, N):
                def state(qk, cap, below=True):
                    d0, d1 = z[k - 1] - z[k], z[k] - z[k + 1]
                    t0 = th0[k] + (qk - L[k] - q[k - 1]) * dt / d0
                    if cap and t0 > ts and qk > 0:
                        C = abs((ts - th0[k]) * d0 / dt) / qk
                        qk = C * qk if C < 1 else 0.0
                        t0 = th0[k] + (qk - L[k] - q[k - 1]) * dt / d0
                    qb = (q[k + 1] - L[k + 1]) if (below and k + 1 < N) else 0.0
                    t1 = th0[k + 1] + (qb - qk) * dt / d1
                    return qk, centre(k) - suction(t0), centre(k + 1) - suction(t1)
                qk, H0, H1 = state(q[k], True)
                inv = lambda H0, H1: (h[k] > h[k + 1] and H1 > H0 + 0.001) or (h[k] < h[k + 1] and H1 < H0 - 0.001)

                def bisect(base, below):
                    qk, sigma, rho, flag, walked = base, 0.5, -1.0, True, True
                    for _ in range(51):
                        qk += sigma * rho * base
                        _, H0, H1 = state(qk, False, below)
                        if inv(H0, H1):
                            if not flag:
                                rho, flag = -rho, True
                        elif abs(H1 - H0) <= 0.001:
                            walked = False
                            break
                        else:
                            if flag: rho = -rho
                            flag, walked = False, False
                        sigma /= 2
                    return qk, walked
                if inv(H0, H1):
                    base = qk
                    qk, walked = bisect(base, True)
                    # Inverted down to the smallest flux by the flow out of the lower layer
                    # alone (both layers above the groundwater layer): the pair passes the
                    # flux that brings their heads together without that flow.
                    if walked and k + 1 < level:
                        qk, _ = bisect(base, False)
                q[k] = qk
            # balance passes from the bottom up; a closed bottom
            for _ in range(10):
                changed = False
                for k in range(N, 0, -1):
                    A, B = q[k - 1], q[k]
                    tt = th0[k] + (B - A) * dt / dz[k]
                    if tt > ts:
                        E = (tt - ts) * dz[k] / dt
                        if A <= 0 and B > 0:
                            A += E
                            if A > 0: B -= A; A = 0.0
                        elif A <= 0 and B <= 0:
                            A += E
                        elif A > 0 and B >= 0:
                            if k == N: A += E
                            else: B -= E
                        changed = True
                    elif tt < tr:
                        if th0[k] > tr: M = (tr - tt) * dz[k] / dt
                        elif th0[k] - tt > 0: M = (th0[k] - tt) * dz[k] / dt
                        else: M = -B
                        if A <= 0 and B <= 0:
                            B += M
                            if B > 0: B = 0.0
                        elif A > 0 and B > 0:
                            A -= M
                        elif A > 0 and B <= 0:
                            A -= M
                            if A < 0: B -= A; A = 0.0
                        changed = True
                    if k == N: B = 0.0
                    q[k - 1], q[k] = A, B
                if not changed: break
            if it == 20: tol = 5 * maxerr
            it += 1
            change = 0.0
            for k in range(1, N + 1):
                old = th[k]
                th[k] = min(1.0, max(0.0, th0[k] + (q[k] - q[k - 1]) * dt / dz[k]))
                if it <= 3: thd[k] = 0.5 * (old + th[k])
                else: thd[k] = ((it - 3) * thd[k] + th[k]) / (it - 2)
                change = max(change, abs(old - th[k]))
            if not (change > tol and it < maxit): break
        diff = max(abs(a - b) for a, b in zip(th[1:], theta_end[1:]))
        steps += 1
        if it != kernel_iterations:
            itdiff += 1
            print('step', steps, 'iterations', it, 'kernel', kernel_iterations, 'difference', diff)
            continue
        worst = max(worst, diff)
        if len(sys.argv) > 2: print('step', steps, it, diff)
    print('steps', steps, 'worst', worst, 'iteration differences', itdiff)
    sys.exit(0 if worst <= 1e-6 and steps > 0 else 1)


main()
