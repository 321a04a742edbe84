#!/usr/bin/env python3
"""Balance of the tracer run (make_tracer_control.py): a tracer carried as a
concentration, at 1 mg/l in the rain and at the start in soil, groundwater and the
reservoir, must stay at 1 mg/l in every flux of every module, from the rain to the
outlet. Its load is then the water's volume in m3 times 1 g/m3 wherever water flows,
and its balance closes exactly when the water balance does; a module that lost or
created tracer would show a concentration away from 1 downstream of it.

    tracer_balance.py <output folder of the tracer run>

Reads the tracer statistics tr_con<module>.sta* (daily flow- or storage-weighted
concentrations per sub-basin; 0 on a day without water; not the control cell's
tr_conpoint.sta*), the routed discharge
Qstat.txt and the reservoir file reservoir_1.txt (outflow and the concentrations of
both tracers at the outlet). Prints per module the largest departure from 1 and the
outlet's loads; for the tracer carried as a mass ("mas", staying behind where water
evaporates) the lowest concentration of every module whose statistic is one (all but
interception and snow, whose "mas" statistics are the amounts they hold, mg/l x mm =
mg/m2) over the days its "con" statistic shows water (a day with water but without
"mas" counts as 0 and is named), and the flow-weighted outlet concentration. Evaporation only concentrates "mas":
where every source holds 1 mg/l of it, no flux falls below 1 unless it lost mass. Exits
1 when the concentration tracer departs from 1 by more than 1e-6 anywhere, or when the
outlet's concentration is not 1 on a day with discharge.
"""
import glob
import os
import sys

from run_files import arguments, fail, need, read_text
from stat_file import read_stat

TOLERANCE = 1e-6
(folder,), _ = arguments(__doc__, 1, 1)
if not os.path.isdir(folder):
    fail(f"{folder} is not a folder: the output folder of the tracer run (make_tracer_control.py) is expected")
status = 0
WHAT = "the tool reads the tracer run of make_tracer_control.py (tracers \"con\" and \"mas\")"
if not glob.glob(os.path.join(folder, "tr_con*.sta*")):
    fail(f"{folder} holds no tracer statistics tr_con<module>.sta*: {WHAT}")

MODULES = {"irrig": "irrigation", "inter": "interception", "snow_": "snow", "Silti": "silting-up",
           "unsat": "soil", "Surfa": "surface routing", "routi": "river routing", "groun": "groundwater"}


def rows_of(path):
    """Dated rows of a statistics file, the sub-basin columns only (no total)"""
    names, _, rows = read_stat(path)
    keep = [i for i, n in enumerate(names) if n != "tot_average"]
    return [(date, [values[i] for i in keep]) for date, values in rows]


print("tracer 'con' (a concentration, 1 mg/l in the rain and at the start): largest departure from 1")
for path in sorted(glob.glob(os.path.join(folder, "tr_con*.sta*"))):
    key = os.path.basename(path)[len("tr_con"):].split(".")[0]
    if key == "point":
        continue  # the soil's control-cell file, per layer, not per sub-basin
    rows = rows_of(path)
    # River routing: a sub-basin without tracer must also be without discharge.
    discharge = dict(rows_of(need(os.path.join(folder, "Qstat.txt"), "the routed discharge of the run"))) \
        if key == "routi" else {}
    worst, dry = 0.0, 0
    for date, values in rows:
        for i, v in enumerate(values):
            if v == 0 and not (date in discharge and discharge[date][i] > 0):
                dry += 1
            else:
                worst = max(worst, abs(v - 1))
    ok = worst <= TOLERANCE
    status |= not ok
    print(f"  {MODULES.get(key, key):16s} {worst:9.2e} over {len(rows)} days"
          f"{'' if not dry else f' ({dry} sub-basin days without water)'}{'' if ok else '  <-- not conserved'}")

# The outlet: the reservoir's outflow and its concentrations.
reservoir = os.path.join(folder, "reservoir_1.txt")
lines = [l.split() for l in read_text(reservoir, f"the reservoir file of the run at the outlet ({WHAT})").splitlines()]
head = next((l for l in lines if l and l[0] == "YY"), [])
if not all(c in head for c in ("Qout[m3]", "con", "mas")):
    fail(f"{reservoir}: no header line with the columns Qout[m3], con and mas: {WHAT}")
qout, con, mas = head.index("Qout[m3]"), head.index("con"), head.index("mas")
data = [l for l in lines if l and l[0].isdigit()]
try:
    water = sum(float(l[qout]) for l in data)
    [(float(l[con]), float(l[mas])) for l in data]
except (ValueError, IndexError):
    fail(f"{reservoir}: a line holds no number in the columns Qout[m3], con or mas")
if water <= 0:
    fail(f"{reservoir}: no outflow: the loads at the outlet need some")
# "mas": the lowest concentration of each module on the days its water flowed (interception
# and snow hold amounts). The days with water are those of the module's "con" statistic
# (1 wherever water flows, 0 on a day without; for river routing also a day with
# discharge), so a day with water but no "mas" shows as 0, not as a day without water.
AMOUNTS = {"inter", "snow_"}
print("tracer 'mas' (a mass): lowest concentration on days with water")
for path in sorted(glob.glob(os.path.join(folder, "tr_mas*.sta*"))):
    key = os.path.basename(path)[len("tr_mas"):].split(".")[0]
    if key in AMOUNTS or key == "point":
        continue  # amounts, and the soil's control-cell file (per layer)
    rows = rows_of(path)
    con_path = os.path.join(folder, "tr_con" + os.path.basename(path)[len("tr_mas"):])
    if os.path.isfile(con_path):
        wet = {date: [v != 0 for v in row] for date, row in rows_of(con_path)}
        discharge = dict(rows_of(need(os.path.join(folder, "Qstat.txt"), "the routed discharge of the run"))) \
            if key == "routi" else {}
        values = [v for date, row in rows for i, v in enumerate(row)
                  if (i < len(wet.get(date, [])) and wet[date][i])
                  or (date in discharge and i < len(discharge[date]) and discharge[date][i] > 0)]
    else:
        values = [v for _, row in rows for v in row if v != 0]  # without "con": 0 taken as no water
    lowest = f"{min(values):.6f}" if values else "no water"
    none = sum(1 for v in values if v == 0)
    print(f"  {MODULES.get(key, key):16s} lowest {lowest}"
          f"{'' if not none else f'  <-- {none} sub-basin days with water but no mas'}")

load_con = sum(float(l[qout]) * float(l[con]) for l in data) / 1000  # m3 * g/m3 -> kg
load_mas = sum(float(l[qout]) * float(l[mas]) for l in data) / 1000
off = [l for l in data if float(l[qout]) > 0 and abs(float(l[con]) - 1) > TOLERANCE]
status |= bool(off)
print(f"outlet (reservoir 1, {len(data)} days): outflow {water:.0f} m3, load of 'con' {load_con:.3f} kg "
      f"({1000 * load_con / water:.6f} mg/l; 1 mg/l is {water / 1000:.3f} kg)"
      f"{'' if not off else f'  <-- {len(off)} days away from 1 mg/l'}")
print(f"  'mas' (a mass, stays behind where water evaporates; 0 at the start): load {load_mas:.3f} kg, "
      f"flow-weighted {1000 * load_mas / water:.3f} mg/l")
sys.exit(status)
