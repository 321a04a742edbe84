#!/usr/bin/env python3
"""Writes the groundwater variant of the example's daily run: the same basin,
weather and settings with groundwater flow switched on in its two aquifer layers
(grids from tools/make_aquifers.py), over the year 2012.

    make_groundwater_control.py <control.txt> <control_groundwater.txt>

Outputs of the run go to groundwater/.
"""
import sys

from run_files import arguments, read_text

(src, dst), _ = arguments(__doc__, 2, 2)
lines = read_text(src, "the example's control file").split("\n")
out, section, seen = [], None, set()
time_lines = {6: "31      # end day", 7: "12      # end month", 8: "2012    # end year"}
offset = 0
for line in lines:
    head = line.strip()
    if head.startswith("["):
        section, offset = head, 0
        out.append(line)
        continue
    if head.startswith("$set $outpath"):
        out.append("$set $outpath = ./groundwater/")
        seen.add("outpath")
        continue
    if section == "[groundwater_flow]" and offset == 0 and head:
        out.append("1     # switch: two aquifer layers below the soil")
        seen.add("switch")
        offset += 1
        continue
    if section == "[model_time]" and head and not head.startswith("#"):
        offset += 1
        if offset in time_lines:
            out.append(time_lines[offset])
            seen.add(offset)
            continue
    elif section == "[groundwater_flow]" and head:
        offset += 1
    out.append(line)
missing = {"outpath", "switch", 6, 7, 8} - seen
if missing:
    sys.exit(f"[groundwater_flow], [model_time] or $outpath not found in {src}")
open(dst, "w").write("\n".join(out))
