#!/usr/bin/env python3
"""Control files of one module combination of the example basin, in three forms: the
straight run over the whole period, the first part up to the split date (writing every
state a later run starts from, exactly, at its end) and the rerun from the step after
the split, starting from those files.

    combination_controls.py <example folder> <run folder> <combination>

The combination is a comma-separated list of key=value items:

    hourly=0|1      daily run (16-20 January 2012, split after the 18th) or the hourly
                    run of the example (1 July 2010, split after 13 h)
    long=0|1        the daily run over 1-25 January 2012, split after the 14th
    autumn=0|1      (daily) 26 October - 1 November 2012, split after the 29th: heavy rain
                    on the crust after the autumn tillage, so that the crust forms runoff
                    on the rerun's first day
    rain=F          (daily) the rain scaled by F (the scaling factor of [precipitation])
    snow=0|1        (hourly) the snow model on over 1-2 January 2010, 8 K colder than the
                    normals, with 1 mm of snowfall an hour in the first twelve hours;
                    split after 10 h of the second day, with snow lying in the sunshine
    sub=N           sub-steps of soil, surface routing and groundwater
    sr=0|2|6        surface routing off or on with that method
    silt=0|1        silting-up model
    stand=MM        (daily) water standing on the surface at the start ("SurfStorSiltingUp"
                    of every cell, mm; 0 without the item)
    icpt=before|after   interception before or after snow (daily runs)
    layer=0|1       layered snow in the soil (needs heat=1)
    enbal=0|1       (daily) snow by the energy balance (method 5, the manual's block, with a
                    relative humidity of 80 %)
    heat=0|1        soil heat transport
    gw=0|1          groundwater flow in two aquifer layers
    irr=0|1|river|groundwater   irrigation from groundwater (sub-basin 1) and from
                    the river (sub-basin 3), both active in the period, or from one of them
    tr=0|1          two tracers in the rain
    lake=0|1        the reservoir at the outlet becomes a lake of 25 cells in sub-basin 3
    lakeinit=1|2    the lake's initialization method (2: the DEM holds the lake's surface,
                    which the soil lowers by the ponding capacity to its bed; the upper
                    cells of the bed stay dry)
    lakecell=0|1    the reservoir at the outlet becomes a lake of one cell on the slope of
                    sub-basin 3 (row 22, column 62 of the grids), with the example's 10 mm
                    of ponding capacity: the reservoir's water runs off the cell
    leap=0|1        (daily) 27-28 February 2012, split after the 28th, in a run that ends
                    in 2013 (a year without 29 February); the station files end on 3 March
                    2012, so the runs end there with their data
    gridlist=0|1    (daily) the global radiation read from a grid list (method 9) whose rows
                    name a grid on the 16th and the 17th and repeat it ("-9999") on the
                    18th and the 19th: the rerun starts on a repeated row
    radn=N          the radiation correction computed every N-th step only (its factor,
                    beam and shadows kept in between), its monthly means of the factor not
                    written (their means over the computed steps restart with a run)
    from=, split=, to=  (daily) days YYYYMMDD of the first step, of the split (the first
                    part's last step) and of the last step, instead of the periods above
    gwini=X         (daily) ini_gw_level X instead of the example's 2 (1.2: the table starts
                    in layer 9 of 10, where little is left to pump)
    endstate=1      the rerun writes the state at its end as the straight run does, and
                    combination_check.py compares it (storage content file included)
    rules=example   (with irr) the example's irrigation rules as they are (groundwater from
                    a suction of 10 m, river water weekly from May to September)
    v0=V            the reservoir at the outlet starts with V m3 instead of the example's
                    100000 (a small one leaves river irrigation to the river)
    perma=0|1       (daily) permafrost: a thaw coefficient of 0.1 m per square root of a
                    snow-free day on every cell, frozen ground below the thaw depth
                    conducting 1e-8 m/s
    early=0|1       (daily) the first part runs to the end date of the straight run, but its
                    station files end with the split day: the run ends with its data
    chain=0|1       (daily) the rerun is the third part of a chain of restarts in one
                    folder: rerun/ also holds chain_1.txt (to the day before the split,
                    as the first part) and chain_2.txt (the split day, restarting and
                    writing its state), run there before control.txt

Writes into the run folder the example's inputs (and the hourly station files), the
folders straight/, first/ and rerun/ each with a copy of the inputs and its control.txt,
and combination.txt holding the combination, the split, the state files the rerun
copies from first/, the example's inputs and (chain=1) the controls of the chain.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Daily runs: snow lies from 15 January; the split lies inside the snow period and is no
# month end. (A daily step ending at midnight is stamped 24 h
# of its day.)
DAILY = (datetime.datetime(2012, 1, 17), datetime.datetime(2012, 1, 21), datetime.datetime(2012, 1, 19))
# long=1: three and a half weeks from 1 January, split after the 14th, so that the
# aquifers' boundary exchange and storage change grow large enough to show in a balance.
LONG = (datetime.datetime(2012, 1, 2), datetime.datetime(2012, 1, 26), datetime.datetime(2012, 1, 15))
# autumn=1: the tillage of 26 October 2012, rain on the 27th and the 30th.
AUTUMN = (datetime.datetime(2012, 10, 26), datetime.datetime(2012, 11, 2), datetime.datetime(2012, 10, 30))
# snow=1 (hourly): snow from the first hours, the split in the morning sun of day two.
HOURLY_SNOW = (datetime.datetime(2010, 1, 1, 1), datetime.datetime(2010, 1, 3, 0),
               datetime.datetime(2010, 1, 2, 10))
# leap=1: the rerun starts on 29 February of a leap year and ends in a year without one;
# the data end on 3 March (LEAP_DATA_END), which ends every part there.
LEAP = (datetime.datetime(2012, 2, 28), datetime.datetime(2013, 1, 2), datetime.datetime(2012, 2, 29))
LEAP_DATA_END = datetime.datetime(2012, 3, 3)
# Hourly runs: the split falls in the afternoon, with sunshine of the day behind it.
HOURLY = (datetime.datetime(2010, 7, 1, 1), datetime.datetime(2010, 7, 2, 0),
          datetime.datetime(2010, 7, 1, 13))


def fail(text):
    sys.exit("combination_controls.py: " + text)


class Control:
    """The control file as sections of lines; values are addressed by their position
    among a section's lines that hold a value (not blank, not a comment)."""

    def __init__(self, text):
        self.head, self.sections = [], []
        current = self.head
        for line in text.split("\n"):
            if line.strip().startswith("["):
                self.sections.append([line.strip(), []])
                current = self.sections[-1][1]
            else:
                current.append(line)

    def text(self):
        out = list(self.head)
        for name, body in self.sections:
            out += [name] + body
        return "\n".join(out)

    def body(self, name):
        for s in self.sections:
            if s[0] == name:
                return s[1]
        fail("no section " + name)

    def has(self, name):
        return any(s[0] == name for s in self.sections)

    def value_lines(self, name):
        body = self.body(name)
        return [i for i, l in enumerate(body) if l.strip() and not l.strip().startswith("#")]

    def set_value(self, name, position, value):
        """The first word of the position-th value line of the section becomes value."""
        body = self.body(name)
        i = self.value_lines(name)[position]
        body[i] = re.sub(r"^\s*\S+", str(value), body[i], count=1)

    def value(self, name, position):
        return self.body(name)[self.value_lines(name)[position]].split()[0]

    def replace_body(self, name, lines):
        for s in self.sections:
            if s[0] == name:
                s[1] = list(lines) + [""]
                return
        self.sections.append([name, list(lines) + [""]])

    def sub(self, pattern, replacement, count=1):
        """A regular-expression replacement in the whole text, which must match."""
        text, n = re.subn(pattern, replacement, self.text(), count=count, flags=re.M)
        if n == 0:
            fail("no match for " + pattern)
        self.__init__(text)


