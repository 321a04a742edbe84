#!/usr/bin/env python3
"""The water river routing holds at the end of a run: per channel and reservoir in m3
and in mm over the basin, from the block [routing_model] of the run's storage content
file, with the channel constants and discharge factors of the control file's routing
descriptions and the sub-basins' areas of its zone grid.

    routing_storage.py <storage content file> <control file>

A balance of the basin at the outlet takes the change of these stores between the
state at a period's start (the storage content file of a run that ended there, or the
one a restart read) and at its end.

What the block holds, per routing description (values in mm per step over the area
whose water a channel carries, one value per routing sub-interval of the step, so that
a value holds 1/S of it as water):
- the delay chain of every channel's source: sub-channel i of n owns positions
  (i-1) L + 1 .. i L (L = chain length minus S, over n); positions (i-1) L + S + 1 up to
  its end position ("end=") hold water still in transit, the first S positions the water
  that left in the last step;
- per sub-channel the water set aside beside the chain when its delay shrank ("K=");
- per sub-channel the last outflow Q of each sub-interval and the flood share P it had
  ("qvzuq"): main channel and flood plain route as one linear recursion, each outflow
  c = k_m (1 - P) + k_f P times the last one plus the rest of the inflow, with the
  recession factors k_m = exp(-1 / kh) and k_f = exp(-1 / kv) of the channel's storage
  constants; such a recursion holds c / (1 - c) Q;
- the volume of every reservoir [m3] (first value of its line).
The chain of a tributary channel is in mm over the sub-basins upstream of its source
(divided by their discharge factor AF), that of a common channel (SUMTRIB) over its
sub-basins, that of an inflow (ZL) over the channel's area AE. A lake's water lies on
its cells as their ponded water: lakes are listed apart and left out of the total. The
volume listed is the lake's water after the last routing step; the soil's pond.asc,
written before that step, holds it before: a balance takes this volume for the lake's
cells in place of their ponds. A channel that passes a lake's outflow on
unrouted (HydraulicConnection) holds no water.

With river irrigation, the block [routing_irrigation] holds per sub-basin the water that
irrigation was given and the river's flow did not hold in its step (the last value of
the sub-basin's line, in mm of the flow it is taken from: a tributary's own flow, over
the sub-basin, or at a description's outlet the routed flow, over the area upstream of
it divided by its discharge factor AF): the river still owes it and takes it from the
next steps' flow. The fields have it already, so the total takes it off the channels'
and reservoirs' water.
"""
import math
import os
import re
import sys

from run_files import ControlFile, fail, need, read_text, subbasin_areas

CHAIN = re.compile(r"(-?\d+) (-?\d+) \(tracer/flow index and (tributary subbasin|external inflow)\)")
QAUS = re.compile(r"\(wqtab\[local tributary (\d+)\]\.Qaus\[subchannel (\d+)\]\[1\.\.(\d+)\]\)")
QVZUQ = re.compile(r"\(wqtab\[local tributary (\d+)\]\.qvzuq\[subchannel (\d+)\]\)(?: end=(\d+) K=(\S+))?")
HEAD = re.compile(r"(-?\d+) \(routing subbasin with tributaries")
# The keywords of the routing descriptions, found as the program finds them: as a word of
# their own (no letter, digit or "_" before them, no letter after them).
KEYWORDS = {k: re.compile(rf"(?<![A-Za-z0-9_]){k}(?![A-Za-z])") for k in ("TG", "OL", "SUMTRIB", "ZL", "AL", "SP")}


def numbers(text, where):
    """The numbers of a text, each whole and finite; ends the tool naming the line otherwise."""
    try:
        values = [float(v) for v in text.split()]
    except ValueError:
        fail(f"{where}: not a number in {text.strip()!r}")
    if not all(math.isfinite(v) for v in values):
        fail(f"{where}: a value is not a finite number in {text.strip()[:60]!r}")
    return values


def first_number(text, where, what):
    """The first number of a text (see numbers)."""
    values = numbers(text, where)
    if not values:
        fail(f"{where}: {what} is missing")
    return values[0]


