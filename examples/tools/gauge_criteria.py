#!/usr/bin/env python3
"""What a hydrologist reads first from a gauged run: simulated against observed
discharge at the outlet, and the basin's water balance.

    gauge_criteria.py <run folder> <control file> [<folder of the state at the start>]
                      [--gauge-area <km2>] [--long-term-ratio <ratio>]

From the run folder (the run's output folder): Qstat.txt (routed discharge in m3/s),
precipitation.stat, etr.stat, the statistics of snow_storage, si, qd and qi; from the
control file the observed series named in "[routing_model]" and the zone grid (both
where the run read them: relative to the control file's folder, else to the current
folder), and the recession constants of the sub-basin table of "[unsatzon_model]";
the soil water and the ponds at the start and the end of the
balance from the statistics sb_2 and pond of days 1 and N (one soil sub-step per day
only: with more, a statistic holds its store's mean over the sub-steps), or, with the
third folder, from the state files (theta.stk, hgeo.stk, pond.asc in the example,
the names of [unsatzon_model]; written at the end with writecode 3) of that folder, a run from the same start that ended where the
balance starts, and of the run folder.

Criteria over the compared days (those after the control file's warm-up steps, with
an observed value above 0), simulated s against observed o at the outlet:
- NSE = 1 - sum (s - o)^2 / sum (o - mean o)^2 (Nash-Sutcliffe efficiency; Qstat.txt
  calls it "lin. R-square" and prints it per time shift; its shift 0 is shown beside)
- R2 = the squared correlation of s and o (timing and shape, blind to bias)
- volume error = (sum s - sum o) / sum o
- runoff ratio = discharge / precipitation over the compared days, simulated and
  observed (the observed discharge over the gauge's drainage area, --gauge-area; the
  model basin's area by default), beside a long-term observed ratio when one is given
  (--long-term-ratio; the Maine example's is 0.60, CAMELS 1989-2009, with a gauge
  area of 573.6 km2).

Balance over days 2..N, or over the days after the third folder's run (stores at the
end of day 1, or of that run, and of day N): precipitation minus
evapotranspiration, outlet discharge and the change of soil water, snow, interception,
ponding and the sub-basins' runoff stores (linear storages of direct runoff and
interflow: a store with outflow M and constant a = exp(-dt/k) holds a / (1 - a) M).
What is left is the change of the water in the river channels (and reservoirs, less
the abstractions and river irrigation where the basin has them): routing_storage.py
gives the channels' and reservoirs' water from the storage content files of the two
runs. The stores at the start come from the third folder's files when it is given (the
run over the balance may be a restart from its end). With surface routing on, the
runoff passes through surface routing's stores, which the tool does not count: it
prints the criteria and says so instead of a balance.

The basin's area, which turns m3/s into mm, weighs the cells by their relative cell
area as the run does; a step is the time between the first two dates of Qstat.txt.
"""
import datetime
import math
import os
import sys

from run_files import ControlFile, fail, need, option, subbasin_areas
from stat_file import read_stat
from state_stores import state_names, stores, written


def basin_column(path):
    """{date: basin value} of a statistics file (its tot_average column)."""
    names, _, rows = read_stat(path)
    k = names.index("tot_average")
    return {d: v[k] for d, v in rows}


def routing_settings(ctl):
    """Observed file, its (sub-basin code, column) pairs and the warm-up steps."""
    s = ctl.values("routing_model")
    try:
        observed, pairs = s[4][0], int(s[5][0])
        columns = {int(s[6 + i][0]): int(s[6 + i][1]) for i in range(pairs)}
        return observed, columns, int(s[6 + pairs][0])
    except (IndexError, ValueError):
        fail(f"{ctl.path}: [routing_model] does not hold the observed file, its column pairs and the warm-up steps")


def store_constants(ctl, codes):
    """dt [min], and per sub-basin code the recession constants [h] of direct runoff and interflow."""
    return float(ctl.values("unsatzon_model")[1][0]), ctl.subbasin_table(codes)


args = sys.argv[1:]
gauge_area = option(args, "--gauge-area")
long_term_ratio = option(args, "--long-term-ratio")
if len(args) not in (2, 3):
    sys.exit(__doc__)
folder, control = args[0], args[1]
before = args[2] if len(args) > 2 else None
ctl = ControlFile(control)
observed_file, columns, warmup = routing_settings(ctl)
zone_grid = ctl.subbasin_grid()
area, zone_shares, _ = subbasin_areas(zone_grid, ctl.relative_cell_areas(folder))
for name in ("Qstat.txt", "precipitation.stat", "etr.stat", "qd.stat", "qi.stat"):
    need(os.path.join(folder, name), "an output of the run (the tool reads the example's names)")

qnames, qshares, qrows = read_stat(os.path.join(folder, "Qstat.txt"))
outlet = max(range(len(qshares)), key=lambda j: qshares[j])
outlet_code = int(qnames[outlet])
if outlet_code not in columns:
    fail(f"{control}: the outlet sub-basin {outlet_code} has no observed column in [routing_model]")
