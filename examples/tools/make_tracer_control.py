#!/usr/bin/env python3
"""Writes the tracer variant of the example's daily run: the same basin, weather and
settings, with two conservative (not radioactive) tracers in the rain, both at a
constant concentration of 1 mg/l at both stations:

- tracer 1 "con" carried as a concentration (evaporating: it leaves with evaporating
  water), starting at 1 mg/l in soil and groundwater;
- tracer 2 "mas" carried as a mass (non_evaporating: it stays behind when water
  evaporates), starting at 0 in soil and groundwater.

    make_tracer_control.py <control.txt> <control_tracer.txt>

Writes next to the control file the station files tracer_con_daily.txt and
tracer_mas_daily.txt (the precipitation file's stations and days, value 1.0), which
the inputs "concflux_tracer_1_input" and "concflux_tracer_2_input" interpolate.
The run covers 2012; its outputs go to tracer/.
"""
import os
import re
import sys

from run_files import arguments, read_text

(src, dst), _ = arguments(__doc__, 2, 2)
base = os.path.dirname(os.path.abspath(src))
folder = os.path.dirname(os.path.abspath(dst))
text = read_text(src, "the example's control file")

TRACERS = [
    ("con", "evaporating", 1.0),
    ("mas", "non_evaporating", 0.0),
]

# Station files: the precipitation file's header and days, every value 1.0.
lines = read_text(os.path.join(base, "precipitation_daily.txt"),
                  "the example's precipitation stations, beside the control file").splitlines()
for name, _, _ in TRACERS:
    with open(os.path.join(folder, f"tracer_{name}_daily.txt"), "w") as f:
        f.write(f"daily tracer concentration of the rain [mg/l], constant\n")
        f.write("\n".join(lines[1:5]) + "\n")
        for row in lines[5:]:
            w = row.split()
            if len(w) < 5:
                continue
            f.write(" ".join(w[:4] + ["1.0"] * (len(w) - 4)) + "\n")


def replace_section(text, name, body):
    pattern = re.compile(r"^\[" + re.escape(name) + r"\]\n(.*?)(?=^\[|\Z)", re.M | re.S)
    if not pattern.search(text):
        sys.exit(f"{src}: no section [{name}]")
    return pattern.sub(lambda m: f"[{name}]\n{body}\n", text, count=1)


def section_body(text, name):
    m = re.search(r"^\[" + re.escape(name) + r"\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if not m:
        sys.exit(f"{src}: no section [{name}]")
    return m.group(1)


# The reservoir at the outlet starts at the tracers' start concentrations.
text, n_c0 = re.subn(r"C0 = 0 0 0 0 0 0 0 0 0",
                     "C0 = " + " ".join(f"{ini:g}" for _, _, ini in TRACERS) + " 0" * (9 - len(TRACERS)), text)
if n_c0 != 1:
    sys.exit(f"{src}: expected one reservoir with C0 = 0 0 0 0 0 0 0 0 0")

# 2012 only.
text, n_end = re.subn(r"^\d{4}(\s+# end year)", r"2012\1", text, count=1, flags=re.M)
if n_end != 1:
    sys.exit(f"{src}: no end year in [model_time]")

# Outputs into tracer/.
text = re.sub(r"^\$set \$outpath = .*$", "$set $outpath = ./tracer/", text, count=1, flags=re.M)

tracer_lines = [f"{len(TRACERS)}     # number of tracers"]
for name, kind, ini in TRACERS:
    tracer_lines.append(
        f"{name} non_radioactive {kind} min_conc = 0 max_conc = 1000 mg/l soilini = {ini} gwini = {ini} "
        f"statcode = 5001 gridcode = 3 path = tr_ statext = stat gridext = asc")
text = replace_section(text, "substance_transport", "\n".join(tracer_lines) + "\n")

# Two more meteorological inputs, interpolated like precipitation.
count = re.search(r"^\[meteo_data_count\]\n(\d+)", text, re.M)
n = int(count.group(1))
text = text[:count.start(1)] + str(n + len(TRACERS)) + text[count.end(1):]
names = section_body(text, "meteo_names").rstrip("\n")
inputs = [f"concflux_tracer_{i}_input" for i in range(1, len(TRACERS) + 1)]
text = replace_section(text, "meteo_names", names + "\n" + "\n".join(inputs) + "\n")

precipitation = section_body(text, "precipitation").splitlines()
for i, (name, _, _) in enumerate(TRACERS, start=1):
    body = list(precipitation)
    body[1] = f"$inpath//tracer_{name}_daily.txt  # constant 1 mg/l at both stations"
    body[3] = f"tracer_{name}_input.asc  # result grid"
    body[4] = "0                               # not written"
    body[6] = f"tracer_{name}_input.stat 5001    # daily statistics (the balance takes the input from them)"
    body[14] = "0                               # lower limit"
    text = text.rstrip("\n") + f"\n\n[concflux_tracer_{i}_input]\n" + "\n".join(body).rstrip("\n") + "\n"

with open(dst, "w") as f:
    f.write(text)