def read_block(path):
    """The descriptions of the routing block: outlet code, chains (t = 0) and
    sub-channel states per channel and source, reservoir volumes."""
    lines = read_text(path, "the storage content file of a run").split("\n")
    try:
        at = lines.index("[routing_model]") + 1
    except ValueError:
        fail(f"{path}: no block [routing_model] (river routing was off, or this is no storage content file)")
    out, d, chain = [], None, None
    for n in range(at, len(lines)):
        line, where = lines[n], f"{path}, line {n + 1}"
        if line.startswith("["):
            break
        head = HEAD.match(line)
        if head:
            d = {"outlet": int(head.group(1)), "groups": [], "reservoirs": [], "count": None}
            out.append(d)
            chain = None
            continue
        if d is None:
            if line.strip():
                fail(f"{where}: a routing description's head line was expected")
            continue
        m = CHAIN.search(line)
        if m:
            if chain is not None:
                chain["values"] += numbers(line[:m.start()], where)
            t, x = int(m.group(1)), int(m.group(2))
            group = d["groups"][-1] if d["groups"] and d["groups"][-1]["x"] == x and not d["groups"][-1]["subs"] \
                else None
            if group is None:
                group = {"x": x, "inflow": m.group(3) == "external inflow", "chains": {}, "subs": [], "channel": None}
                d["groups"].append(group)
            chain = {"values": []}
            group["chains"][t] = chain
            continue
        m = QAUS.search(line)
        if m:
            chain = None
            group = d["groups"][-1] if d["groups"] else fail(f"{where}: sub-channel outflows without a chain")
            if group["subs"] and "P" not in group["subs"][-1]:
                fail(f"{where}: the sub-channel before has no line of its flood share (qvzuq)")
            group["channel"] = int(m.group(1))
            group["subs"].append({"Q": numbers(line[:m.start()], where), "S": int(m.group(3)), "line": where})
            continue
        m = QVZUQ.search(line)
        if m:
            if not d["groups"] or not d["groups"][-1]["subs"] or "P" in d["groups"][-1]["subs"][-1]:
                fail(f"{where}: a flood share (qvzuq) without the sub-channel's outflows (Qaus) before it")
            sub = d["groups"][-1]["subs"][-1]
            sub["P"] = first_number(line[:m.start()], where, "the flood share")
            if not 0 <= sub["P"] <= 1:
                fail(f"{where}: the flood share {sub['P']:g} is not between 0 and 1")
            if m.group(3) is None:
                fail(f"{where}: the sub-channel's end position and storage (end=, K=) are missing: the file was "
                     "written by an older version")
            sub["end"], sub["K"] = int(m.group(3)), first_number(m.group(4), where, "the storage K=")
            # Per tracer t: "Ct=" the concentration of K, "Rt=a,b,..." the concentrations of
            # the water the retention holds per sub-interval.
            sub["C"], sub["R"] = {}, {}
            for key, value in re.findall(r" ([CR]\d+)=(\S+)", line[m.end():]):
                if key[0] == "C":
                    sub["C"][int(key[1:])] = first_number(value, where, f"the concentration {key}=")
                else:
                    sub["R"][int(key[1:])] = numbers(value.replace(",", " "), where)
            continue
        if "(riverflow_table[" in line:
            chain = None
            continue
        if "(number of reservoirs)" in line:
            chain = None
            count = first_number(line[:line.index("(number of reservoirs)")], where, "the number of reservoirs")
            if count != int(count) or count < 0:
                fail(f"{where}: the number of reservoirs {count:g} is not a count")
            d["count"] = int(count)
            continue
        m = re.search(r"\(reservoir (\d+)\)", line)
        if m:
            d["reservoirs"].append(first_number(line[:m.start()], where, "the reservoir's volume"))
            continue
        if line.strip():
            if chain is None:
                fail(f"{where}: unexpected line {line.strip()[:60]!r}")
            chain["values"] += numbers(line, where)
    if not out:
        fail(f"{path}: the block [routing_model] holds no routing description")
    for d in out:
        if d["count"] is None or d["count"] != len(d["reservoirs"]):
            fail(f"{path}: the reservoirs of the description of sub-basin {d['outlet']} are incomplete")
        for g in d["groups"]:
            for sub in g["subs"]:
                if "P" not in sub:
                    fail(f"{sub['line']}: the sub-channel has no line of its flood share (qvzuq) after its outflows")
                if sub["S"] < 1:
                    fail(f"{sub['line']}: no sub-interval (1..{sub['S']})")
            if g["subs"] and 0 not in g["chains"]:
                fail(f"{g['subs'][0]['line']}: the sub-channels have no flow chain before them (tracer/flow "
                     "index 0)")
    return out