def set_time(ctl, start, end):
    """Model time: steps stamped at their end; a step ending at midnight is hour 24."""
    def parts(t):
        if t.hour == 0:
            t -= datetime.timedelta(hours=24)
            return 24, t.day, t.month, t.year
        return t.hour, t.day, t.month, t.year
    values = parts(start) + parts(end)
    for i, v in enumerate(values):
        ctl.set_value("[model_time]", i, v)


def set_writecode(ctl, file_name, code):
    """The writecode on the line after the output file file_name."""
    ctl.sub(r"^(\s*%s\b[^\n]*\n\s*)\d+" % re.escape(file_name), r"\g<1>%d" % code)


HEAT = ["1       # switch: heat transport on", "11      # method: implicit conduction", "0", "0",
        "12      # lower boundary at sea level [degC]", "-0.0065 # its lapse rate [K/m]",
        "800", "1500", "2.0", "1e-10", "0.5562", "2.33", "4187", "1940", "2090", "334000", "1000", "1.22",
        "0.5", "60", "1800", "1", "1",
        "soil_temperature.txt    # temperatures of the control cell's layers",
        "soil_temperature.stat 5001", "soil_temperature.stk", "0", "thaw_depth.asc", "0"]

SNOW_STACKS = ("swes.stk", "swel.stk", "tsnow.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "qusnow.stk",
               "thick.stk", "dens.stk", "upper_snow.asc")
