#!/usr/bin/env python3
"""Balance of the tracer run (make_tracer_control.py): a tracer carried as a
concentration, at 1 mg/l in the rain and at the start in soil, groundwater and the
reservoir, must stay at 1 mg/l in every flux of every module, from the rain to the
outlet. Its load is then the water's volume in m3 times 1 g/m3 wherever water flows,
and its balance closes exactly when the water balance does; a module that lost or
created tracer would show a concentration away from 1 downstream of it.

    tracer_balance.py <output folder of the tracer run> [--control <control file>]

The control file is the one given, else the one in the folder or in the folder above it
whose output folder it is (see run_files.py).

Reads the tracer statistics tr_con<module>.sta* (daily flow- or storage-weighted
concentrations per sub-basin; 0 on a day without water; not the control cell's
tr_conpoint.sta*), the routed discharge
Qstat.txt and what leaves at the basin's outlet, the routing's outlet (the sub-basin
whose column of Qstat.txt drains the whole basin) whatever element stands there: with
reservoirs (SP) in the outlet's routing description the last one's result file (its
outflow and the concentrations of both tracers of its row), else the outlet's routed
discharge (m3/s) times its concentrations in the routing's tracer statistics
(tr_conrouti.sta*, tr_masrouti.sta*; exact where their rows are the routing's steps).
Prints per module the largest departure from 1 and the outlet's loads; for the tracer carried as a mass ("mas", staying behind where water
evaporates) the lowest concentration of every module whose statistic is one (all but
interception and snow, whose "mas" statistics are the amounts they hold, mg/l x mm =
mg/m2) over the days its "con" statistic shows water (a day with water but without
"mas" counts as 0 and is named), and the flow-weighted outlet concentration. Evaporation only concentrates "mas":
where every source holds 1 mg/l of it, no flux falls below 1 unless it lost mass. 
Then the mass balance of "mas" over the run, from a cold start, in mg/m2 over the basin
(mg/l x mm) and kg: in = out + change of every store. In: the precipitation statistic
times that of the tracer's input (tracer_mas_input.stat; exact where the input's
concentration is uniform over a sub-basin). Out: what leaves at the outlet (above), and
the water every abstraction of the routing descriptions took out of the basin, each row
of its result file (the file whose second line is abstraction_<n>: m3/s over a routing
step) times the concentration of the water it took, which the row gives (a reservoir's
before the step's inflow mixes in, a lake's after the step's rain and evaporation;
"mas" does not evaporate; a radioactive tracer's decay is not counted). Stores at the
end, from the run's state (gridcode 3): the soil's stack of amounts (every layer, and its
level 0, the water ponded on the soil), the amounts of interception, snow and the
standing water (tr_masinter, tr_massnow_, tr_masSilti; without the silting-up model
surface routing's concentration in tr_masSilti times the standing water, the standard
grid SurfStorSiltingUp, which the run must then write), the reservoirs' volume x
concentration (with the lake model on every reservoir is a lake, counted from its line
in the storage content file, its volume after routing's last step; its cells' level 0
of the soil's stack, the ponds as the soil left them before that step, is left out),
the sub-basins' linear storages of direct runoff and interflow
(a / (1 - a) x last outflow x its concentration) and the river channels (water on its
way in their delay chains and held back beside them times its concentration, and the
water of their retention times its concentrations, as routing_storage.py reads the
block [routing_model]) in the storage content file; at the start the reservoirs'
V0 x C0 of the control file. With river irrigation, the tracer the fields received
that a river has not given up yet (the water a river owes irrigation carries it: no
tracer is owed without water; block [routing_irrigation] of the storage content file)
is in the fields' stores
and still in the river's: the tool takes it off the stores. With groundwater flow on,
aquifer layer 1 is the soil's saturated zone (its tracer is in the soil's stack); what
the layers below and the fixed heads and fluxes gave the soil columns is an input, the
basin's sum of groundwater flow's exchange statistic tr_masexch.stat (its moves between
columns cancel). A store the files do not let the tool convert exactly (that statistic
missing, standing water without its grid, flow-time zones on their way that hold
"mas", an external inflow that brings "mas", the tracer a river owes irrigation in an
older version's state, the soil's start with soilini or gwini not 0, a run from a
state) is named, and its mass stays in the remainder. With glaciers the soil, its ponds,
interception and snow are the stores of a cell's ice-free share, weighed by 1 - g (the
glacier shares at the end); the glaciers' snow, firn and ice hold no tracer and their
runoff carries none, so what reaches them leaves the books there, and the run writes
it per sub-basin (tr_masglpre.stat*: the tracer falling on glacier shares; with a slide
method tr_masglsli: snow slid onto them; with dynamic glaciers tr_masglupd: the yearly
update's transfers, where a glacier grows the tracer of the snow, soil, ponds and
interception of the share it covers and the snow it takes above the threshold; where
it shrinks a cell keeps the tracer it held, and the freed water brings none): the tool
counts them out at the glaciers (a term the run should have written and did not is
named). "con" may fall below 1 where the glacier runoff dilutes it. With a snow method
of wind deposition the snow blown in (or away, below 0) carries the tracer of its water
input, an input beside the precipitation that the run writes per sub-basin
(tr_masdepos.stat*, its amounts per step); a run without that statistic is named
unless its deposition_index is 0 everywhere (then nothing is deposited). A lake's
abstraction, which leaves at the lake's concentration after the step's rain and
evaporation, is counted at the concentration its result file gives. Irrigation from groundwater takes its water
and "mas" from the soil's saturated zone (or the aquifer), a store counted: no input.
"con" leaves with evaporating water, which no output gives a load for: it has no mass
balance.

Exits 1 when a module's statistic of the concentration tracer holds no rows (its header
only), when the concentration tracer departs from 1 by more than 1e-6 anywhere, when
the outlet's concentration is not 1 on a day with discharge (a "con" the control file
carries as a mass, "non_evaporating" as with layered snow: only below 1, since it stays
behind where water evaporates), or when the mass balance of
"mas", every store converted, leaves more than 1e-3 of the input.
"""
import glob
import math
import os
import re
import sys

