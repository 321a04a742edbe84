#!/usr/bin/env python3
"""The example's hourly run with groundwater flow in two layers that leak at 1e-4 1/s and
store at 1e-4 (the top of the realistic range), and two tracers at 1 in the rain and in
every store, over the first day of July 2010.

    hourly_leaky_groundwater.py <example folder> <run folder>

Writes the inputs and control.txt into the run folder (outputs go to its tracer/)."""
import os
import re
import shutil
import subprocess
import sys

example, folder = sys.argv[1], sys.argv[2]
tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools")
for name in os.listdir(example):
    if os.path.isfile(os.path.join(example, name)):
        shutil.copy(os.path.join(example, name), folder)


def tool(name, *args):
    subprocess.run([sys.executable, os.path.join(tools, name)] + [os.path.join(folder, a) for a in args], check=True,
                   stdout=subprocess.DEVNULL)


tool("make_groundwater_control.py", "control.txt", "gw.txt")
tool("make_tracer_control.py", "gw.txt", "gw_tracer.txt")
tool("make_hourly_control.py", "gw_tracer.txt", "hourly.txt")
daily = open(os.path.join(folder, "gw_tracer.txt")).read()
text = open(os.path.join(folder, "hourly.txt")).read()


def section(t, name):
    i = t.index("[" + name + "]")
    return i, t.index("\n[", i + 1)


def once(t, old, new):
    if old not in t:
        sys.exit("hourly_leaky_groundwater.py: no " + repr(old))
    return t.replace(old, new, 1)


# The hourly control switches groundwater flow off: the daily section, stepping hourly.
i, j = section(daily, "groundwater_flow")
gw = re.sub(r"\n1440 ", "\n60   ", daily[i:j], count=1)
a, b = section(text, "groundwater_flow")
text = text[:a] + gw + text[b:]
text = once(text, "gw_kolmation_1 readcode = 0 ; defaultValue = 1e-9", "gw_kolmation_1 readcode = 0 ; defaultValue = 1e-4")
for k in (1, 2):
    text = once(text, f"gw_storage_coeff_{k} readcode = 0 ; defaultValue = 0.1",
                f"gw_storage_coeff_{k} readcode = 0 ; defaultValue = 1e-4")
# Both tracers at 1 in the rain (grids, as the hourly control has no tracer stations) and
# at the start.
m = re.search(r"\[standard_grids\]\n(\d+)", text)
text = text[:m.start(1)] + str(int(m.group(1)) + 2) + text[m.end(1):]
text = once(text, "dem.asc elevation 1 writecode = 0\n",
            "dem.asc elevation 1 writecode = 0\n"
            "tc1.asc concflux_tracer_1_input readcode = 0 ; defaultValue = 1 ; fillcode = 0\n"
            "tc2.asc concflux_tracer_2_input readcode = 0 ; defaultValue = 1 ; fillcode = 0\n")
text = once(text, "soilini = 0.0 gwini = 0.0", "soilini = 1.0 gwini = 1.0")
# The first day.
text = once(text, "24      # end hour\n12\n", "24      # end hour\n1\n")
open(os.path.join(folder, "control.txt"), "w").write(text)
os.makedirs(os.path.join(folder, "tracer"), exist_ok=True)