LAYERED = (["1       # switch: layered snow in the soil", "0       # method", "0", "0", "0       # offset",
            "0.01    # drainage density", "0.1     # holding capacity", "0.5", "0.5"]
           + [line for name in SNOW_STACKS for line in (name, "0")])
LAYERED_PROPERTIES = [
    "1 snow types",
    "1 snow { method = MultipleHorizons; layers = 1 1 1; ksat = 1e-4 1e-4 1e-4;",
    " theta_sat = 0.7 0.65 0.6; theta_res = 0.02 0.02 0.02; alpha = 10 10 10; Par_n = 2.5 2.5 2.5;",
    " thickness = 0.05 0.08 0.1; DryDensity = 200 250 300; DryHeatCapacity = 0 0 0;",
    " DryThermalConduct = 0.1 0.1 0.1; }"]

# Grids of the soil and of the daily surface modules that carry a state from step to
# step; the first part writes them at its end and the rerun reads them.
SOIL_STATE = ("theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc", "gwtheta.asc", "gwlevel.asc", "deltagw.asc",
              "pond.asc")
SURFACE_STATE = ("snow_solid.asc", "snow_liquid.asc", "snow_storage_total.asc", "snowdays.asc", "snowage.asc",
                 "si.asc")
SNOW_STATE = SURFACE_STATE[:5]
SILTING_STATE = ("sdisp.asc", "rainpause.asc", "tsbb.asc")
# The tracer grids of every module (path "tr_"); the rerun copies every file that matches.
TRACER_GRIDS = "tr_*.asc"


def tracers(ctl, folder, example, layered):
    """Two tracers at 1 mg/l in the rain: one carried as a concentration, one as a mass
    (only the latter with layered snow, whose pack cannot carry an evaporating tracer).
    Every run writes the tracer grids of every module at its end (gridcode 3): the first
    part's are the state the rerun reads, and the rerun's must equal the straight run's."""
    kinds = [("con", "evaporating", 1.0), ("mas", "non_evaporating", 0.0)][1 if layered else 0:]
    lines = open(os.path.join(example, "precipitation_daily.txt")).read().splitlines()
    for name, _, _ in kinds:
        with open(os.path.join(folder, f"tracer_{name}_daily.txt"), "w") as f:
            f.write("daily tracer concentration of the rain [mg/l], constant\n")
            f.write("\n".join(lines[1:5]) + "\n")
            for row in lines[5:]:
                w = row.split()
                if len(w) >= 5:
                    f.write(" ".join(w[:4] + ["1.0"] * (len(w) - 4)) + "\n")
    ctl.sub(r"C0 = 0 0 0 0 0 0 0 0 0", "C0 = " + " ".join(f"{ini:g}" for _, _, ini in kinds)
            + " 0" * (9 - len(kinds)))
    ctl.replace_body("[substance_transport]", [f"{len(kinds)}     # number of tracers"] + [
        f"{name} non_radioactive {kind} min_conc = 0 max_conc = 1000 mg/l soilini = {ini} gwini = {ini} "
        f"statcode = 5001 gridcode = 3 path = tr_ statext = stat gridext = asc" for name, kind, ini in kinds])
    count = int(ctl.value("[meteo_data_count]", 0))
    ctl.set_value("[meteo_data_count]", 0, count + len(kinds))
    names = ctl.body("[meteo_names]")
    last = ctl.value_lines("[meteo_names]")[-1]
    names[last + 1:last + 1] = [f"concflux_tracer_{i}_input" for i in range(1, len(kinds) + 1)]
    precipitation = [ctl.body("[precipitation]")[i] for i in ctl.value_lines("[precipitation]")]
    for i, (name, _, _) in enumerate(kinds, start=1):
        body = [v.split("#")[0].strip() for v in precipitation]
        body[1] = f"$inpath//tracer_{name}_daily.txt"
        body[3], body[4], body[6] = f"tracer_{name}_input.asc", "0", f"tracer_{name}_input.stat 0"
        ctl.replace_body(f"[concflux_tracer_{i}_input]", body)


