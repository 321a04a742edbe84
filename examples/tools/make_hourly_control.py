#!/usr/bin/env python3
"""Writes the hourly variant of the example's control file and its extra inputs: the
same basin and settings over hourly steps (the NOAA hourly normals at Seattle, stamped
2010) with temperature and wind speed; the soil model runs with heat transport
(implicit, method 11) and the evapotranspiration it needs. The normals have no
precipitation, humidity or radiation: precipitation is zero (snow and its correction
off), the vapour pressure is that of saturation 3 K below the air temperature, and the
global radiation a clear-sky course of the sun at Seattle's latitude. These three
hourly station files are written beside the control file.

    make_hourly_control.py <control.txt> <control_hourly.txt> [month day days]

The run starts on the given day of 2010 and lasts `days` days (default: 12 days from
1 July, when the daily temperature wave is largest; 1 1 365 runs the whole normals
year, about twenty minutes).
"""
import datetime
import math
import os
import re
import sys

from run_files import arguments, fail, read_text

args, _ = arguments(__doc__, 2, 5)
if len(args) not in (2, 5):
    sys.exit(__doc__.strip("\n"))
src, dst = args[:2]
try:
    month, day, days = (int(a) for a in args[2:5]) if len(args) == 5 else (7, 1, 12)
    datetime.date(2010, month, day)
    assert days >= 1
except (ValueError, AssertionError):
    fail(f"month, day and days are a date of 2010 and a number of days above 0, not {' '.join(args[2:5])}")
here = os.path.dirname(os.path.abspath(dst))
lines = read_text(src, "the example's control file").split("\n")

start = datetime.date(2010, month, day)
end = start + datetime.timedelta(days=days - 1)
if start.year != 2010 or end.year != 2010:
    sys.exit("the hourly run must lie within 2010, the year of the normals")

# ---------------------------------------------------------------- hourly station files
temperature_file = os.path.join(os.path.dirname(os.path.abspath(src)), "temperature_hourly.txt")
records = []
read_text(temperature_file, "the hourly temperature normals at Seattle, beside the control file")
with open(temperature_file) as f:
    header = []
    for line in f:
        if line[:1].isdigit():
            y, m, d, h, t = line.split()[:5]
            records.append((int(y), int(m), int(d), int(h), float(t)))
        else:
            header.append(line.rstrip("\n"))

LATITUDE = math.radians(47.6)
SOLAR_CONSTANT = 1361.0  # W/m2
TRANSMISSIVITY = 0.6     # clear-sky share reaching the ground


def clear_sky_radiation(year, month, day, hour):
    """Mean global radiation of the hour ending at `hour` (local solar time) [Wh/m2]."""
    doy = datetime.date(year, month, day).timetuple().tm_yday
    decl = math.radians(23.45) * math.sin(2 * math.pi * (284 + doy) / 365)
    total = 0.0
    for i in range(6):  # six points within the hour
        angle = math.radians(15 * (hour - 1 + (i + 0.5) / 6 - 12))
        s = math.sin(LATITUDE) * math.sin(decl) + math.cos(LATITUDE) * math.cos(decl) * math.cos(angle)
        total += max(0.0, s) / 6
    return TRANSMISSIVITY * SOLAR_CONSTANT * total


def saturation_vapour_pressure(t):
    """hPa over water (Magnus form, FAO-56 eq. 11)."""
    return 6.108 * math.exp(17.27 * t / (t + 237.3))


def write_series(name, title, value):
    with open(os.path.join(here, name), "w") as out:
        out.write(title + "\n" + "\n".join(header[1:]) + "\n")
        for y, m, d, h, t in records:
            out.write(f"{y} {m} {d} {h} {value(y, m, d, h, t):.3f}\n")


write_series("precipitation_hourly.txt", "hourly precipitation [mm]: none (the normals have no precipitation)",
             lambda *r: 0.0)
write_series("vapor_pressure_hourly.txt", "hourly vapour pressure [hPa]: saturation 3 K below the air temperature",
             lambda y, m, d, h, t: saturation_vapour_pressure(t - 3))
write_series("global_radiation_hourly.txt", "hourly global radiation [Wh/m2]: clear sky at 47.6 N, transmissivity 0.6",
             lambda y, m, d, h, t: clear_sky_radiation(y, m, d, h))

# ---------------------------------------------------------------- control file
sections = {}
current = None
for line in lines:
    head = line.strip()
    if head.startswith("["):
        current = head
        sections[current] = []
    elif current:
        sections[current].append(line)


def hourly_section(name):
    """A daily section of the soil or evapotranspiration model run hourly: the interval
    line becomes 60 and every output file name gets "_hourly", so the daily run's
    outputs stay as they are. The soil's baseflow at a table at the surface is given
    per time step: its hourly value is the daily one over 24, so that a day drains the
    same."""
    body = list(sections[name])
    body[1] = re.sub(r"^\s*1440\b", "60  ", body[1])
    rename = re.compile(r"^(\s*)([A-Za-z_][\w]*)\.(asc|stat|stk|txt)\b")
    body = [rename.sub(lambda m: f"{m.group(1)}{m.group(2)}_hourly.{m.group(3)}", line) for line in body]
    for i, line in enumerate(body):
        values, hash_, comment = line.partition("#")
        if hash_ and comment.strip().startswith("QB-Red.Faktor"):
            hourly = " ".join(repr(float(v) * 60 / 1440) for v in values.split())
            body[i] = f"{hourly}   # QB-Red.Faktor: baseflow [mm per hour] with the table at the surface"
    return body