from run_files import (ControlFile, arguments, controls_of_folder, fail, need, read_text, run_control, subbasin_areas,
                       subbasin_grid_of_run)
import routing_storage
from stat_file import read_stat
from state_stores import grid_values, read_ascii_stack, written, zone_means

TOLERANCE = 1e-6
(folder,), given = arguments(__doc__, 1, 1, ("--control",))
CONTROL = given["--control"]
if not os.path.isdir(folder):
    fail(f"{folder} is not a folder: the output folder of the tracer run (make_tracer_control.py) is expected")
status = 0
WHAT = "the tool reads the tracer run of make_tracer_control.py (tracers \"con\" and \"mas\")"
if not glob.glob(os.path.join(folder, "tr_con*.sta*")):
    fail(f"{folder} holds no tracer statistics tr_con<module>.sta*: {WHAT}")

MODULES = {"irrig": "irrigation", "inter": "interception", "snow_": "snow", "Silti": "silting-up",
           "unsat": "soil", "Surfa": "surface routing", "routi": "river routing", "groun": "groundwater"}
# The snow model's statistics of the tracer that leaves the books at the glaciers (amounts,
# mg/l x mm over the sub-basin, per step), in the place of the module in the name.
GLACIER_TERMS = {"glpre": "the tracer falling on glacier shares",
                 "glsli": "snow slid onto glacier shares",
                 "glupd": "the yearly glacier update's transfers"}
# The snow model's statistic of the tracer wind-deposited snow brought (amounts, below 0
# where it blew snow away), with a snow method of wind deposition.
DEPOSITION_TERM = "depos"


def module_of(key):
    """The module a statistic's key names (the aquifers' carry the layer: grou1, grou2 ...)"""
    if key.startswith("grou") and key[4:].isdigit():
        return f"groundwater {key[4:]}"
    return MODULES.get(key, key)


def rows_of(path):
    """Dated rows of a statistics file, the sub-basin columns only (no total)"""
    names, _, rows = read_stat(path)
    keep = [i for i, n in enumerate(names) if n != "tot_average"]
    return [(date, [values[i] for i in keep]) for date, values in rows]




def has_glaciers():
    """Whether the run has glaciers (its control file lists a glacier grid; False when the
    tool finds no control file: the concentration test needs none)."""
    for path in [CONTROL] if CONTROL else controls_of_folder(folder):
        try:
            c = ControlFile(path)
            if c.switched_on("snow_model") and (c.standard_grid("GlacierizedCells") or c.standard_grid("ice_firn")):
                return True
        except SystemExit:
            if CONTROL:
                raise
    return False


def con_evaporates():
    """Whether "con" is carried as a concentration (the evaporating flag of its line in
    [substance_transport]; True when the tool finds no control file). With layered snow
    the run carries it as a mass ("non_evaporating"), as the pack cannot carry a
    concentration."""
    for path in [CONTROL] if CONTROL else controls_of_folder(folder):
        try:
            for w in ControlFile(path).values("substance_transport"):
                if w and w[0] == "con":
                    return "non_evaporating" not in w
        except SystemExit:
            if CONTROL:
                raise
    return True


# The glaciers' runoff holds no tracer: with glaciers it dilutes the soil's total runoff,
# river routing and the outlet, and the river water irrigation brings to the fields
# carries that into interception, snow and the soil: a concentration below 1 is no fault
# there, one above 1 still is.
GLACIERS = has_glaciers()
# "con" carried as a mass stays behind where water evaporates: no flux may fall below the
# 1 mg/l of every source, and one above it is no fault.
CON_EVAPORATES = con_evaporates()


def con_departure(v):
    """How far a concentration of "con" lies outside what its sources allow."""
    if not CON_EVAPORATES:
        return 0.0 if GLACIERS else 1 - v  # glaciers dilute: then nothing is tested
    return v - 1 if GLACIERS else abs(v - 1)


if CON_EVAPORATES:
    print("tracer 'con' (a concentration, 1 mg/l in the rain and at the start): largest departure from 1"
          + ("; with glaciers only above 1 (their runoff, which holds none, dilutes the runoff below them and the "
             "river water irrigated)" if GLACIERS else ""))
else:
    print("tracer 'con' (carried as a mass, 1 mg/l in the rain and at the start; it stays behind where water "
          "evaporates): largest shortfall below 1"
          + ("; with glaciers none is tested (their runoff, which holds none, dilutes the runoff below them)"
             if GLACIERS else ""))
