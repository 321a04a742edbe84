#!/usr/bin/env python3
"""Derives the two control files of the restart from the daily run's control file.

The first runs the daily run up to the split date and writes, at its end, every state
a later run starts from, exactly (WriteDoubleGrids): the soil's stacks and grids, the
snow, interception and silting-up storages, and the storage content file (river
routing's and the soil's blocks). The second starts the day after the split from those
files: the soil in start-state mode 1, the other modules with their start grids read.

    make_restart_controls.py control.txt control_first.txt control_rerun.txt \
        [split YYYY-MM-DD (2013-12-31)] [end YYYY-MM-DD (the control's end)]
    make_restart_controls.py --state-files    (the files the rerun reads)

The split must be a month end: the snow's total storage is written at month ends.
"""
import datetime
import re
import sys


# Written by the first part at its end, read by the rerun.
STATE_FILES = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc", "deltagw.asc",
               "pond.asc", "snow_solid.asc", "snow_liquid.asc", "snow_storage_total.asc", "snowdays.asc",
               "snowage.asc", "si.asc", "si_Layer_1.asc", "sdisp.asc", "rainpause.asc", "tsbb.asc", "ekin.asc",
               "surfstor.asc", "storage.txt_0")


def set_writecode(text, name, code):
    """The writecode on the line after the output file `name` becomes `code`."""
    pattern = re.compile(r"^(%s[ \t]*(?:#[^\n]*)?\n)(\d+)" % re.escape(name), re.M)
    text, n = pattern.subn(lambda m: m.group(1) + str(code), text, count=1)
    if n != 1:
        sys.exit("no output item %s in the control file" % name)
    return text


def set_standard_grid(text, identifier, item):
    """The standard grid `identifier` gets `item` ("writecode = 3": written at the end of
    the run; "readcode = 1": read from its file instead of its default value)."""
    pattern = re.compile(r"^(\S+[ \t]+%s[ \t]+)readcode = 0 ; defaultValue = (\S+) ; fillcode = 0" % re.escape(identifier),
                         re.M)
    replacement = (r"\g<1>readcode = 1 ; defaultValue = \2 ; fillcode = 0" if item == "readcode = 1"
                   else r"\g<0> ; " + item)
    text, n = pattern.subn(replacement, text, count=1)
    if n != 1:
        sys.exit("no standard grid %s read from its default value in the control file" % identifier)
    return text


def set_line(text, comment, value):
    """The value of the line ending with `comment` becomes `value`."""
    pattern = re.compile(r"^(\S+)([ \t]+#[ \t]*%s)" % re.escape(comment), re.M)
    text, n = pattern.subn(lambda m: str(value) + m.group(2), text, count=1)
    if n != 1:
        sys.exit("no line '# %s' in the control file" % comment)
    return text


def set_time(text, which, date):
    for field, value in (("hour", 24), ("day", date.day), ("month", date.month), ("year", date.year)):
        text = set_line(text, "%s %s" % (which, field), value)
    return text


def main():
    if sys.argv[1:] == ["--state-files"]:
        print(" ".join(STATE_FILES))
        return
    source, first_name, rerun_name = sys.argv[1:4]
    split = datetime.date.fromisoformat(sys.argv[4]) if len(sys.argv) > 4 else datetime.date(2013, 12, 31)
    text = open(source).read()
    if len(sys.argv) > 5:
        text = set_time(text, "end", datetime.date.fromisoformat(sys.argv[5]))

    # The first part: to the split date, every state written exactly at its end.
    first = set_time(text, "end", split)
    first = first.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n", 1)
    for name in ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc",
                 "deltagw.asc", "pond.asc", "snow_solid.asc", "snow_liquid.asc", "snowdays.asc",
                 "snowage.asc", "si.asc", "sdisp.asc", "rainpause.asc", "tsbb.asc"):
        first = set_writecode(first, name, 3)
    # The water standing on the surface (left by surface routing) is a standard grid.
    first = set_standard_grid(first, "SurfStorSiltingUp", "writecode = 3")
    open(first_name, "w").write(first)

    # The rerun: from the day after the split, starting from those files.
    rerun = set_time(text, "start", split + datetime.timedelta(days=1))
    rerun = set_line(rerun, "start-state mode", 1).replace(
        "# start-state mode: computed from ini_gw_level", "# start-state mode: read from the files of the first part", 1)
    rerun = set_line(rerun, "start without snow", 1)
    rerun = set_line(rerun, "start storages empty", 1)
    rerun = set_line(rerun, "state grids start at 0", 1)
    rerun = set_standard_grid(rerun, "SurfStorSiltingUp", "readcode = 1")
    open(rerun_name, "w").write(rerun)


if __name__ == "__main__":
    main()