# The lake: a 5 x 5 block of cells in the valley of sub-basin 3 (rows and columns from 0),
# its surface level at full supply 0.5 m above its highest ground.
LAKE_ROWS, LAKE_COLS = range(54, 59), range(76, 81)
# lakecell=1: one cell on a slope of sub-basin 3, its water running off downhill.
LAKE_CELL = (21, 61)
LAKE_SECTION = ["1       # flow control parameter: lakes on", "1       # initialization method: no change of grids",
                "0.08    # Albedo_OpenWater", "0.001   # z0_OpenWater [m]",
                "0       # readgrids: 0 the lake starts from V0, 1 from the ponding grid"]


def cold_snowy_hours(folder):
    """The hourly normals 8 K colder (the hourly control derives its vapour pressure from
    them)."""
    path = os.path.join(folder, "temperature_hourly.txt")
    out = []
    for line in open(path).read().splitlines():
        w = line.split()
        if len(w) == 5 and w[0].isdigit():
            line = " ".join(w[:4] + [f"{float(w[4]) - 8:.1f}"])
        out.append(line)
    open(path, "w").write("\n".join(out) + "\n")


def write_snowfall(folder):
    """1 mm an hour in the first twelve hours of 1 January, none after (the station file
    the hourly control wrote, with its header)."""
    path = os.path.join(folder, "precipitation_hourly.txt")
    out = []
    for line in open(path).read().splitlines():
        w = line.split()
        if len(w) == 5 and w[0].isdigit():
            line = " ".join(w[:4] + ["1.000" if (w[1], w[2]) == ("1", "1") and int(w[3]) <= 12 else "0.000"])
        out.append(line)
    open(path, "w").write("\n".join(out) + "\n")


def radiation_grid_list(ctl, folder):
    """The global radiation from prepared grids: a uniform 1200 Wh/m2 grid and one growing
    from west to east, named on the first two days of DAILY, repeated on the next two, the
    first again on the last."""
    lines = open(os.path.join(folder, "zones.asc")).read().split("\n")
    head, rows = lines[:6], [l.split() for l in lines[6:] if l.strip()]
    nodata = head[5].split()[1]
    for name, value in (("radiation_a.asc", lambda c: "1200.0"), ("radiation_b.asc", lambda c: repr(800.0 + 25 * c))):
        grid = [" ".join(nodata if v == nodata else value(c) for c, v in enumerate(row)) for row in rows]
        open(os.path.join(folder, name), "w").write("\n".join(head + grid) + "\n")
    names = ["radiation_a.asc", "radiation_b.asc", "-9999", "-9999", "radiation_a.asc"]
    with open(os.path.join(folder, "radiation_list.txt"), "w") as f:
        f.write("prepared global radiation grids [Wh/m2]\n")
        for label in ("9999", "9999", "9999", "grid"):
            f.write("YY MM DD HH " + label + "\n")
        day = DAILY[0] - datetime.timedelta(days=1)
        for name in names:
            f.write(f"{day.year} {day.month} {day.day} 24 {name}\n")
            day += datetime.timedelta(days=1)
    ctl.set_value("[global_radiation]", 0, 9)
    ctl.set_value("[global_radiation]", 1, "$inpath//radiation_list.txt")
    ctl.set_value("[global_radiation]", 2, "8.916787e-5 0.0767528404 127 6e-6 0.098")


def end_data(folder, last):
    """The daily station files of the folder end with the row of day `last`."""
    for name in os.listdir(folder):
        if not name.endswith("_daily.txt"):
            continue
        path = os.path.join(folder, name)
        kept = []
        for line in open(path).read().splitlines():
            w = line.split()
            if len(w) >= 4 and all(x.isdigit() for x in w[:4]) and \
                    datetime.datetime(int(w[0]), int(w[1]), int(w[2])) > last:
                break
            kept.append(line)
        open(path, "w").write("\n".join(kept) + "\n")