for path in sorted(glob.glob(os.path.join(folder, "tr_con*.sta*"))):
    key = os.path.basename(path)[len("tr_con"):].split(".")[0]
    if key in ("point", "exch", DEPOSITION_TERM) or key in GLACIER_TERMS:
        continue  # the soil's control-cell file (per layer); amounts: groundwater flow's exchange, what wind
        # deposition brought, what leaves at the glaciers
    if not CON_EVAPORATES and key in ("inter", "snow_"):
        # Carried as a mass, interception and snow write the amounts they hold.
        print(f"  {module_of(key):16s} amounts held (mg/l x mm), not concentrations: not tested")
        continue
    rows = rows_of(path)
    if not rows:
        # A statistic with its header only shows nothing: the test cannot be made.
        status = 1
        print(f"  {module_of(key):16s} no rows: {os.path.basename(path)} holds its header only  <-- not tested")
        continue
    # River routing: a sub-basin without tracer must also be without discharge.
    discharge = dict(rows_of(need(os.path.join(folder, "Qstat.txt"), "the routed discharge of the run"))) \
        if key == "routi" else {}
    worst, dry = 0.0, 0
    for date, values in rows:
        for i, v in enumerate(values):
            if v == 0 and not (date in discharge and discharge[date][i] > 0):
                dry += 1
            else:
                worst = max(worst, con_departure(v))
    ok = worst <= TOLERANCE
    status |= not ok
    print(f"  {module_of(key):16s} {worst:9.2e} over {len(rows)} days"
          f"{'' if not dry else f' ({dry} sub-basin days without water)'}{'' if ok else '  <-- not conserved'}")

# The outlet: the routing's outlet (the sub-basin whose Qstat.txt column drains the whole
# basin) and what leaves there, whatever element stands at it: with reservoirs at the
# outlet (SP elements of its description) the last one's result file (its outflow and
# the concentrations of its row); else the routed discharge times the routing's tracer
# statistics (tr_conrouti, tr_masrouti: the concentrations of the routed discharge).
def routing_control():
    """The run's control file, or None when the tool finds none (the outlet is then the
    reservoir of reservoir_1.txt, as the example's)."""
    try:
        return run_control(folder, CONTROL)
    except SystemExit:
        if CONTROL:
            raise
        return None


def descriptions(control):
    """Per routing description (TG code) its element lines, in the control file's order."""
    out, code = {}, None
    for w in control.values("routing_model"):
        if not w:
            continue
        m = re.match(r"TG\s*(\d+)", " ".join(w))
        if m:
            code = int(m.group(1))
            out[code] = []
        elif code is not None:
            out[code].append(" ".join(w))
    return out


def element_files(kind):
    """The result files of the run's reservoirs ("reservoir") or abstractions
    ("abstraction") by element number: the files of the output folder whose second line
    is "<kind>_<n>", as the routing writes them."""
    found = {}
    for path in sorted(glob.glob(os.path.join(folder, "*"))):
        if not os.path.isfile(path):
            continue
        try:
            with open(path, encoding="latin-1") as f:
                f.readline()
                second = f.readline().strip()
        except (OSError, UnicodeDecodeError):
            continue
        m = re.fullmatch(kind + r"_(\d+)", second)
        if m:
            found.setdefault(int(m.group(1)), path)
    return found


def result_rows(path, columns, what):
    """The dated rows of a reservoir or abstraction result file as dicts of the columns
    named (the header after the element's line)."""
    lines = [l.split() for l in read_text(path, what).splitlines()]
    head = next((l for l in lines if l and l[0] == "YY"), [])
    if not all(c in head for c in columns):
        fail(f"{path}: no header line with the columns {', '.join(columns)}: {WHAT}")
    rows = []
    for l in lines:
        if not l or not l[0].isdigit():
            continue
        try:
            rows.append((tuple(int(v) for v in l[:4]), {c: float(l[head.index(c)]) for c in columns}))
        except (ValueError, IndexError):
            fail(f"{path}: a line holds no number in the columns {', '.join(columns)}")
    return rows


ROUTING = routing_control()
STEP_S = 60 * float(ROUTING.item("routing_model", 1, "the interval [min]")[0]) if ROUTING else 86400.0
QSTAT = ROUTING.item("routing_model", 3, "the routed discharge statistics")[0] if ROUTING else "Qstat.txt"