def value_after_equals(text, pos, where):
    """The number after the next '=' from pos, and the position behind it."""
    m = re.compile(r"=\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)").search(text, pos)
    if not m:
        fail(f"{where}: a value after '=' is missing")
    return float(m.group(1)), m.end()


def int_after(text, pos, where):
    m = re.compile(r"\s*(-?\d+)").match(text, pos)
    if not m:
        fail(f"{where}: a code is missing at {text[pos:pos + 30]!r}")
    return int(m.group(1)), m.end()


def descriptions(control):
    """The routing descriptions of the control file in their order: outlet code, AE, AF,
    channels (kind, source code, members, the 10 channel values), reservoir numbers."""
    lines = control.section("routing_model")
    if lines is None:
        fail(f"{control.path}: no section [routing_model]")
    rows = [(n, line) for n, line in enumerate(lines) if line.strip()]
    if len(rows) < 7:
        fail(f"{control.path}: [routing_model] ends before its routing descriptions")
    try:
        pairs = int(rows[5][1].split()[0])
        if pairs < 0:
            raise ValueError
    except (ValueError, IndexError):
        fail(f"{control.path}: [routing_model]: the number of column pairs is not a whole number of 0 or more: "
             f"{rows[5][1].strip()!r}")
    first = rows[6 + pairs][0] + 1 if len(rows) > 6 + pairs else len(lines)
    texts = []
    for line in lines[first:]:
        if not any(k.search(line) for k in KEYWORDS.values()):
            break
        if KEYWORDS["TG"].search(line):
            texts.append(line)
        elif texts:
            texts[-1] += " " + line  # the lines of a description joined as the program joins them
    out = []
    for text in texts:
        where = f"{control.path}, routing description {text[:40]!r}"
        outlet, p = int_after(text, KEYWORDS["TG"].search(text).end(), where)
        area, p = value_after_equals(text, p, where)
        factor, p = value_after_equals(text, p, where)
        channels = []

        def values(pos):
            v = []
            for _ in range(10):
                x, pos = value_after_equals(text, pos, where)
                v.append(x)
            return v

        for m in KEYWORDS["OL"].finditer(text):
            code, p = int_after(text, m.end(), where)
            channels.append({"kind": "OL", "source": code, "members": [], "values": values(p)})
        for m in KEYWORDS["SUMTRIB"].finditer(text):
            code, p = int_after(text, m.end(), where)
            rest = re.match(r"[^ (k]*", text[p:]).group(0)
            members = [int(c) for c in re.findall(r"&\s*(\d+)", rest)]
            channels.append({"kind": "SUMTRIB", "source": code, "members": members,
                             "values": values(p + len(rest))})
        for m in KEYWORDS["ZL"].finditer(text):
            number, p = int_after(text, m.end(), where)
            mode = re.compile(r"[^=]*=\s*(\S+)").match(text, p)
            if not mode:
                fail(f"{where}: inflow ZL {number} has no mode")
            skip = {"constant": 1, "extern": 3}.get(mode.group(1), 0)
            p = mode.end()
            for _ in range(skip):
                p = re.compile(r"\s*\S+").match(text, p).end()
            channels.append({"kind": "ZL", "source": number, "members": [], "values": values(p)})
        reservoirs = [int_after(text, m.end(), where)[0] for m in KEYWORDS["SP"].finditer(text)]
        out.append({"outlet": outlet, "area": area, "factor": factor, "channels": channels,
                    "reservoirs": reservoirs})
    if not out:
        fail(f"{control.path}: [routing_model] holds no routing description")
    return out