def lake(ctl, folder, method="1", one_cell=False):
    """Lake 1 (the reservoir SP 1 at the outlet) on the cells of LAKE_ROWS x LAKE_COLS: its
    code grid, and a ponding capacity that fills each cell to the common level. Method 2:
    the DEM of the lake's cells is that level (the soil lowers it by the capacity).
    one_cell: the lake is the cell LAKE_CELL alone, the ponding capacity the example's."""
    def grid(name):
        lines = open(os.path.join(folder, name)).read().split("\n")
        return lines[:6], [l.split() for l in lines[6:] if l.strip()]
    head, zones = grid("zones.asc")
    _, dem = grid("dem.asc")
    nodata = head[5].split()[1]
    cells = [LAKE_CELL] if one_cell else [(r, c) for r in LAKE_ROWS for c in LAKE_COLS]
    if any(zones[r][c] != "3" for r, c in cells):
        fail("the lake's cells must lie in sub-basin 3")
    if one_cell:
        codes = [[nodata] * len(row) for row in zones]
        codes[LAKE_CELL[0]][LAKE_CELL[1]] = "1"
        open(os.path.join(folder, "lake_codes.asc"), "w").write(
            "\n".join(head + [" ".join(row) for row in codes]) + "\n")
        add_lake_grid(ctl)
        ctl.replace_body("[lake_model]", LAKE_SECTION)
        return
    top = max(float(dem[r][c]) for r, c in cells) + 0.5
    codes = [[nodata] * len(row) for row in zones]
    capacity = [["0.01" if v != nodata else nodata for v in row] for row in zones]
    for r, c in cells:
        codes[r][c] = "1"
        capacity[r][c] = repr(top - float(dem[r][c]))
    if method == "2":
        # The lake's first row is a shelf 1 cm deep, dry until the lake is full.
        for r, c in cells:
            dem[r][c] = repr(top)
            if r == LAKE_ROWS[0]:
                capacity[r][c] = "0.01"
        values_of = (("lake_codes.asc", codes), ("pond_max.asc", capacity), ("dem.asc", dem))
    else:
        values_of = (("lake_codes.asc", codes), ("pond_max.asc", capacity))
    for name, values in values_of:
        open(os.path.join(folder, name), "w").write("\n".join(head + [" ".join(row) for row in values]) + "\n")
    ctl.sub(r"^pond_max\.asc max_ponding_storage readcode = 0 ; defaultValue = 0\.01 ; fillcode = 0.*$",
            "pond_max.asc max_ponding_storage 0 writecode = 0      # 10 mm, on the lake to its level [m]")
    add_lake_grid(ctl)
    section = list(LAKE_SECTION)
    if method == "2":
        section[1] = "2       # initialization method: lower the DEM to the lake's bed, no slope, no drains"
    ctl.replace_body("[lake_model]", section)


def add_lake_grid(ctl):
    """The grid of lake codes among the standard grids."""
    count = int(ctl.value("[standard_grids]", 0))
    ctl.set_value("[standard_grids]", 0, count + 1)
    body = ctl.body("[standard_grids]")
    last = ctl.value_lines("[standard_grids]")[-1]
    body[last + 1:last + 1] = ["lake_codes.asc lake_codes 0 writecode = 0      # lake 1"]


PERMAFROST_GRIDS = [
    "thaw_coeff.asc ThawCoeffPermaFrost readcode = 0 ; defaultValue = 0.1 ; fillcode = 0      # [m per day^0.5]",
    "pf_thaw.asc PermafrostThawDepth readcode = 0 ; defaultValue = 0 ; fillcode = 0      # thawed from the start"]
PERMAFROST_SECTION = ["1       # method: alpha x sqrt(snow-free days)", "30      # snow days that refreeze",
                      "10      # largest snow-free SWE [mm]", "thaw_depth.stat 5001", "1e-8    # k_sat below the thaw depth"]


# The energy balance (method 5): the manual's lines of the method and the section's tail.
ENERGY_BALANCE = ["5       # method: energy balance", "1", "0", "0", "0.1", "1", "2.5", "1.5", "0.4", "0.01", "2",
                  "4", "0.5", "0.85"]
ENERGY_BALANCE_TAIL = ["snowtemp.asc", "0", "snowtemp.stat 5001", "surftemp.asc", "0", "surftemp.stat 5001",
                       "input_mass.asc", "0", "input_mass.stat 0", "mobile_mass.asc", "0", "mobile_mass.stat 0",
                       "deposition.asc", "0", "deposition.stat 0", "55", "1", "30", "0.01", "1", "1", "1"]
HUMIDITY = "humidity.asc air_humidity readcode = 0 ; defaultValue = 0.8 ; fillcode = 0"


