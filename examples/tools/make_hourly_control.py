#!/usr/bin/env python3
"""Writes the hourly variant of the example's control file: the same basin and
settings, one year of hourly steps (the NOAA hourly normals at Seattle, stamped
2010) with temperature and wind speed, and no precipitation (its correction off).

    make_hourly_control.py <control.txt> <control_hourly.txt>
"""
import sys

src, dst = sys.argv[1], sys.argv[2]
lines = open(src).read().split("\n")

replace = {
    "[meteo_data_count]": ["2     # hourly inputs from the NOAA normals at Seattle"],
    "[meteo_names]": ["temperature", "wind_speed"],
    "[model_time]": ["1       # start hour: the normals begin at 1 h", "1", "1", "2010",
                     "23      # end hour", "31", "12", "2010"],
    # no precipitation input in the hourly run, so no snow either
    "[snow_model]": ["0       # snow off: no precipitation", "$time"],
    "[precipitation_correction]": ["0       # gauge under-catch correction off", "0", "1.05", "0.01", "1.2",
                                   "0.05"],
}
# Modules that need precipitation, humidity or radiation stay off in the hourly run, and
# river routing with them (it routes the soil's runoff).
for name in ("[radiation_correction]", "[evapotranspiration]", "[interception_model]", "[SiltingUpModel]",
             "[unsatzon_model]", "[routing_model]"):
    replace[name] = ["0     # off in the hourly run", "60"]


def section(method, data, parameter, result, writecode, stat, low, high):
    return [method, data, parameter, result, writecode, "1.0", stat, "9999", "2", "0.5", "100000", "0", "1",
            low, low, high, high, "0"]


replace["[temperature]"] = section("12    # nearest station moved by a lapse rate", "$inpath//temperature_hourly.txt",
                                   "-0.0065", "temperature_hourly.asc", "53    # mean over the year; the last hour's grid",
                                   "temperature_hourly.stat 5024    # daily means of the sub-basins and total",
                                   "-60", "60")
replace["[wind_speed]"] = section("4     # nearest station", "$inpath//wind_hourly.txt", "none",
                                  "wind_speed_hourly.asc", "53    # mean over the year; the last hour's grid",
                                  "wind_speed_hourly.stat 5024", "0", "100")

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
open(dst, "w").write("\n".join(out))
