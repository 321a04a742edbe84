#!/usr/bin/env python3
"""Age of a radioactive tracer against its stable twin in every store of a run.

    decay_age_check.py <output folder> <half-life [days]> <pulse day (year month day)>

The run carries two tracers of the same kind that the rain brings on one day only (the
pulse) and nothing else brings: "con" stable and "mas" radioactive with the half-life.
Wherever the tracer went, all of it fell on that day, so in every store and flux
mas / con = 2^(-age / T), the age being the time since the pulse; a store that decays
it twice per step, or not at all, shows another age. Prints one line per store,
"<store> <values> <lowest> <highest>": the number of values compared and the lowest and
highest age found less the days from the pulse day's end to the value's time (0 to 1
where every store decays it once per step). Stores: the reservoir or lake rows of the
result files (reservoir_*.txt), the routed river's statistics (tr_*routi.stat) and the
end grids of every module (tr_*<module>.asc), level by level for a stack. A value whose
stable twin is below 1e-6 of that store's largest, or below 1e-9, is left out (rounding).
"""
import datetime
import glob
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools"))
from stat_file import read_stat  # noqa: E402
from state_stores import read_ascii_stack  # noqa: E402

folder, half, pulse = sys.argv[1], float(sys.argv[2]), datetime.date(*(int(v) for v in sys.argv[3:6]))


def days_after_pulse(year, month, day):
    """Days from the pulse day's end to the end of the given day."""
    return (datetime.date(year, month, day) - pulse).days


def offsets(pairs, days):
    """The age less days of each (stable, radioactive) pair whose stable value counts."""
    largest = max((abs(s) for s, _ in pairs), default=0.0)
    out = []
    for s, r in pairs:
        if s < max(1e-6 * largest, 1e-9):
            continue
        if r <= 0:
            out.append(math.inf)
            continue
        out.append(-half * math.log2(r / s) - days)
    return out


def report(store, values):
    if values:
        print(f"{store} {len(values)} {min(values):.6f} {max(values):.6f}")


# Reservoirs and lakes: the concentrations of their rows.
for path in sorted(glob.glob(os.path.join(folder, "reservoir_*.txt"))):
    lines = [l.split() for l in open(path).read().splitlines()]
    head = next(l for l in lines if l and l[0] == "YY")
    ic, im = head.index("con"), head.index("mas")
    values = []
    for l in lines:
        if l and l[0].isdigit():
            d = days_after_pulse(int(l[0]), int(l[1]), int(l[2]))
            if d >= 0:
                values += offsets([(float(l[ic]), float(l[im]))], d)
    report(os.path.basename(path), values)

# The routed river per sub-basin and day.
con, mas = (sorted(glob.glob(os.path.join(folder, f"tr_{n}routi.sta*"))) for n in ("con", "mas"))
if con and mas:
    names, _, rows_c = read_stat(con[0])
    _, _, rows_m = read_stat(mas[0])
    values = []
    for (date, vc), (_, vm) in zip(rows_c, rows_m):
        d = days_after_pulse(*date[:3])
        if d >= 0:
            values += offsets([(c, m) for n, c, m in zip(names, vc, vm) if n != "tot_average"], d)
    report("river", values)

# End grids (and stacks, level by level) of every module, written at the run's last step.
last = read_stat(sorted(glob.glob(os.path.join(folder, "tr_conunsat.sta*")))[0])[2][-1][0]
end_days = days_after_pulse(*last[:3])
for path in sorted(glob.glob(os.path.join(folder, "tr_con*.asc"))):
    other = path.replace("tr_con", "tr_mas")
    if not os.path.isfile(other):
        continue
    lines = open(path).read().split("\n")
    if lines and lines[0].split() and lines[0].split()[0].lower() == "stack_ncols":
        head, cells_c = read_ascii_stack(path)
        _, cells_m = read_ascii_stack(other)
        nodata = head.get("nodata", -9999)
        levels = len(cells_c[0][0])
        for k in range(levels):
            pairs = [(c[k], m[k]) for rc, rm in zip(cells_c, cells_m) for c, m in zip(rc, rm) if c[k] != nodata]
            report(f"{os.path.basename(path)[6:]}[{k}]", offsets(pairs, end_days))
    else:
        def grid(p):
            rows = [l.split() for l in open(p).read().split("\n") if l.strip()]
            nodata = float(rows[5][1])
            return [float(v) for row in rows[6:] for v in row], nodata
        vc, nodata = grid(path)
        vm, _ = grid(other)
        report(os.path.basename(path)[6:], offsets([(c, m) for c, m in zip(vc, vm) if c != nodata], end_days))