def energy_balance(ctl):
    """Snow method 5 as the manual prints it, with the humidity it needs as a standard grid."""
    for i, line in enumerate(ENERGY_BALANCE):
        ctl.set_value("[snow_model]", 2 + i, line.split()[0])
    body = ctl.body("[snow_model]")
    last = ctl.value_lines("[snow_model]")[-1]
    body[last + 1:last + 1] = ENERGY_BALANCE_TAIL
    count = int(ctl.value("[standard_grids]", 0))
    ctl.set_value("[standard_grids]", 0, count + 1)
    body = ctl.body("[standard_grids]")
    last = ctl.value_lines("[standard_grids]")[-1]
    body[last + 1:last + 1] = [HUMIDITY]


def permafrost(ctl):
    """The permafrost grids (standard grids) and the [permafrost] section."""
    count = int(ctl.value("[standard_grids]", 0))
    ctl.set_value("[standard_grids]", 0, count + len(PERMAFROST_GRIDS))
    body = ctl.body("[standard_grids]")
    last = ctl.value_lines("[standard_grids]")[-1]
    body[last + 1:last + 1] = PERMAFROST_GRIDS
    ctl.replace_body("[permafrost]", PERMAFROST_SECTION)


def build(example, folder, combo):
    hourly = combo.get("hourly", "0") == "1"
    text = open(os.path.join(example, "control.txt")).read()
    for f in os.listdir(example):
        shutil.copy(os.path.join(example, f), folder)
    snowy = hourly and combo.get("snow", "0") == "1"
    if snowy:
        cold_snowy_hours(folder)
    if hourly:
        subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "examples", "tools", "make_hourly_control.py"),
                        os.path.join(folder, "control.txt"), os.path.join(folder, "control_hourly.txt"),
                        *(("1", "1", "2") if snowy else ("7", "1", "2"))], check=True)
        daily = Control(text)
        text = open(os.path.join(folder, "control_hourly.txt")).read()
    ctl = Control(text)
    start, end, split = HOURLY if hourly else (LONG if combo.get("long", "0") == "1" else DAILY)
    if snowy:
        start, end, split = HOURLY_SNOW
        # The example's snow section, stepping hourly, on the snow that falls in the first hours.
        ctl.replace_body("[snow_model]", daily.body("[snow_model]"))
        ctl.set_value("[snow_model]", 1, 60)
        ctl.sub(r"^precipitation_hourly\.stat 0", "precipitation_hourly.stat 5001")
        write_snowfall(folder)
    if combo.get("leap", "0") == "1":
        start, end, split = LEAP
    if combo.get("autumn", "0") == "1":
        start, end, split = AUTUMN
    if "rain" in combo:
        ctl.set_value("[precipitation]", 5, float(combo["rain"]))
    if "from" in combo:
        # Days of the first step, of the split (the first part's last step) and of the
        # last step, daily steps stamped at the end of their day.
        def day(key):
            return datetime.datetime.strptime(combo[key], "%Y%m%d") + datetime.timedelta(days=1)
        start, split, end = day("from"), day("split"), day("to")

    ctl.set_value("[soil_surface_groundwater_substeps]", 0, combo.get("sub", "1"))
    if not hourly:
        sr = int(combo.get("sr", "0"))
        ctl.set_value("[SurfaceRoutingModel]", 0, 1 if sr else 0)
        if sr:
            ctl.set_value("[SurfaceRoutingModel]", 2, sr)
        ctl.set_value("[SiltingUpModel]", 0, combo.get("silt", "0"))
        if combo.get("stand", "0") != "0":
            ctl.sub(r"^(\S+\s+SurfStorSiltingUp\s+readcode = 0 ; defaultValue = )\S+",
                    r"\g<1>" + str(float(combo["stand"])))
        ctl.set_value("[interception_model]", 2, 11 if combo.get("icpt", "before") == "before" else 1)
        ctl.set_value("[groundwater_flow]", 0, combo.get("gw", "0"))
        if "gwini" in combo:
            ctl.sub(r"^\S+(\s+# ini_gw_level)", combo["gwini"] + r"\1")
        ctl.set_value("[irrigation]", 0, 0 if combo.get("irr", "0") == "0" else 1)
        if combo.get("irr", "0") in ("river", "groundwater"):
            # One source only: the other rule's cells do not irrigate.
            drop = "1" if combo["irr"] == "river" else "3"
            path = os.path.join(folder, "irrigation_codes.asc")
            lines = open(path).read().split("\n")
            lines[6:] = [" ".join("0" if v == drop else v for v in l.split()) for l in lines[6:]]
            open(path, "w").write("\n".join(lines))
        if combo.get("irr", "0") != "0" and combo.get("rules", "") != "example":
            # From the river every other day from the first day of the year; from groundwater as
            # soon as the root zone's suction exceeds 0.5 m, so both act in winter.
            ctl.sub(r"^1 suction_from_groundwater 3 1 10 3\.45", "1 suction_from_groundwater 3 1 0.5 0.3")
            ctl.sub(r"starting from 5 1 with 10 mm to 9 25", "starting from 1 1 with 10 mm to 12 25")
            ctl.sub(r"with 10 mm every 7 day", "with 10 mm every 2 day")
        if "v0" in combo:
            ctl.sub(r"V0 = 100000", "V0 = " + combo["v0"])
        if combo.get("tr", "0") == "1":
            tracers(ctl, folder, example, combo.get("layer", "0") == "1")
        if combo.get("lake", "0") == "1" or combo.get("lakecell", "0") == "1":
            lake(ctl, folder, combo.get("lakeinit", "1"), combo.get("lakecell", "0") == "1")
            if combo.get("gw", "0") == "1":
                ctl.set_value("[groundwater_flow]", 11, 1)  # Use-Pond: the lake's water raises the head
        if "radn" in combo:
            ctl.set_value("[radiation_correction]", 10, combo["radn"])
            ctl.set_value("[radiation_correction]", 7, 0)
        if combo.get("gridlist", "0") == "1":
            radiation_grid_list(ctl, folder)
        if combo.get("perma", "0") == "1":
            permafrost(ctl)
        if combo.get("enbal", "0") == "1":
            energy_balance(ctl)
    if combo.get("heat", "0") == "1" and not ctl.has("[heat_transfer]"):
        ctl.replace_body("[heat_transfer]", HEAT)
    elif combo.get("heat", "0") == "0" and ctl.has("[heat_transfer]"):
        ctl.set_value("[heat_transfer]", 0, 0)
    if combo.get("layer", "0") == "1":
        ctl.replace_body("[LayeredSnowModel]", LAYERED)
        ctl.replace_body("[LayeredSnowProperties]", LAYERED_PROPERTIES)
    suffix = "_hourly" if hourly else ""
    # Grids in 17 digits, so that the balance reads them exactly.
    ctl.sub(r"^WriteAsciiGrids = 1$", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1")
    if combo.get("layer", "0") == "1":
        for name in SNOW_STACKS:
            set_writecode(ctl, name, 3)

    # The straight run.
    straight = Control(ctl.text())
    set_time(straight, start, end)

    # The first part: to the split, every state written at its end in doubles.
    first = Control(ctl.text())
    set_time(first, start, end if combo.get("early", "0") == "1" else split)
    state = [f"storage{suffix}.txt_0"]
    soil = [n.replace(".", suffix + ".") for n in SOIL_STATE]
    surface = [] if hourly else list(SURFACE_STATE)
    if snowy:
        surface = list(SNOW_STATE)
    if combo.get("silt", "0") == "1":
        surface += SILTING_STATE
    # The straight run writes the same state at its end: the balance takes the stores of
    # the soil, the ponds and the standing water at the split and at the end from them.
    for part in (first, straight):
        for name in soil + surface:
            set_writecode(part, name, 3)
    state += soil + surface
    if not hourly:
        state += ["si_Layer_1.asc", "surfstor.asc"] + (["ekin.asc"] if combo.get("silt", "0") == "1" else [])
        for part in (first, straight):
            part.sub(r"^(\S+\s+SurfStorSiltingUp\s+readcode = 0 ; defaultValue = \S+ ; fillcode = 0)",
                     r"\g<1> ; writecode = 3")
    if not hourly and combo.get("sr", "0") != "0":
        # The overland velocities the inner steps start from: without them the rerun's
        # velocity iterations start at 0 and converge elsewhere where water runs.
        name = ctl.value("[SurfaceRoutingModel]", 7)
        for part in (first, straight):
            set_writecode(part, name, 3)
        state.append(name)
    if combo.get("heat", "0") == "1":
        name = ctl.value("[heat_transfer]", 25)
        set_writecode(first, name, 3)
        state.append(name)
    if combo.get("layer", "0") == "1":
        state += list(SNOW_STACKS)
    if combo.get("enbal", "0") == "1":
        # The energy balance carries the pack's and its surface's temperature from step to step.
        for part in (first, straight):
            for name in ("snowtemp.asc", "surftemp.asc"):
                set_writecode(part, name, 3)
        state += ["snowtemp.asc", "surftemp.asc"]
    if combo.get("gw", "0") == "1":
        for k in (1, 2):
            set_writecode(first, f"gw_head_{k}.asc", 63)
        state += [f"gw_head_{k}.asc" for k in (1, 2)] + [f"gw_head_{k}_old.asc" for k in (1, 2)]
    if combo.get("tr", "0") == "1":
        state.append(TRACER_GRIDS)

    # The rerun: from the step after the split, starting from the first part's files.
    step = datetime.timedelta(hours=1) if hourly else datetime.timedelta(hours=24)
    rerun = Control(ctl.text())
    set_time(rerun, split + step, end)
    restart(rerun, combo, hourly)
    if combo.get("endstate", "0") == "1":
        # The rerun writes the state at its end as the straight run does, to be compared.
        for name in soil + surface:
            set_writecode(rerun, name, 3)
        if not hourly:
            rerun.sub(r"^(\S+\s+SurfStorSiltingUp\s+readcode = 1 ; defaultValue = \S+ ; fillcode = 0)",
                      r"\g<1> ; writecode = 3")
    chain = []
    if combo.get("chain", "0") == "1":
        # A chain in one folder: the first part to the day before the split, the second
        # over the split day (restarting, and writing its state at its end as the first).
        one = Control(first.text())
        set_time(one, start, split - step)
        two = Control(first.text())
        set_time(two, split, split)
        restart(two, combo, hourly)
        chain = [("chain_1.txt", one), ("chain_2.txt", two)]

    if combo.get("leap", "0") == "1":
        end_data(folder, LEAP_DATA_END)
    inputs = sorted(f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f)))
    for part, control in (("straight", straight), ("first", first), ("rerun", rerun)):
        os.makedirs(os.path.join(folder, part), exist_ok=True)
        for f in os.listdir(folder):
            path = os.path.join(folder, f)
            if os.path.isfile(path) and not f.startswith("control"):
                shutil.copy(path, os.path.join(folder, part))
        open(os.path.join(folder, part, "control.txt"), "w").write(control.text())
    for name, control in chain:
        open(os.path.join(folder, "rerun", name), "w").write(control.text())
    if combo.get("early", "0") == "1":
        end_data(os.path.join(folder, "first"), split - step)
    with open(os.path.join(folder, "combination.txt"), "w") as f:
        f.write(",".join(f"{k}={v}" for k, v in combo.items()) + "\n")
        f.write(split.strftime("%Y %m %d %H") + "\n")
        f.write(" ".join(state) + "\n")
        f.write(" ".join(inputs) + "\n")
        f.write(" ".join(name for name, _ in chain) + "\n")