def recession(k_hours):
    """Recession factor of a storage constant [h] (a value not above 0 takes 0.01 h)."""
    return math.exp(-1 / (k_hours if k_hours > 0 else 0.01))


def owed_water(path, tracer=None):
    """Per sub-basin index the water its river's flow owes river irrigation [mm of that
    flow], from the block [routing_irrigation] (empty without the block); with a tracer
    number, the tracer it owes instead [concentration x mm of that flow], None for a
    sub-basin whose line of the tracer owed the block lacks (an older version wrote none)."""
    lines = read_text(path, "the storage content file of a run").split("\n")
    if "[routing_irrigation]" not in lines:
        return {}
    at = lines.index("[routing_irrigation]") + 1
    head = numbers(lines[at].split("(")[0], f"{path}, line {at + 1}") if at < len(lines) else []
    if len(head) != 2 or head[0] != int(head[0]) or head[0] < 0 or head[1] != int(head[1]) or head[1] < 0:
        fail(f"{path}, line {at + 1}: the counts of sub-basins and tracers of [routing_irrigation] are expected")
    n, T = int(head[0]), int(head[1])
    if tracer is not None and not 1 <= tracer <= T:
        fail(f"{path}, line {at + 1}: [routing_irrigation] holds {T} tracers, not tracer {tracer}")
    out = {}
    for k in range(at + 1, at + 1 + n):
        where = f"{path}, line {k + 1}"
        if k >= len(lines) or "(" not in lines[k]:
            fail(f"{where}: [routing_irrigation] ends before its {n} sub-basins")
        values = numbers(lines[k].split("(")[0], where)
        if len(values) != T + 3:
            fail(f"{where}: {len(values)} values; the sub-basin index, the river water left, {T} tracer "
                 "values and the water owed are expected")
        out[int(values[0])] = values[-1] if tracer is None else None
    if tracer is None:
        return out
    # The tracer owed: one line per sub-basin after those above, as long as they are there.
    for k in range(at + 1 + n, at + 1 + 2 * n):
        if k >= len(lines) or "(tracer owed:" not in lines[k]:
            break
        where = f"{path}, line {k + 1}"
        values = numbers(lines[k].split("(")[0], where)
        if len(values) != T + 1 or int(values[0]) not in out:
            fail(f"{where}: {len(values)} values; the sub-basin index and the tracer owed of {T} tracers are "
                 "expected")
        out[int(values[0])] = values[tracer]
    return out