def outlet_flow():
    """What leaves at the basin's outlet: a name for it and its rows (date, water [m3],
    concentrations of "con" and "mas")."""
    if not ROUTING:
        # Without the control file the example's reservoir stands at the outlet.
        path = os.path.join(folder, "reservoir_1.txt")
        rows = result_rows(path, ("Qout[m3]", "con", "mas"), f"the reservoir file of the run at the outlet ({WHAT})")
        return "reservoir 1, reservoir_1.txt", [(d, v["Qout[m3]"], v["con"], v["mas"]) for d, v in rows]
    qpath = need(os.path.join(folder, QSTAT), "the routed discharge of the run")
    qnames, qshares, qrows = read_stat(qpath)
    subbasins = [i for i, n in enumerate(qnames) if n != "tot_average"]
    outlet = next((i for i in subbasins if abs(qshares[i] - 1) < 1e-6), None)
    if outlet is None:
        fail(f"{qpath}: no sub-basin drains the whole basin (an area share of 1 in the third header line)")
    code = int(qnames[outlet])
    reservoirs = []
    for line in descriptions(ROUTING).get(code, []):
        m = re.match(r"SP\s*(\d+)", line)
        if m:
            reservoirs.append(int(m.group(1)))
    if reservoirs:
        files = element_files("reservoir")
        if reservoirs[-1] not in files:
            fail(f"{folder} holds no result file of reservoir {reservoirs[-1]} (a file whose second line is "
                 f"reservoir_{reservoirs[-1]}), which stands at the basin's outlet (sub-basin {code})")
        path = files[reservoirs[-1]]
        rows = result_rows(path, ("Qout[m3]", "con", "mas"), f"the result file of reservoir {reservoirs[-1]}")
        return (f"reservoir {reservoirs[-1]} at sub-basin {code}, {os.path.basename(path)}",
                [(d, v["Qout[m3]"], v["con"], v["mas"]) for d, v in rows])
    head_lines = read_text(qpath, "the routed discharge of the run").splitlines()
    if len(head_lines) < 2 or "m3 per sec" not in head_lines[1]:
        fail(f"{qpath}: the routed discharge is not in m3/s (the third value of [output_interval] at 1 writes it so): "
             "the outlet's loads need it")
    conc = {}
    for name in ("con", "mas"):
        found = sorted(glob.glob(os.path.join(folder, f"tr_{name}routi.sta*")))
        if not found:
            fail(f"{folder} holds no tr_{name}routi.sta*, the routing's statistics of tracer {name!r}: the outlet's "
                 f"loads need them ({WHAT})")
        names_t, _, rows_t = read_stat(found[0])
        if qnames[outlet] not in names_t:
            fail(f"{found[0]}: no column of sub-basin {code}, the basin's outlet")
        k = names_t.index(qnames[outlet])
        conc[name] = {d: v[k] for d, v in rows_t}
    rows = [(d, v[outlet] * STEP_S, conc["con"].get(d, 0.0), conc["mas"].get(d, 0.0)) for d, v in qrows]
    return f"sub-basin {code}, {QSTAT} and tr_conrouti, tr_masrouti", rows


OUTLET, data = outlet_flow()
water = sum(q for _, q, _, _ in data)
if water <= 0:
    fail(f"no outflow at the outlet ({OUTLET}): the loads at the outlet need some")
# "mas": the lowest concentration of each module on the days its water flowed (interception
# and snow hold amounts). The days with water are those of the module's "con" statistic
# (1 wherever water flows, 0 on a day without; for river routing also a day with
# discharge), so a day with water but no "mas" shows as 0, not as a day without water.
AMOUNTS = {"inter", "snow_", "exch"}
print("tracer 'mas' (a mass): lowest concentration on days with water")
for path in sorted(glob.glob(os.path.join(folder, "tr_mas*.sta*"))):
    key = os.path.basename(path)[len("tr_mas"):].split(".")[0]
    if key in AMOUNTS or key in GLACIER_TERMS or key in ("point", DEPOSITION_TERM):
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
    print(f"  {module_of(key):16s} lowest {lowest}"
          f"{'' if not none else f'  <-- {none} sub-basin days with water but no mas'}")

load_con = sum(q * c for _, q, c, _ in data) / 1000  # m3 * g/m3 -> kg
load_mas = sum(q * m for _, q, _, m in data) / 1000
off = [d for d, q, c, _ in data if q > 0 and con_departure(c) > TOLERANCE]
status |= bool(off)
print(f"outlet ({OUTLET}, {len(data)} steps): outflow {water:.0f} m3, load of 'con' {load_con:.3f} kg "
      f"({1000 * load_con / water:.6f} mg/l; 1 mg/l is {water / 1000:.3f} kg)"
      f"{'' if not off else f'  <-- {len(off)} days away from 1 mg/l'}")
print(f"  'mas' (a mass, stays behind where water evaporates; 0 at the start): load {load_mas:.3f} kg, "
      f"flow-weighted {1000 * load_mas / water:.3f} mg/l")


# The statistics round to 3 decimals (precipitation) or 6 digits: a balance within 1e-3
# of its input closes.
BALANCE_TOLERANCE = 1e-3
MAS = 2  # "mas" is the variant's second tracer: its index in the storage content file