def restart(rerun, combo, hourly):
    """The settings of a part that starts from the state files of the part before."""
    rerun.sub(r"^\S+(\s+# start-state mode)", r"1\1")
    if hourly and combo.get("snow", "0") == "1":
        rerun.sub(r"^\S+(\s+# start without snow)", r"1\1")
    if not hourly:
        rerun.sub(r"^\S+(\s+# start without snow)", r"1\1")
        rerun.sub(r"^\S+(\s+# start storages empty)", r"1\1")
        rerun.sub(r"^\S+(\s+# state grids start at 0)", r"1\1")
        rerun.sub(r"^(\S+\s+SurfStorSiltingUp\s+)readcode = 0", r"\g<1>readcode = 1")
        if combo.get("gw", "0") == "1":
            rerun.set_value("[groundwater_flow]", 7, 1)  # heads read from the files
        if combo.get("lake", "0") == "1" or combo.get("lakecell", "0") == "1":
            rerun.sub(r"^\S+(\s+# readgrids)", r"1\1")  # the lake's water from the ponding read
        if combo.get("tr", "0") == "1" and combo.get("sr", "0") != "0":
            rerun.sub(r"^\S+(\s+# storage grids of tracers are not read)", r"1\1")


def main():
    if len(sys.argv) != 4:
        fail("usage: combination_controls.py <example folder> <run folder> <combination>")
    combo = dict(item.split("=", 1) for item in sys.argv[3].split(",") if item)
    build(sys.argv[1], sys.argv[2], combo)


if __name__ == "__main__":
    main()
