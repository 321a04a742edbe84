# Level-pool reference: integrates dV/dt = I - Q(V) with scipy (Q piecewise linear
# in V from the table, inflow constant per step) and compares the step means of Q
# with ours. File: "rows" line, rows "V Q", "V0 dt", then per step "I Qmean".
import sys
import numpy as np
from scipy.integrate import solve_ivp

lines = open(sys.argv[1]).read().split("\n")
n = int(lines[0])
tab = np.array([[float(x) for x in lines[1 + i].split()] for i in range(n)])
V0, dt = (float(x) for x in lines[1 + n].split())
steps = [tuple(map(float, l.split())) for l in lines[2 + n:] if l.strip()]
Vt, Qt = tab[:, 0], tab[:, 1]


def Q(V):
    return np.interp(V, Vt, Qt)


V = V0
worst = 0.0
peak = 0.0
for I, ours in steps:
    sol = solve_ivp(lambda t, y: [I - Q(y[0]), Q(y[0])], (0, dt), [V, 0.0], rtol=1e-10, atol=1e-6,
                    max_step=dt / 50)
    V = sol.y[0, -1]
    mean = sol.y[1, -1] / dt
    peak = max(peak, mean)
    worst = max(worst, abs(mean - ours))
print("largest difference", worst, "peak", peak)
sys.exit(0 if worst <= 0.005 * peak else 1)