if observed_file == "none":
    fail(f"{control}: [routing_model] names no observed-discharge file")
obs = {}
observed_path = ctl.locate(observed_file, "the observed-discharge file")
for line in open(observed_path):
    f = line.split()
    if f and f[0].isdigit():
        try:
            obs[tuple(int(v) for v in f[:4])] = float(f[3 + columns[outlet_code]])
        except (IndexError, ValueError):
            fail(f"{observed_path}: the row {line.strip()[:60]!r} has no number in column {columns[outlet_code]}")
precip = basin_column(os.path.join(folder, "precipitation.stat"))


def moment(d):
    """Date columns (year, month, day, hour 1..24) as a datetime."""
    return datetime.datetime(d[0], d[1], d[2]) + datetime.timedelta(hours=d[3])


def positive(value, name):
    """A number above 0 given for an option; ends the tool otherwise."""
    try:
        v = float(value)
    except ValueError:
        v = math.nan
    if not (math.isfinite(v) and v > 0):
        fail(f"{name} takes a number above 0, not {value!r}")
    return v


step_s = (moment(qrows[1][0]) - moment(qrows[0][0])).total_seconds() if len(qrows) > 1 else 86400.0
if step_s <= 0:
    fail(f"{os.path.join(folder, 'Qstat.txt')}: the dates of its first two rows do not advance")
unit = "day" if step_s == 86400 else "step"
mm = step_s / (area * 1e3)               # m3/s over a step -> mm over the model basin
mm_gauge = step_s / (positive(gauge_area, "--gauge-area") * 1e3) if gauge_area is not None else mm
long_term_ratio = positive(long_term_ratio, "--long-term-ratio") if long_term_ratio is not None else None


def date(d):
    return datetime.date(d[0], d[1], d[2]).isoformat()


def criteria(pairs):
    """Prints the criteria of (date, simulated, observed) pairs."""
    s = [p[1] for p in pairs]
    o = [p[2] for p in pairs]
    n = len(pairs)
    ms, mo = sum(s) / n, sum(o) / n
    # A series that does not vary (a run whose outlet stays dry, a constant observed
    # series) leaves the criteria that divide by its variance undefined: None.
    var_s, var_o = sum((a - ms) ** 2 for a in s), sum((b - mo) ** 2 for b in o)
    nse = 1 - sum((a - b) ** 2 for a, b in zip(s, o)) / var_o if var_o > 0 else None
    cov = sum((a - ms) * (b - mo) for a, b in zip(s, o))
    r2 = cov * cov / (var_s * var_o) if var_s > 0 and var_o > 0 else None
    volume = (sum(s) - sum(o)) / sum(o)
    P = sum(precip[d] for d, _, _ in pairs)
    ratio_sim, ratio_obs = (sum(s) * mm / P, sum(o) * mm_gauge / P) if P > 0 else (None, None)
    own = None
    for line in open(os.path.join(folder, "Qstat.txt")):
        f = line.split("\t")
        if f[0] == "LIN. R-SQUARE" and f[1] == "0":
            own = f[2 + outlet]
    print(f"outlet discharge (sub-basin {outlet_code}, Qstat.txt) against the observed series ({observed_file})")
    print(f"  compared: {n} {unit}s, {date(pairs[0][0])} to {date(pairs[-1][0])} "
          f"(after {warmup} {unit}s of warm-up)")
    print(f"  mean discharge       simulated {ms:7.2f} m3/s ({ms * mm:.2f} mm/{unit}), observed {mo:7.2f} m3/s "
          f"({mo * mm_gauge:.2f} mm/{unit})")
    print(f"  NSE                  " + (f"{nse:7.3f}" if nse is not None else
                                            "undefined (the observed series does not vary)") +
          (f"   (Qstat.txt, LIN. R-SQUARE at shift 0: {own.strip()})" if own else ""))
    if r2 is not None:
        print(f"  R2                   {r2:7.3f}   (squared correlation)")
    else:
        dry = "simulated" if var_s == 0 else "observed"
        print(f"  R2                   undefined (the {dry} series does not vary)")
    print(f"  volume error         {100 * volume:+7.1f} %")
    if P > 0:
        print(f"  runoff ratio         simulated {ratio_sim:.2f}, observed {ratio_obs:.2f} over the same days "
              f"({P:.0f} mm of precipitation)" +
              (f"; long-term observed {long_term_ratio:.2f}" if long_term_ratio is not None else ""))
    else:
        print("  runoff ratio         undefined (no precipitation over the compared days)")

    # yearly sums of the compared days
    print(f"  {'year':>6} {'P':>8} {'Q sim':>8} {'Q obs':>8}   [mm]")
    for y in sorted({d[0] for d, _, _ in pairs}):
        py = sum(precip[d] for d, _, _ in pairs if d[0] == y)
        sy = sum(a for d, a, _ in pairs if d[0] == y) * mm
        oy = sum(b for d, _, b in pairs if d[0] == y) * mm_gauge
        print(f"  {y:>6} {py:8.0f} {sy:8.0f} {oy:8.0f}")