def held(storage, control, tracer=None, output_folder=None):
    """Per element (outlet code, name, m3, kind) and the basin's area [km2]. Kinds:
    "channel", "reservoir", "lake" and "owed" (the water the rivers' flows owe river
    irrigation, negative: the fields have it already). With a tracer number, a channel's
    amount is the tracer it holds in g (m3 x mg/l): the chain's water on its way times
    its concentration, K times its concentration and the retention's water times its
    concentrations; None when the file holds no retention concentrations (an older
    version wrote it); and "owed" the tracer the rivers owe irrigation in g (negative;
    None when the file holds no tracer owed). output_folder: where
    the run derived its relative cell areas, when not the control file's output folder."""
    block, descs = read_block(storage), descriptions(control)
    area, share, grid = subbasin_areas(control.subbasin_grid(), control.relative_cell_areas(output_folder))
    codes = sorted(share)
    code_of_index = {i + 1: c for i, c in enumerate(codes)}
    if [d["outlet"] for d in block] != [d["outlet"] for d in descs]:
        fail(f"{storage} and {control.path} do not match: the storage file routes to the outlets "
             f"{[d['outlet'] for d in block]}, the control file to {[d['outlet'] for d in descs]}")
    # Area fractions as the routing uses them: an outlet stands for the sub-basins
    # upstream of it once its description is set up, divided by its discharge factor.
    fraction, factor = dict(share), {c: 1.0 for c in codes}
    weight_at_setup = []
    for d in descs:
        w, total = {}, fraction.get(d["outlet"], 0.0)
        for ch in d["channels"]:
            if ch["kind"] == "OL" and ch["source"] != d["outlet"]:
                w[ch["source"]] = fraction.get(ch["source"], 0.0)
                total += w[ch["source"]]
            elif ch["kind"] == "SUMTRIB":
                total += sum(fraction.get(c, 0.0) for c in [ch["source"]] + ch["members"])
        weight_at_setup.append(w)
        fraction[d["outlet"]], factor[d["outlet"]] = total, d["factor"]
    lakes = control.section("lake_model") is not None and control.switched_on("lake_model") and \
        control.standard_grid("lake_codes") is not None
    connected = set()
    for d in descs:
        if d["reservoirs"]:
            rules = control.section(f"abstraction_rule_reservoir_{d['reservoirs'][-1]}") or []
            if any("HydraulicConnection" in line for line in rules):
                connected.add(d["outlet"])
    elements = []
    for b, d, w_setup in zip(block, descs, weight_at_setup):
        ol_sumtrib = [ch for ch in d["channels"] if ch["kind"] != "ZL"]
        inflows = [ch for ch in d["channels"] if ch["kind"] == "ZL"]
        for g in b["groups"]:
            if g["channel"] is None:
                fail(f"{storage}: a chain of sub-basin {d['outlet']}'s description has no sub-channel lines")
        for c, ch in enumerate(d["channels"], start=1):
            if ch["kind"] == "ZL":
                k = c - len(ol_sumtrib)
                groups = [g for g in b["groups"] if g["inflow"] and g["channel"] == k]
                m3_per_mm = ch["values"][9] * 1e3 if ch["values"][9] > 0 else 1e-6 * 1e3
                name = f"channel of inflow {ch['source']}"
            else:
                groups = [g for g in b["groups"] if not g["inflow"] and g["channel"] == c]
                if ch["kind"] == "OL":
                    w = w_setup.get(ch["source"], 0.0) / factor.get(ch["source"], 1.0)
                    name = f"channel from {ch['source']}"
                else:
                    w = sum(fraction.get(y, 0.0) / factor.get(y, 1.0) for y in [ch["source"]] + ch["members"])
                    name = "channel from " + "&".join(str(y) for y in [ch["source"]] + ch["members"])
                m3_per_mm = w * area * 1e3
            if not groups:
                fail(f"{storage} and {control.path} do not match: no state of the {name} of sub-basin "
                     f"{d['outlet']}")
            g = groups[-1]  # the channel's source (SUMTRIB members come first)
            if not g["inflow"] and code_of_index.get(g["x"]) != ch["source"]:
                fail(f"{storage} and {control.path} do not match: the {name} of sub-basin {d['outlet']} has the "
                     f"state of sub-basin index {g['x']}")
            if ch["kind"] != "ZL" and ch["source"] in connected:
                elements.append((d["outlet"], name + " (passes a lake's outflow on)", 0.0, "channel"))
                continue
            km, kf = recession(ch["values"][0]), recession(ch["values"][1])
            chain = g["chains"][0]["values"]
            n = len(g["subs"])
            S = g["subs"][0]["S"]
            L = (len(chain) - S) // n
            if L < 0:
                fail(f"{storage}: the flow chain of the {name} of sub-basin {d['outlet']} holds {len(chain)} values, "
                     f"fewer than its {S} sub-intervals")
            water = 0.0  # in the units of the block: mm per step over the channel's area
            conc = g["chains"].get(tracer, {"values": []})["values"] if tracer else None
            if tracer and len(conc) != len(chain):
                fail(f"{storage}: the chain of tracer {tracer} of the {name} of sub-basin {d['outlet']} holds "
                     f"{len(conc)} values, its water chain {len(chain)}")
            for i, sub in enumerate(g["subs"], start=1):
                if len(sub["Q"]) != S or not (0 <= sub["end"] <= len(chain)):
                    fail(f"{storage}: the state of sub-channel {i} of the {name} of sub-basin {d['outlet']} is "
                         "incomplete")
                if tracer:
                    if tracer not in sub["R"] or len(sub["R"][tracer]) != S:
                        water = None
                        break
                transit = sum(chain[(i - 1) * L + S:sub["end"]])
                c = km * (1 - sub["P"]) + kf * sub["P"]
                if c >= 1:
                    fail(f"{control.path}: the storage constants of the {name} of sub-basin {d['outlet']} are too "
                         "large to hold a finite amount of water")
                retained = sum(sub["Q"]) * c / (1 - c)
                if tracer:
                    water += sum(chain[p] * conc[p] for p in range((i - 1) * L + S, sub["end"])) + \
                        sub["K"] * sub["C"].get(tracer, 0.0) + \
                        sum(max(0.0, q * c / (1 - c)) * r for q, r in zip(sub["Q"], sub["R"][tracer]))
                    continue
                water += transit + sub["K"] + retained
            elements.append((d["outlet"], name, None if water is None else water / S * m3_per_mm, "channel"))
        for r, volume in enumerate(b["reservoirs"], start=1):
            number = d["reservoirs"][r - 1] if r <= len(d["reservoirs"]) else r
            elements.append((d["outlet"], f"{'lake' if lakes else 'reservoir'} {number}", volume,
                             "lake" if lakes else "reservoir"))
        if len(inflows) != len({g["channel"] for g in b["groups"] if g["inflow"]}):
            fail(f"{storage} and {control.path} do not match: the inflows of sub-basin {d['outlet']} differ")
    # What a river owes irrigation: mm of its flow, which is over the sub-basin's own area,
    # or at a description's outlet over the area upstream divided by its factor. With a
    # tracer number the tracer owed, in g (None: the file holds no tracer owed).
    for x, mm in owed_water(storage, tracer).items():
        code = code_of_index.get(x)
        if code is None:
            fail(f"{storage}: [routing_irrigation] names sub-basin index {x}; the zone grid has {len(codes)}")
        if mm is None or mm:
            m3 = None if mm is None else mm * fraction.get(code, 0.0) / factor.get(code, 1.0) * area * 1e3
            elements.append((code, "irrigation owed by its flow", None if m3 is None else -m3, "owed"))
    return elements, area, grid