def recession_storages(lines, shares, control, unconverted):
    """The "mas" [mg/m2 over the basin] in the sub-basins' linear storages of direct runoff
    and interflow (blocks [unsatzon_model] and [SurfaceRoutingModel] of the storage
    content file). A storage with constant a = exp(-step / k) whose last outflow was M at
    concentration C holds a / (1 - a) M of water and, the tracer's load following the same
    recursion, a / (1 - a) M C of it; the soil's are passed by while surface routing is on.
    Flow-time zones 2 and on (still on their way; zone 1 has reached the storage) that hold
    "mas" are named in unconverted."""
    blocks, block, t, basin, record = {}, None, None, None, 0
    codes, k_min = [], {}
    for line in lines:
        if line.startswith("["):
            block = line[1:-1]
            continue
        if block not in ("unsatzon_model", "SurfaceRoutingModel"):
            continue
        w = line.split("(")[0].split()
        if line.endswith("(code)"):
            codes = [int(float(v)) for v in w]
        elif "(kelsqd in min)" in line or "(kelsqi in min)" in line:
            k_min["QDd" if "kelsqd" in line else "QIi"] = [float(v) for v in w]
        elif "(0=runoff" in line:
            t = int(w[0])
        elif "(zone " in line and "maxzeit)" in line:
            basin, record = int(w[0]), 0
        elif "zonenwert" in line:
            zone = record // 2 + 1
            record += 1
            if t == MAS and zone >= 2 and float(w[1]):
                unconverted.append(f"the flow-time zones of [{block}], sub-basin {basin}, zone {zone} (its 'mas' "
                                   "still on its way)")
        elif "(QDd[" in line or "(QIi[" in line:
            blocks[(block, line.split("(")[1][:3], t, basin)] = float(w[0])
    if not codes or len(k_min) != 2:
        unconverted.append("the linear storages of direct runoff and interflow ([unsatzon_model] without its "
                           "sub-basin codes or recession constants)")
        return 0.0
    routing_on = any(b == "SurfaceRoutingModel" for b, _, _, _ in blocks)
    total = 0.0
    for (name, kind, tracer, i), q in blocks.items():
        if tracer != 0:
            continue
        section = "SurfaceRoutingModel" if name == "SurfaceRoutingModel" else "unsatzon_model"
        step = float(control.item(section, 1, "the interval [min]")[0])
        k = k_min[kind][i - 1]
        a = 0.0 if (name == "unsatzon_model" and routing_on) or k <= 0 else math.exp(-step / k)
        c = blocks.get((name, kind, MAS, i), 0.0)
        total += shares.get(codes[i - 1], 0.0) * a / (1 - a) * q * c
    return total


def river_channels(path, control, unconverted):
    """The tracer the river channels hold, in g (m3 x mg/l), from the block [routing_model]
    of the storage content file (routing_storage.py): water on its way in the delay
    chains and held back beside them and the water of the channels' retention, each
    times its concentration. 0 and named in unconverted when the file holds no
    concentrations of the retention (an older version wrote it)."""
    elements, _, _ = routing_storage.held(path, control, tracer=MAS, output_folder=folder)
    amounts = [g for _, _, g, kind in elements if kind == "channel"]
    if any(g is None for g in amounts):
        unconverted.append("the river channels' retention (the storage content file holds no tracer "
                           "concentrations of it)")
        return 0.0
    return sum(amounts)


def river_owed(path, control, unconverted):
    """The "mas" the rivers owe river irrigation, in g (m3 x mg/l), from the block
    [routing_irrigation] of the storage content file: per sub-basin the tracer the fields
    received that its river has not given up yet, in concentration x mm of the flow it
    is taken from. 0 without the block; a block without the tracer owed (an older
    version wrote none) whose rivers owe water is named in unconverted."""
    if "[routing_irrigation]" not in read_text(path, "the storage content file of the run").split("\n"):
        return 0.0
    water = routing_storage.owed_water(path)
    amounts = [g for _, _, g, kind in routing_storage.held(path, control, tracer=MAS, output_folder=folder)[0]
               if kind == "owed"]
    if any(g is None for g in amounts):
        if any(water.values()):
            unconverted.append("the 'mas' of the water the rivers owe river irrigation (the storage content file "
                               "holds no tracer owed, as an older version wrote it)")
        return 0.0
    return -sum(amounts)


# Snow methods with slides: snow sliding onto a glacier's share leaves its tracer there.
SLIDE_METHODS = (6, 7, 8, 9, 12, 14)
# Snow methods of wind deposition: a cell's snow times 1 + its deposition_index.
DEPOSITION_METHODS = (7, 9, 10, 11, 13, 14)


def snow_method(control):
    """The snow method of [snow_model] (0 when the model is off or the item no number)."""
    if not control.switched_on("snow_model") or len(control.values("snow_model")) <= 2:
        return 0
    method = control.values("snow_model")[2][0]
    return int(method) if method.lstrip("+").isdigit() else 0


def glacier_term(key):
    """The "mas" of the snow model's statistic of the term key (tr_mas<key>.stat*: per
    step the amount over each sub-basin; what left the books at the glaciers, or what
    wind deposition brought), summed over the run in mg/m2 over the basin; None when the
    run wrote no such statistic."""
    paths = sorted(glob.glob(os.path.join(folder, f"tr_mas{key}.sta*")))
    if not paths:
        return None
    names, shares, rows = read_stat(paths[0])
    return sum(shares[i] * v for _, values in rows for i, (n, v) in enumerate(zip(names, values))
               if n != "tot_average")


def deposition_input(control, unconverted):
    """The "mas" wind-deposited snow brought [mg/m2 over the basin] (the snow blown in,
    less that blown away, carries the tracer of its water input), from the run's
    statistic tr_masdepos.stat*; None when the snow method deposits no snow, or when
    the run wrote no statistic and its deposition index is 0 (or nodata) everywhere or
    absent. A run without the statistic whose index deposits snow is named in
    unconverted (an older version, or the tracer's statcode off)."""
    method = snow_method(control)
    if method not in DEPOSITION_METHODS:
        return None
    value = glacier_term(DEPOSITION_TERM)
    if value is not None:
        return value
    name = control.standard_grid("deposition_index")
    if name is None:
        return None
    try:
        index = grid_values(*os.path.split(control.grid_input(name, "the deposition index (deposition_index)")))
    except SystemExit:
        index = None  # not an ASCII grid the tool reads
    if index is not None and not any(v for row in index for v in row if v):
        return None
    unconverted.append(f"the tracer of wind-deposited snow (snow method {method} multiplies a cell's snow by 1 + its "
                       "deposition_index, and the snow blown in or away carries its tracer: the run wrote no statistic "
                       f"tr_mas{DEPOSITION_TERM}, an older version, or the tracer's statcode off)")
    return None