pairs = [(d, v[outlet], obs[d]) for d, v in qrows[warmup:] if obs.get(d, -1) > 0]
if len(pairs) >= 3:
    criteria(pairs)
else:
    print(f"outlet discharge: {len(pairs)} {unit}s to compare after the {warmup} {unit}s of warm-up, no criteria")

# water balance over the days after the first (days 2..N, or after the run of the third folder)
dt, constants = store_constants(ctl, set(zone_shares))
dates = [d for d, _ in qrows]
first, last = dates[0], dates[-1]
if before:
    first = read_stat(os.path.join(before, "Qstat.txt"))[2][-1][0]
fluxes = [d for d in dates if d > first]
substeps = int(ctl.values("soil_surface_groundwater_substeps")[0][0]) \
    if ctl.section("soil_surface_groundwater_substeps") else 1
et = basin_column(os.path.join(folder, "etr.stat"))


def row_of(name, where, d):
    """Names, area shares and the row of date d of a statistics file of a folder."""
    path = need(os.path.join(where, name), "a statistics file of the run")
    names, shares, rows = read_stat(path)
    row = dict(rows).get(d)
    if row is None:
        fail(f"{path}: no row of {date(d)} hour {d[3]}, the balance's {'start' if d == first else 'end'}")
    return names, shares, row


# The stores at the balance's start come from the run that ended there when one is given
# (a restart's statistics begin after it), else from the run's own row of that day.
start_folder = before or folder


def change(name):
    if not os.path.exists(os.path.join(folder, name)):
        return 0.0
    values = []
    for where, d in ((start_folder, first), (folder, last)):
        names, _, row = row_of(name, where, d)
        if "tot_average" not in names:
            fail(f"{os.path.join(where, name)}: no column tot_average")
        values.append(row[names.index("tot_average")])
    return values[1] - values[0]


def runoff_stores(where, d):
    """Water in the linear storages of direct runoff and interflow at the end of day d [mm]."""
    total = 0.0
    for name, which in (("qd.stat", 0), ("qi.stat", 1)):
        names, shares, row = row_of(name, where, d)
        for j, code in enumerate(names):
            if code == "tot_average":
                continue
            if int(code) not in constants:
                fail(f"{os.path.join(where, name)}: sub-basin {code} is not one of the zone grid {zone_grid}")
            a = math.exp(-dt / (60 * constants[int(code)][which]))
            total += shares[j] * a / (1 - a) * row[j]
    return total


if ctl.switched_on("SurfaceRoutingModel"):
    print()
    print("water balance: with surface routing on ([SurfaceRoutingModel]) the runoff passes through surface "
          "routing's stores and water stands on the surface, which this tool does not count; soil_balance.py "
          "balances the soil and the surface, surface_routing_balance.py the example's surface routing, "
          "routing_storage.py gives the channels' water")
    sys.exit(0)
if before:
    # The soil water and the ponds at the start and the end from the state files.
    state = state_names(ctl)
    for f in (before, folder):
        for name in (state["theta"], state["hgeo"]):
            if not os.path.exists(written(f, name)):
                need(os.path.join(f, name), "the soil's state at the end of the run (writecode 3 in [unsatzon_model])")
    need(os.path.join(before, "Qstat.txt"), "the routed discharge of the run that ended at the balance's start")
    held = [stores(f, zone_grid, theta=state["theta"], hgeo=state["hgeo"], pond=state["pond"], surface=None,
                   rca=ctl.relative_cell_areas(f)) for f in (before, folder)]
    soil = [("soil water", held[1]["soil"]["tot_average"] - held[0]["soil"]["tot_average"]),
            ("ponded water", held[1]["pond"]["tot_average"] - held[0]["pond"]["tot_average"] if held[0]["pond"]
             else 0.0)]
elif substeps == 1:
    soil = [("soil water", change("sb_2.stat")), ("ponded water", change("pond.stat"))]
else:
    print()
    print(f"water balance: with {substeps} soil sub-steps the statistics hold the stores' means over the "
          "sub-steps; give the folder of a run that ended at the balance's start, both writing their state at "
          "the end, to take the stores from the state files")
    sys.exit(0)
Pb = sum(precip[d] for d in fluxes)
ETb = sum(et[d] for d in fluxes)
Qb = sum(v[outlet] for d, v in qrows if d > first) * mm
terms = soil[:1] + [("snow cover", change("snow_storage.stat")), ("interception storage", change("si.stat"))] + \
    soil[1:] + [("runoff stores", runoff_stores(folder, last) - runoff_stores(start_folder, first))]
rest = Pb - ETb - Qb - sum(v for _, v in terms)
print()
print(f"water balance of the basin from the end of {date(first)} to the end of {date(last)} ({len(fluxes)} {unit}s) "
      f"[mm over {area:.0f} km2]")
print(f"  precipitation                     {Pb:10.3f}")
print(f"  evapotranspiration                {ETb:10.3f}")
print(f"  discharge at the outlet           {Qb:10.3f}")
for name, v in terms:
    print(f"  change of {name:<24}{v:10.3f}")
print(f"  rest: change of channel water     {rest:10.3f}")