replace = {
    "[meteo_data_count]": ["5     # hourly inputs: the NOAA normals at Seattle and three derived series"],
    "[meteo_names]": ["temperature", "precipitation", "wind_speed", "vapor_pressure", "global_radiation"],
    "[model_time]": ["1       # start hour: the normals' days begin at 1 h", str(start.day), str(start.month), "2010",
                     "23      # end hour" if end.month == 12 and end.day == 31 else "24      # end hour",
                     str(end.day), str(end.month), "2010"],
    # no precipitation in the hourly run, so no snow either
    "[snow_model]": ["0       # snow off: no precipitation", "$time"],
    "[precipitation_correction]": ["0       # gauge under-catch correction off", "0", "1.05", "0.01", "1.2",
                                   "0.05"],
    "[evapotranspiration]": hourly_section("[evapotranspiration]"),
    "[unsatzon_model]": hourly_section("[unsatzon_model]"),
}
# Modules that need precipitation stay off in the hourly run, and with the soil model
# its groundwater, irrigation and the routing of its runoff.
for name in ("[radiation_correction]", "[interception_model]", "[SiltingUpModel]", "[irrigation]",
             "[groundwater_flow]", "[SurfaceRoutingModel]", "[routing_model]"):
    replace[name] = ["0     # off in the hourly run", "60"]


def section(method, data, parameter, result, writecode, stat, low, high):
    return [method, data, parameter, result, writecode, "1.0", stat, "9998", "2", "0.5", "100000", "0", "1",
            low, low, high, high, "0"]


replace["[temperature]"] = section("12    # nearest station moved by a lapse rate", "$inpath//temperature_hourly.txt",
                                   "-0.0065", "temperature_hourly.asc", "53    # mean over the run; the last hour's grid",
                                   "temperature_hourly.stat 5024    # daily means of the sub-basins and total",
                                   "-60", "60")
replace["[wind_speed]"] = section("4     # nearest station", "$inpath//wind_hourly.txt", "none",
                                  "wind_speed_hourly.asc", "53    # mean over the run; the last hour's grid",
                                  "wind_speed_hourly.stat 5024", "0", "100")
replace["[precipitation]"] = section("4     # nearest station: zero", "$inpath//precipitation_hourly.txt", "none",
                                     "precipitation_hourly.asc", "0", "precipitation_hourly.stat 0", "0", "1000")
replace["[vapor_pressure]"] = section("4     # nearest station", "$inpath//vapor_pressure_hourly.txt", "none",
                                      "vapor_pressure_hourly.asc", "0", "vapor_pressure_hourly.stat 0", "0", "100")
replace["[global_radiation]"] = section("4     # nearest station", "$inpath//global_radiation_hourly.txt", "none",
                                        "global_radiation_hourly.asc", "0", "global_radiation_hourly.stat 0", "0",
                                        "1500")

# Heat transport in the soil: implicit conduction (method 11); the lower boundary below
# the 2 m column at 12 degC at sea level, 0.0065 K cooler per m of elevation.
heat = ["1       # switch: heat transport on", "11      # method: implicit conduction", "0", "0",
        "12      # dTModLowBoundBase [degC]", "-0.0065 # dTModLapseRate [K/m]",
        "800     # dTModCDrySoil [J/(kg K)]", "1500    # dTModRhoDrySoil [kg/m3]",
        "2.0     # dTModLamDrySoil [W/(m K)]", "1e-10   # dTModKmin [m/s]",
        "0.5562  # dTModLamWat", "2.33    # dTModLamIce", "4187    # dTModCWater", "1940    # dTModCIce20",
        "2090    # dTModCIce0", "334000  # dTModLatHeat", "1000    # dTModRhoWater", "1.22    # dTModFactor",
        "0.5     # dTModSEForStat", "60      # dTModShortestStep [s]", "1800    # dTModLongestStep [s]",
        "1       # dTModNFactorFreezing", "1       # dTModNFactorThawing",
        "soil_temperature_hourly.txt    # temperatures of the control cell's layers, every hour",
        "soil_temperature_hourly.stat 0 # no statistics",
        "soil_temperature_hourly.stk    # soil temperature stack", "0",
        "thaw_depth_hourly.asc          # thaw depth", "0"]

out, skipping = [], False
for line in lines:
    head = line.strip()
    if head.startswith("["):
        skipping = head in replace
        out.append(line)
        if skipping:
            out += replace.pop(head) + [""]
        continue
    if not skipping:
        out.append(line)
if replace:
    sys.exit(f"sections not found in {src}: {', '.join(replace)}")
out += ["", "[heat_transfer]"] + heat + [""]
open(dst, "w").write("\n".join(out))
