#!/usr/bin/env python3
"""Derives the two control files of a restart from a run's control file.

The first runs up to the split and writes, at its end, every state a later run starts
from, exactly (WriteDoubleGrids; the rerun does the same at its end): the soil's stacks and grids, the snow, interception
and silting-up storages, surface routing's velocities, the standing water, and the
storage content file (the blocks of river routing, the soil, surface routing, snow and
evapotranspiration, and the date of the state). The second starts one step after the
split from those files: the soil in start-state mode 1, the other modules with their
start grids read.

    make_restart_controls.py control.txt control_first.txt control_rerun.txt \\
        [split (2013-12-31)] [end (the control's end)] [start (the control's start)]
    make_restart_controls.py --state-files [control.txt]   (the files the rerun reads)

Dates are YYYY-MM-DD (the day's last step, hour 24) or YYYY-MM-DDTHH for a split at an
hour inside a day. The split may be any step of the period. The hourly variant of the
example (make_hourly_control.py) names its outputs with "_hourly"; its names are found
as well, and modules that the control switches off are left alone.
"""
import datetime
import re
import sys


# Written by the first part at its end, read by the rerun (daily names; "_hourly"
# variants are found in an hourly control).
STATE_FILES = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc", "deltagw.asc",
               "pond.asc", "snow_solid.asc", "snow_liquid.asc", "snow_storage_total.asc", "snowdays.asc",
               "snowage.asc", "si.asc", "si_Layer_1.asc", "sdisp.asc", "rainpause.asc", "tsbb.asc", "ekin.asc",
               "surfstor.asc", "sr_velocity.stk", "soil_temperature.stk")
STORAGE_FILE = "storage.txt_0"
# Output items whose writecode becomes 3 (written at the end of the first part).
WRITTEN_AT_END = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc", "deltagw.asc",
                  "pond.asc", "snow_solid.asc", "snow_liquid.asc", "snow_storage_total.asc", "snowdays.asc",
                  "snowage.asc", "si.asc", "sdisp.asc", "rainpause.asc", "tsbb.asc", "sr_velocity.stk",
                  "soil_temperature.stk")


def variants(name):
    base, dot, ext = name.rpartition(".")
    return (name, base + "_hourly." + ext)


def present(text, name):
    """The form of output item `name` the control file uses, or None."""
    for n in variants(name):
        if re.search(r"^%s[ \t]*(?:#[^\n]*)?\n\d+" % re.escape(n), text, re.M):
            return n
    return None


def set_writecode(text, name, code):
    """The writecode on the line after the output file `name` becomes `code`."""
    pattern = re.compile(r"^(%s[ \t]*(?:#[^\n]*)?\n)(\d+)" % re.escape(name), re.M)
    text, n = pattern.subn(lambda m: m.group(1) + str(code), text, count=1)
    if n != 1:
        sys.exit("no output item %s in the control file" % name)
    return text


def set_standard_grid(text, identifier, item):
    """The standard grid `identifier` gets `item` ("writecode = 3": written at the end of
    the run; "readcode = 1": read from its file instead of its default value); a control
    file without that grid (or reading it from a file already) is left as it is."""
    pattern = re.compile(r"^(\S+[ \t]+%s[ \t]+)readcode = 0 ; defaultValue = (\S+) ; fillcode = 0" % re.escape(identifier),
                         re.M)
    replacement = (r"\g<1>readcode = 1 ; defaultValue = \2 ; fillcode = 0" if item == "readcode = 1"
                   else r"\g<0> ; " + item)
    return pattern.subn(replacement, text, count=1)[0]


def set_line(text, comment, value, required=True):
    """The value of the line ending with `comment` becomes `value`."""
    pattern = re.compile(r"^(\S+)([ \t]+#[ \t]*%s)" % re.escape(comment), re.M)
    text, n = pattern.subn(lambda m: str(value) + m.group(2), text, count=1)
    if n != 1 and required:
        sys.exit("no line '# %s' in the control file" % comment)
    return text


def parse_date(text):
    """(date, hour) of YYYY-MM-DD (hour 24) or YYYY-MM-DDTHH."""
    day, _, hour = text.partition("T")
    return datetime.date.fromisoformat(day), int(hour) if hour else 24