def main(args):
    if len(args) != 2:
        sys.exit(__doc__)
    storage, control = need(args[0], "the storage content file"), ControlFile(args[1])
    elements, area, grid = held(storage, control)
    to_mm = 1 / (area * 1e3)
    print(f"water of river routing in {storage} [m3, and mm over the basin of {area:.6g} km2 ({grid})]")
    print(f"{'outlet':>7}  {'element':<32} {'m3':>14} {'mm':>12}")
    for outlet, name, m3, _ in elements:
        print(f"{outlet:>7}  {name:<32} {m3:14.3f} {m3 * to_mm:12.6f}")
    sums = {kind: sum(e[2] for e in elements if e[3] == kind) for kind in ("channel", "reservoir", "lake", "owed")}
    print(f"{'channels':<41} {sums['channel']:14.3f} {sums['channel'] * to_mm:12.6f}")
    print(f"{'reservoirs':<41} {sums['reservoir']:14.3f} {sums['reservoir'] * to_mm:12.6f}")
    if sums["owed"]:
        print(f"{'owed to river irrigation':<41} {sums['owed']:14.3f} {sums['owed'] * to_mm:12.6f}")
    total = sums["channel"] + sums["reservoir"] + sums["owed"]
    print(f"{'total':<41} {total:14.3f} {total * to_mm:12.6f}")
    if sums["lake"]:
        print(f"(lakes {sums['lake']:.3f} m3, {sums['lake'] * to_mm:.6f} mm: the ponded water of their cells "
              "after the last routing step, not in the total; a balance takes it for their cells' pond.asc values)")


if __name__ == "__main__":
    main(sys.argv[1:])
