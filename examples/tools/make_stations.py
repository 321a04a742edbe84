#!/usr/bin/env python3
"""Converts the NOAA series (vega-datasets copies) into station files of the
example basin.

    make_stations.py <folder with seattle-weather.csv, weather.csv and
                      seattle-weather-hourly-normals.csv> <basin folder>

The stations keep their real series; their positions are placed in the example
basin's frame (the basin is a scaled DEM, not Seattle): Seattle at the western
end, New York at the eastern end. Altitudes are those of the stations' sites,
rounded: Seattle-Tacoma airport 130 m, New York Central Park 40 m.

Rows are stamped with the hour at their end: daily rows with hour 24, hourly rows
with 1 to 24 (the normals' 0 h is 24 h of the day before). The hourly normals are
a year of 8759 hours stamped 2010, from 1 January 1 h to 31 December 23 h.
"""
import csv
import datetime
import math
import sys

from run_files import need

if len(sys.argv) != 3:
    sys.exit(__doc__)
src, out = sys.argv[1], sys.argv[2]
for name in ("seattle-weather.csv", "weather.csv", "seattle-weather-hourly-normals.csv"):
    need(f"{src}/{name}", "a NOAA series of the vega-datasets that the example's station files come from")
need(out, "the basin folder to write the station files into")

SEATTLE = {"name": "Seattle", "altitude": 130, "x": 2665400.0, "y": 6476600.0}
NEW_YORK = {"name": "NewYork", "altitude": 40, "x": 2669000.0, "y": 6477300.0}


def write(path, title, stations, rows):
    """rows: (year, month, day, hour, [one value per station])"""
    with open(f"{out}/{path}", "w") as f:
        f.write(title + "\n")
        f.write("YY MM DD HH " + " ".join(str(s["altitude"]) for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join(f"{s['x']:.1f}" for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join(f"{s['y']:.1f}" for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join(s["name"] for s in stations) + "\n")
        for y, m, d, h, values in rows:
            f.write(f"{y} {m} {d} {h} " + " ".join(values) + "\n")


def day(date):
    y, m, d = date.split("-")
    return int(y), int(m), int(d)


def mean_temperature(r):
    return f"{(float(r['temp_max']) + float(r['temp_min'])) / 2:.2f}"


seattle = list(csv.DictReader(open(f"{src}/seattle-weather.csv")))

# daily vapour pressure and global radiation at both stations for evapotranspiration,
# derived from the temperature extremes as FAO-56 (Allen et al. 1998) does where they
# are not measured: actual vapour pressure e = e0(Tmin) (eq. 48) and Hargreaves'
# radiation Rs = kRs sqrt(Tmax - Tmin) Ra with kRs 0.19 (eq. 50), Ra from eq. 21 at the
# station's latitude (Seattle 47.6 N, New York 40.8 N).
LATITUDE = {"Seattle": math.radians(47.6), "New York": math.radians(40.8)}


def e0(t):
    """saturation vapour pressure over water, kPa (FAO-56 eq. 11)"""
    return 0.6108 * math.exp(17.27 * t / (t + 237.3))


def extraterrestrial(date, latitude):
    """daily extraterrestrial radiation Ra, MJ m-2 d-1 (FAO-56 eq. 21-25)"""
    j = datetime.date(*day(date)).timetuple().tm_yday
    dr = 1 + 0.033 * math.cos(2 * math.pi * j / 365)
    delta = 0.409 * math.sin(2 * math.pi * j / 365 - 1.39)
    ws = math.acos(-math.tan(latitude) * math.tan(delta))
    return 24 * 60 / math.pi * 0.0820 * dr * (ws * math.sin(latitude) * math.sin(delta) +
                                             math.cos(latitude) * math.cos(delta) * math.sin(ws))


def vapour_pressure(r):
    return f"{10 * e0(float(r['temp_min'])):.3f}"  # hPa


def global_radiation(r, latitude):
    spread = max(0.0, float(r["temp_max"]) - float(r["temp_min"]))
    rs = 0.19 * math.sqrt(spread) * extraterrestrial(r["date"], latitude)  # MJ m-2 d-1
    return f"{rs * 1e6 / 3600:.1f}"  # Wh m-2 per day


# both stations of weather.csv: precipitation (inverse distance) and wind (Thiessen)
both = {}
for r in csv.DictReader(open(f"{src}/weather.csv")):
    both.setdefault(r["date"], {})[r["location"]] = r
dates = sorted(both)
# daily mean temperature at both stations: the input moves the nearest station's value by a
# lapse rate, so the eastern cells get New York's winters (below 0 on 35 to 46 days a year).
write("temperature_daily.txt",
      "daily mean air temperature [deg C], (max + min) / 2, NOAA Seattle and New York 2012-2015",
      [SEATTLE, NEW_YORK],
      [(*day(d), 24, [mean_temperature(both[d]["Seattle"]), mean_temperature(both[d]["New York"])]) for d in dates])
write("vapor_pressure_daily.txt",
      "daily vapour pressure [hPa], e0(Tmin) (FAO-56 eq. 48), NOAA Seattle and New York 2012-2015",
      [SEATTLE, NEW_YORK],
      [(*day(d), 24, [vapour_pressure(both[d][k]) for k in ("Seattle", "New York")]) for d in dates])
write("global_radiation_daily.txt",
      "daily global radiation [Wh/m2], Hargreaves kRs 0.19 (FAO-56 eq. 50), NOAA Seattle and New York 2012-2015",
      [SEATTLE, NEW_YORK],
      [(*day(d), 24, [global_radiation(both[d][k], LATITUDE[k]) for k in ("Seattle", "New York")]) for d in dates])
for path, field, title in (("precipitation_daily.txt", "precipitation", "daily precipitation [mm]"),
                           ("wind_daily.txt", "wind", "daily mean wind speed [m/s]")):
    rows = [(*day(d), 24, [both[d]["Seattle"][field], both[d]["New York"][field]]) for d in dates]
    write(path, title + ", NOAA Seattle and New York 2012-2015", [SEATTLE, NEW_YORK], rows)

# hourly normals at Seattle
hourly = list(csv.DictReader(open(f"{src}/seattle-weather-hourly-normals.csv")))


def stamp(t):
    """The normals' hour 0 is hour 24 of the day before (the hour ending then)."""
    moment = datetime.datetime.fromisoformat(t)
    if moment.hour == 0:
        before = moment - datetime.timedelta(days=1)
        return before.year, before.month, before.day, 24
    return moment.year, moment.month, moment.day, moment.hour


for path, field, title in (("temperature_hourly.txt", "temperature", "hourly normal air temperature [deg C]"),
                           ("wind_hourly.txt", "wind", "hourly normal wind speed [m/s]")):
    write(path, title + ", NOAA normals Seattle, year stamped 2010", [SEATTLE],
          [(*stamp(r["date"]), [r[field]]) for r in hourly])