def step_hours(text):
    """The soil model's time step in hours (its interval line in [unsatzon_model])."""
    m = re.search(r"^\[unsatzon_model\]\n[^\n]*\n\s*(\d+)", text, re.M)
    return int(m.group(1)) / 60 if m else 24


def after(date, hour, hours):
    """The date and hour `hours` after (date, hour); hours of a day run 1..24."""
    t = datetime.datetime.combine(date, datetime.time()) + datetime.timedelta(hours=hour + hours)
    if t.hour == 0:
        return t.date() - datetime.timedelta(days=1), 24
    return t.date(), t.hour


def set_time(text, which, date, hour=24):
    """Start or end of "[model_time]" (hour, day, month, year, by position)."""
    m = re.search(r"^\[model_time\]\n", text, re.M)
    lines = text[m.end():].split("\n")
    at = 0 if which == "start" else 4
    for i, value in enumerate((hour, date.day, date.month, date.year)):
        lines[at + i] = re.sub(r"^\s*-?\d+", str(value), lines[at + i], count=1)
    return text[:m.end()] + "\n".join(lines)


# State files that are no output item of their own: the file named by the item they
# come with (a layer's grid, the standing water's standard grid, a grid written monthly).
COMES_WITH = {"si_Layer_1.asc": "si.asc", "ekin.asc": "sdisp.asc"}


def state_files(text=None):
    """The files the rerun reads: all of them, or those of the given control file."""
    names = [STORAGE_FILE]
    if text is not None:
        # The storage content file: the name after the start-state mode, with the process rank.
        m = re.search(r"^[ \t]*-?\d+[^\n]*start-state mode[^\n]*\n[ \t]*(\S+)", text, re.M)
        if m:
            names = [m.group(1) + "_0"]
    for name in STATE_FILES:
        if text is None:
            names.append(name)
        elif present(text, name):
            names.append(present(text, name))
        elif name == "surfstor.asc":
            # The standing water's standard grid, when the control file reads it from that file.
            if re.search(r"^surfstor\.asc[ \t]+SurfStorSiltingUp[ \t]", text, re.M):
                names.append(name)
        elif name in COMES_WITH and present(text, COMES_WITH[name]):
            names.append(name)
    return names


def main():
    if sys.argv[1:2] == ["--state-files"]:
        text = open(sys.argv[2]).read() if len(sys.argv) > 2 else None
        print(" ".join(state_files(text)))
        return
    source, first_name, rerun_name = sys.argv[1:4]
    split = parse_date(sys.argv[4]) if len(sys.argv) > 4 else (datetime.date(2013, 12, 31), 24)
    text = open(source).read()
    if len(sys.argv) > 5:
        text = set_time(text, "end", *parse_date(sys.argv[5]))
    if len(sys.argv) > 6:
        text = set_time(text, "start", *parse_date(sys.argv[6]))

    # Both parts write every state exactly at their end (the rerun for a further restart).
    text = text.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n", 1)
    for name in WRITTEN_AT_END:
        if present(text, name):
            text = set_writecode(text, present(text, name), 3)
    # The water standing on the surface (left by surface routing) is a standard grid
    # (when the control file has it).
    text = set_standard_grid(text, "SurfStorSiltingUp", "writecode = 3")

    # The first part: to the split.
    first = set_time(text, "end", *split)
    open(first_name, "w").write(first)

    # The rerun: from the step after the split, starting from those files.
    rerun = set_time(text, "start", *after(split[0], split[1], step_hours(text)))
    rerun = set_line(rerun, "start-state mode", 1).replace(
        "# start-state mode: computed from ini_gw_level", "# start-state mode: read from the files of the first part", 1)
    rerun = set_line(rerun, "start without snow", 1, required=False)
    rerun = set_line(rerun, "start storages empty", 1, required=False)
    rerun = set_line(rerun, "state grids start at 0", 1, required=False)
    rerun = re.sub(r"^(\S+[ \t]+SurfStorSiltingUp[ \t]+)readcode = 0", r"\g<1>readcode = 1", rerun, count=1, flags=re.M)
    open(rerun_name, "w").write(rerun)


if __name__ == "__main__":
    main()