def glacier_shares(control, unconverted, terms):
    """Per cell the glacierised share g (0..1, None outside the grid's data) at the run's
    end, or None without glaciers; the glacier terms the run wrote go into terms (name:
    mg/m2 over the basin), those it should have written and did not into unconverted.
    The glaciers' snow, firn and ice hold no tracer, and their runoff carries none: the
    tracer the glacierised shares receive leaves the balance where it falls, as does the
    tracer of snow sliding onto them and what the yearly update moves onto them (the
    snow of an ice-free share it covers, the snow above the threshold that joins the
    glacier, and the soil's, its ponds' and interception's tracer under a share it
    covers; where it frees a share the cell keeps the tracer it held). The soil, its
    ponds, interception and the snow of the snow model's grids stand for a cell's
    ice-free share (1 - g)."""
    dynamic = control.standard_grid("GlacierizedCells")
    name = dynamic or control.standard_grid("ice_firn")
    if not name or not control.switched_on("snow_model"):
        return None
    read = control.grid_input(name, "the glacier grid (" + ("GlacierizedCells" if dynamic else "ice_firn") + ")")
    shares = grid_values(*os.path.split(read))
    slides = snow_method(control) in SLIDE_METHODS
    missing = {"glpre": "the tracer the glacierised shares of cells received",
               "glsli": "snow slid onto glacierised shares",
               "glupd": "the yearly glacier update's transfers"}
    for key in ("glpre",) + (("glsli",) if slides else ()) + (("glupd",) if dynamic else ()):
        value = glacier_term(key)
        if value is None:
            unconverted.append(f"{missing[key]} (the glaciers' snow, firn and ice hold none: it leaves there, and the "
                               f"run wrote no statistic tr_mas{key}: an older version, or the tracer's statcode off)")
        else:
            terms[GLACIER_TERMS[key]] = value
    if dynamic:
        end = control.output_path(name)
        if os.path.realpath(end) != os.path.realpath(read) and os.path.isfile(end):
            shares = grid_values(*os.path.split(end))
        else:
            unconverted.append(f"the glacier shares at the end (the run wrote no {name}, writecode 3: the stores are "
                               "weighed by the shares it read)")
    return [[None if v is None else min(max(v, 0.0), 1.0) for v in row] for row in shares]


