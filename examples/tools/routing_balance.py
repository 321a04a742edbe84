#!/usr/bin/env python3
"""Water balance of the river routing of a run: the runoff the soil model formed in
all sub-basins (qg.stat; qgsr.stat, what surface routing forms, when the run wrote
it) beside the discharge that left the basin's outlet (Qstat.txt, in m3/s), per year
and in total, in mm over the basin (its cells weighted by their relative cell area, as
the run weighs them). Without inflows,
abstractions and reservoirs their difference is the change of the water held in the
channels; where they take part (abstraction_<n>.txt, reservoir_<n>.txt or
irrigation_river.stat in the run folder, AL, SP or ZL in the control file's routing
descriptions) it is the change of the channels' and reservoirs' water plus the water
the abstractions took and the river irrigation, less the inflows. Where the river
infiltrates into the soil (line 4 of [unsatzon_model] at 2 or more, with groundwater
flow on: gwin.stat, GWIN, in mm over the basin) the soil's take is a term of its own:
the tool prints it and takes it off the difference. With a control file, the water held in the channels and reservoirs at the
end of the run is taken from the routing block of its storage content file (see
routing_storage.py), less the water the river still owes irrigation (block
[routing_irrigation]: irrigation was given it, the outlet's flow gives it later).

    routing_balance.py <run folder with qg.stat (or qgsr.stat) and Qstat.txt> [control file]

With a control file, its storage content file (the file named in "[unsatzon_model]",
process rank 0) is read from the run folder, and the basin is that of its zone grid;
without one, that of the control file in the run folder or the folder above it that
writes into it (see run_files.py).
"""
import datetime
import glob
import os
import re
import sys

from routing_storage import held
from run_files import ControlFile, fail, need, subbasin_areas, subbasin_grid_of_run
from stat_file import read_stat


def moment(d):
    """Date columns (year, month, day, hour 1..24) as a datetime."""
    return datetime.datetime(d[0], d[1], d[2]) + datetime.timedelta(hours=d[3])


if len(sys.argv) not in (2, 3):
    sys.exit(__doc__.strip("\n"))
folder = sys.argv[1]
control = ControlFile(sys.argv[2]) if len(sys.argv) > 2 else None
# With surface routing on, the routing takes the runoff surface routing forms (QGSR).
runoff = "qgsr.stat" if os.path.exists(os.path.join(folder, "qgsr.stat")) else "qg.stat"
names, shares, qg = read_stat(need(os.path.join(folder, runoff), "the runoff statistics of the run"))
qnames, qshares, qstat = read_stat(need(os.path.join(folder, "Qstat.txt"), "the routed discharge of the run"))
if "tot_average" not in names:
    fail(f"{os.path.join(folder, runoff)}: no column tot_average")
basin = names.index("tot_average")
if not qshares:
    fail(f"{os.path.join(folder, 'Qstat.txt')}: no sub-basin column")
outlet = max(range(len(qshares)), key=lambda j: qshares[j])
if abs(qshares[outlet] - 1) > 1e-6:
    sys.exit("Qstat.txt: no sub-basin drains the whole basin")
if control:
    codes = [int(n) for n in names if n != "tot_average"]
    storage = need(os.path.join(folder, control.storage_content_file(codes)), "the storage content file")
    elements, area, _ = held(storage, control)
else:
    area = subbasin_areas(*subbasin_grid_of_run(folder), folder)[0]
step_s = (moment(qstat[1][0]) - moment(qstat[0][0])).total_seconds() if len(qstat) > 1 else 86400.0
to_mm = step_s / (area * 1e3)  # m3/s over one step -> mm over the basin
days = min(len(qg), len(qstat))

# The river's water that infiltrated into the soil (GWIN of [unsatzon_model]; the file
# the control file names, gwin.stat without one), in mm over the basin per step.
gwin = "gwin.stat"
if control and control.section("unsatzon_model") is not None:
    gwin = control.statistics_file("unsatzon_model", 21, "the statistics of river infiltration into the soil (GWIN)")
soil = {}
if gwin and os.path.exists(os.path.join(folder, gwin)):
    snames, _, srows = read_stat(os.path.join(folder, gwin))
    if "tot_average" not in snames:
        fail(f"{os.path.join(folder, gwin)}: no column tot_average")
    soil = {d: v[snames.index("tot_average")] for d, v in srows}
infiltration = any(soil.values())

print(f"routing: runoff of the sub-basins ({runoff}) and discharge at the outlet, sub-basin {qnames[outlet]} "
      f"(Qstat.txt), in mm over the basin ({area:.4f} km2)")
if infiltration:
    print(f"(the river infiltrates into the soil: {gwin}, the soil's take, is a term of the balance; the difference "
          "is runoff - outlet - it)")
print(f"{'year':>6} {'runoff ' + ('QGSR' if runoff == 'qgsr.stat' else 'Qg'):>12} {'outlet':>12} "
      + (f"{'to the soil':>12} " if infiltration else "") + f"{'difference':>12}")
years = sorted({d[0] for d, _ in qg[:days]})
total_in = total_out = total_soil = 0.0
for y in years:
    qin = sum(v[basin] for d, v in qg[:days] if d[0] == y)
    qout = sum(v[outlet] * to_mm for d, v in qstat[:days] if d[0] == y)
    taken = sum(soil.get(d, 0.0) for d, _ in qg[:days] if d[0] == y)
    total_in, total_out, total_soil = total_in + qin, total_out + qout, total_soil + taken
    print(f"{y:>6} {qin:12.4f} {qout:12.4f} " + (f"{taken:12.4f} " if infiltration else "")
          + f"{qin - qout - taken:12.4f}")
print(f"{'all':>6} {total_in:12.4f} {total_out:12.4f} " + (f"{total_soil:12.4f} " if infiltration else "")
      + f"{total_in - total_out - total_soil:12.4f}")
# What else takes water from the channels or gives them some.
others = [os.path.basename(p) for pattern in ("abstraction_*.txt", "reservoir_*.txt")
          for p in sorted(glob.glob(os.path.join(folder, pattern)))]
irrigation = os.path.join(folder, "irrigation_river.stat")
if os.path.exists(irrigation) and any(v for _, row in read_stat(irrigation)[2] for v in row):
    others.append("irrigation_river.stat")
if control:
    text = " ".join(control.section("routing_model") or [])
    others += [f"{word} in [routing_model]" for word in ("AL", "SP", "ZL")
               if re.search(rf"(?<![A-Za-z0-9_]){word}(?![A-Za-z])", text)]
if others:
    print(f"(with {', '.join(others)}: the difference is not the change of the channels' water alone;")
    print(" runoff - outlet" + (" - to the soil" if infiltration else "") + " = change of the channels' and "
          "reservoirs' water + abstractions + irrigation from")
    print(" the river - inflows, each over the run)")
if control:
    water = sum(m3 for _, _, m3, kind in elements if kind != "lake") / (area * 1e3)
    owed = -sum(m3 for _, _, m3, kind in elements if kind == "owed") / (area * 1e3)
    print(f"water in the channels and reservoirs at the end (storage file): {water:.6f} mm"
          + (f" (less {owed:.6f} mm the river still owes irrigation)" if owed else ""))
    print("(the channels start filled, from the runoff at the start: the change of their water over the run is")
    print(" the end value minus the start value)")
elif not others:
    print("(no abstraction, reservoir or river irrigation found: the difference is the change of the channels'")
    print(" water over the run)")