def mass_balance():
    """The mass balance of "mas" over the run (in = out + change of every store), in
    mg/m2 over the basin (mg/l x mm) and kg; its closing error, or None when the folder
    lacks what it needs (the tracer's state grids or its input statistic)."""
    soil_stack = os.path.join(folder, "tr_masunsat.asc")
    input_stat = os.path.join(folder, "tracer_mas_input.stat")
    if not (os.path.isfile(soil_stack) and os.path.isfile(input_stat)):
        print("mass balance of 'mas': not formed: it needs the tracer's state grids at the end (gridcode 3, "
              "tr_masunsat.asc ...) and the statistic of its input (tracer_mas_input.stat), as "
              "make_tracer_control.py writes them")
        return True
    grid, rca = subbasin_grid_of_run(folder, CONTROL)
    area_km2, shares, _ = subbasin_areas(grid, rca, folder)
    per_m2 = 1 / (area_km2 * 1e6)  # mg over the basin -> mg/m2 (the loads below are g x 1000)

    def basin_mean(values):
        return zone_means(values, grid, folder, rca)["tot_average"]

    # In: the precipitation [mm] times its tracer concentration, per sub-basin and day
    # (exact where the concentration is uniform over a sub-basin, as in the variant).
    p_names, p_shares, p_rows = read_stat(need(os.path.join(folder, "precipitation.stat"),
                                               "the precipitation statistic of the run"))
    c_names, _, c_rows = read_stat(input_stat)
    conc = dict(c_rows)
    into = 0.0
    for date, values in p_rows:
        if date not in conc:
            fail(f"{input_stat}: no line for {date} of precipitation.stat")
        for i, name in enumerate(p_names):
            if name != "tot_average":
                into += p_shares[i] * values[i] * conc[date][c_names.index(name)]
    # Out: what leaves at the outlet (above), and the water the abstractions take out of
    # the basin, each row of its result file (m3/s over a routing step) at the
    # concentrations the row gives: those of the water it took (a reservoir's before the
    # step's inflow mixes in, a lake's after the step's rain and evaporation).
    control = run_control(folder, CONTROL)
    out_g = sum(q * m for _, q, _, m in data)
    numbers = {int(n) for n in re.findall(r"(?<![A-Za-z0-9_])AL\s*(\d+)\b",
                                          " ".join(" ".join(w) for w in control.values("routing_model")))}
    taken = 0.0
    for number, path in element_files("abstraction").items():
        if number not in numbers:
            continue
        for _, v in result_rows(path, ("m^3/s", "mas"), f"the result file of abstraction {number}"):
            taken += v["m^3/s"] * STEP_S * v["mas"]
    out_g += taken
    out = out_g * 1000 * per_m2
    # Stores at the end: amounts in the soil's stack (every layer) and the grids of
    # interception, snow and the water standing on the surface.
    stores, unconverted, at_glaciers = {}, [], {}
    glacier = glacier_shares(control, unconverted, at_glaciers)
    out += sum(at_glaciers.values())
    deposited = deposition_input(control, unconverted)

    def ice_free(values):
        """A grid of the ice-free shares' stores weighed by 1 - g (unchanged without glaciers)."""
        if glacier is None:
            return values
        return [[None if v is None else v * (1 - (g or 0.0)) for v, g in zip(rv, rg)]
                for rv, rg in zip(values, glacier)]

    # With the lake model on, a lake's water is that ponded on its cells, but the state
    # grids hold those ponds as the soil left them, before routing's last step moved the
    # lake's inflow, outflow and abstractions onto them: the lake is counted from its line
    # in the storage content file (its volume after that step times its concentration),
    # and its cells' ponded water is left out.
    lake_section = control.values("lake_model") if control.section("lake_model") is not None else []
    lake_grid = control.standard_grid("lake_codes")
    lakes = bool(lake_section and lake_section[0] and lake_section[0][0] not in ("0", "0.0") and lake_grid)
    lake_cells = None
    if lakes:
        numbers = {int(n) for n in re.findall(r"(?<![A-Za-z0-9_])SP\s*(\d+)\b",
                                              " ".join(control.section("routing_model") or []))}
        codes = grid_values(*os.path.split(control.grid_input(lake_grid, "the lake grid (lake_codes)")))
        lake_cells = [[v is not None and v > 0 and int(v) in numbers for v in row] for row in codes]
    # Level 0 of the stack is the water ponded on the soil (the soil's POND), which holds
    # the tracer of the rain it collected until the soil takes it.
    stack_head, cells = read_ascii_stack(soil_stack)
    nodata = stack_head.get("nodata", -9999)
    stores["soil"] = basin_mean(ice_free([[None if c[1] == nodata else sum(c[1:]) for c in row] for row in cells]))
    stores["ponded water"] = basin_mean(ice_free([[None if c[1] == nodata else
                                                   0.0 if lake_cells and lake_cells[r][k] else c[0]
                                                   for k, c in enumerate(row)] for r, row in enumerate(cells)]))
    silting = control.switched_on("SiltingUpModel")
    for key, name in (("inter", "interception"), ("snow_", "snow")) + ((("Silti", "standing water"),) if silting
                                                                     else ()):
        path = os.path.join(folder, f"tr_mas{key}.asc")
        if os.path.isfile(path):
            stores[name] = basin_mean(ice_free(grid_values(folder, os.path.basename(path))))
    # Without the silting-up model surface routing writes the standing water's tracer
    # itself, as a concentration, under the silting-up model's name (tr_masSilti; an
    # older version wrote it as tr_masSurfa): times the water standing at the end (the
    # standard grid "SurfStorSiltingUp", when the run writes it) it is the amount.
    own = next((n for n in ("tr_masSilti.asc", "tr_masSurfa.asc") if os.path.isfile(os.path.join(folder, n))), None)
    if "standing water" not in stores and own:
        conc = grid_values(folder, own)
        surface = control.standard_grid("SurfStorSiltingUp")
        if surface and os.path.isfile(written(folder, surface)):
            water = grid_values(folder, surface)
            stores["standing water"] = basin_mean([[None if w is None or c is None else w * c for w, c in zip(rw, rc)]
                                                   for rw, rc in zip(water, conc)])
        elif any(v for row in conc for v in row if v):
            unconverted.append(f"the water standing on the surface ({own} holds its 'mas' as a "
                               "concentration; the run wrote no grid of that water, the standard grid "
                               "SurfStorSiltingUp)")
    # With groundwater flow on, aquifer layer 1 is the soil's saturated zone, whose tracer
    # the soil's stack holds; the layers below and the fixed heads and fluxes lie outside
    # the stores counted: what they gave the soil columns (net, over the basin) is in
    # the statistic of groundwater flow's exchange, tr_masexch.stat (amounts per step;
    # between columns its moves cancel).
    from_groundwater = None
    if control.switched_on("groundwater_flow"):
        exch = next(iter(sorted(glob.glob(os.path.join(folder, "tr_masexch.sta*")))), None)
        if exch:
            e_names, e_shares, e_rows = read_stat(exch)
            from_groundwater = sum(e_shares[i] * values[i] for _, values in e_rows
                                   for i, name in enumerate(e_names) if name != "tot_average")
        else:
            unconverted.append("groundwater flow's exchange with the soil columns (no tr_masexch.stat*: the tracer "
                               "the aquifer layers below the soil and its fixed heads and fluxes gave or took)")
    # Irrigation from groundwater is water of the soil column's saturated zone (or, with
    # groundwater flow, of the aquifer) at that store's concentration: its 'mas' moves
    # within the stores counted above and is no input.
    # The storage content file: the reservoirs' volume x concentration and the linear
    # storages of direct runoff and interflow and the river channels are converted;
    # flow-time zones and inflow chains that hold "mas" are named.
    content = [p for p in glob.glob(os.path.join(folder, "*_0"))
               if "[unsatzon_model]" in read_text(p, "a storage content file").splitlines()]
    if len(content) != 1:
        unconverted.append("the storage content file (no *_0 file with a block [unsatzon_model], or several)")
    else:
        lines = read_text(content[0], "the storage content file of the run").splitlines()
        block = None
        stores["lakes" if lakes else "reservoirs"] = 0.0
        for n, line in enumerate(lines):
            if line.startswith("["):
                block = line
                continue
            w = line.split("(")[0].split()
            if "(reservoir " in line:
                # volume [m3] and the tracers' concentrations [g/m3], "mas" the second;
                # with the lake model on every reservoir is a lake
                stores["lakes" if lakes else "reservoirs"] += float(w[0]) * float(w[MAS]) * 1000 * per_m2
            elif "(tracer/flow index and external inflow)" in line and w[0] == str(MAS):
                # The chain's values run on the lines up to the next one with a label.
                chain = []
                for following in lines[n + 1:]:
                    if "(" in following or following.startswith("["):
                        break
                    chain += following.split()
                if any(float(v) for v in chain):
                    # Its channel's water is counted with the channels; what the inflow
                    # brings from outside the basin, and what its channel held at the
                    # start, are inputs no file gives.
                    unconverted.append(f"the external inflow of chain {line.split('(')[0].strip()} (it brings 'mas' "
                                       "from outside the basin, and its channel's start fill holds it: inputs no "
                                       "output counts)")
        stores["recession storages"] = recession_storages(lines, shares, control, unconverted)
        if "[routing_model]" in lines:
            stores["river channels"] = river_channels(content[0], control, unconverted) * 1000 * per_m2
        # River irrigation: the tracer the fields received that the rivers have not given
        # up yet (with the water they owe: no tracer is owed without water) is counted
        # twice, in the fields and in the rivers: the tool takes it off, from the block
        # [routing_irrigation] (the water the rivers owe carries its tracer there).
        owed = river_owed(content[0], control, unconverted)
        if owed:
            stores["owed by the rivers to irrigation"] = -owed * 1000 * per_m2
    # Start: a cold start fills the soil and groundwater with soilini and gwini and every
    # reservoir with V0 x C0; the soil's and aquifers' start water is in no file.
    start = 0.0
    table = control.values("unsatzon_model")
    control.subbasin_table(sorted(shares))
    names = [w[0] for w in table]
    if control.storage_name in names and names.index(control.storage_name) > 0 \
            and names[names.index(control.storage_name) - 1] != "0":
        unconverted.append("the stores at the start (a run from a state: the start state's stores are not read)")
    for w in control.values("substance_transport"):
        text = " ".join(w)
        if w[0] == "mas" and "radioactive" in w:
            unconverted.append("the decay of the radioactive tracer (no output counts it)")
        if w[0] == "mas":
            ini = [float(m.group(1)) for m in re.finditer(r"(?:soilini|gwini)\s*=\s*(\S+)", text)]
            if any(ini):
                unconverted.append("the soil's and groundwater's start 'mas' (soilini, gwini not 0; their start water "
                                   "is in no file)")
    for w in control.values("routing_model"):
        text = " ".join(w)
        m = re.search(r"V0\s*=\s*(\S+)\s+C0\s*=((?:\s*\S+){%d})" % MAS, text)
        if w[0] == "SP" and m:
            start += float(m.group(1)) * float(m.group(2).split()[MAS - 1]) * 1000 * per_m2
    change = sum(stores.values()) - start
    error = into + (from_groundwater or 0.0) + (deposited or 0.0) - out - change
    print("mass balance of 'mas' over the run (from a cold start), mg/m2 over the basin (mg/l x mm):")
    print(f"  in (precipitation x its concentration) {into:.6f}")
    if deposited is not None:
        print(f"  in with wind-deposited snow (blown away: below 0) {deposited:.6f}")
    if from_groundwater is not None:
        print(f"  in from groundwater flow (the aquifer layers below the soil, fixed heads and fluxes) "
              f"{from_groundwater:.6f}")
    print(f"  out at the outlet (outflow and abstraction) {out - sum(at_glaciers.values()):.6f}")
    for name, value in at_glaciers.items():
        print(f"  out at the glaciers: {name:38s} {value:.6f}")
    for name, value in stores.items():
        print(f"  store at the end: {name:26s} {value:.6f}")
    print(f"  stores at the start (the reservoirs' V0 x C0) {start:.6f}")
    for name in unconverted:
        print(f"  not converted (its mass is in the remainder): {name}")
    rel = abs(error) / into if into > 0 else 0.0
    closes = rel <= BALANCE_TOLERANCE
    verdict = "not formed whole: stores not converted" if unconverted else "closes" if closes else \
        "<-- does not close: 'mas' lost or created"
    print(f"  remainder in - out - stores {error:.6f} ({rel:.2e} of the input; {error * area_km2:.6f} kg): {verdict}")
    if CON_EVAPORATES:
        print("  'con' leaves with the water that evaporates, which no output gives a load for: it has no mass "
              "balance of its own here (1 mg/l everywhere is its test, above)")
    else:
        print("  'con' (carried as a mass) has no mass balance of its own here: never below 1 mg/l is its test, "
              "above")
    return bool(unconverted) or closes


status |= not mass_balance()
sys.exit(status)
