// Solar geometry of the sub-model base, checked against the ephemeris of python3-ephem
// (apparent topocentric positions, refraction off) and against hand values.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <tuple>
#include <sstream>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

class sunmodule : public teilmodellklasse {
public:
    sunmodule(messagestream* m, const ModelSettings& s, gridtable* t) : teilmodellklasse(m, "radiation", s, t, 1) {}
};

struct Site {
    double lat, lon, ref;  // degrees, east positive; ref: meridian of the clock
};

// Equatorial, mid-latitude, tropical, both polar circles and beyond.
const std::vector<Site> kSites = {
    {47.3, 11.4, 15.0}, {0.0, -60.0, -60.0}, {-33.9, 151.2, 150.0}, {23.0, 77.0, 82.5},
    {69.6, 18.9, 15.0}, {78.2, 15.6, 15.0},  {-77.8, 166.7, 180.0},
};

// For every site and every hour of the common year 2023 (clock hours 0..23 of each
// date): H site month day hour declination elevation azimuth (degrees). Per date:
// D site month day sunrise sunset state, sunrise and sunset of the sun's centre in
// clock hours, state 1 always up, -1 never up, 0 otherwise.
const char* kEphemScript = R"PY(
import sys, math, ephem
sites = [tuple(map(float, a.split(','))) for a in sys.argv[1:]]
sun = ephem.Sun()
out = sys.stdout
for si, (lat, lon, ref) in enumerate(sites):
    obs = ephem.Observer()
    obs.lat = str(lat); obs.lon = str(lon); obs.elevation = 0
    obs.pressure = 0  # no refraction
    obs.horizon = '0'
    d0 = ephem.Date('2023/1/1')
    for k in range(365):
        midnight = ephem.Date(d0 + k - ref / 15.0 / 24.0)  # clock midnight in UT
        y, m, d = ephem.Date(d0 + k).triple()
        d = int(d)
        for h in range(24):
            obs.date = ephem.Date(midnight + h / 24.0)
            sun.compute(obs)
            out.write('H %d %d %d %d %.6f %.6f %.6f\n' % (si, m, d, h, math.degrees(sun.dec),
                      math.degrees(sun.alt), math.degrees(sun.az)))
        obs.date = midnight
        state, rise, setting = 0, -1.0, -1.0
        try:
            rise = (obs.next_rising(sun, use_center=True) - midnight) * 24.0
            setting = (obs.next_setting(sun, use_center=True) - midnight) * 24.0
        except ephem.AlwaysUpError:
            state = 1
        except ephem.NeverUpError:
            state = -1
        out.write('D %d %d %d %.6f %.6f %d\n' % (si, m, d, rise, setting, state))
)PY";

struct HourRow {
    int site, month, day, hour;
    double dec, el, az;
};
struct DayRow {
    int site, month, day;
    double rise, set;
    int state;
};

struct Ephemeris {
    std::vector<HourRow> hours;
    std::vector<DayRow> days;
    std::string error;
};

const Ephemeris& LoadEphemeris() {
    static Ephemeris eph = [] {
        Ephemeris e;
        TempDir tmp;
        testsupport::WriteFile(tmp.file("sun.py"), kEphemScript);
        std::string cmd = std::string(testsupport::Python()) + " " + tmp.file("sun.py");
        for (const Site& s : kSites) {
            std::ostringstream a;
            a << " " << s.lat << "," << s.lon << "," << s.ref;
            cmd += a.str();
        }
        cmd += " > " + tmp.file("sun.txt");
        auto r = testsupport::Run(cmd);
        if (r.exitCode != 0) {
            e.error = r.output;
            return e;
        }
        std::istringstream in(testsupport::ReadFile(tmp.file("sun.txt")));
        std::string tag;
        while (in >> tag) {
            if (tag == "H") {
                HourRow h;
                in >> h.site >> h.month >> h.day >> h.hour >> h.dec >> h.el >> h.az;
                e.hours.push_back(h);
            } else {
                DayRow d;
                in >> d.site >> d.month >> d.day >> d.rise >> d.set >> d.state;
                e.days.push_back(d);
            }
        }
        return e;
    }();
    return eph;
}

struct Fixture {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    ModelSettings settings;
    sunmodule sun{&ms, settings, &table};
};

constexpr double kDeg = 180.0 / M_PI;

}  // namespace

// Measured over 2023 at the seven sites, hours 0..23 (bounds a little above):
//   declination                                    max error 1.35 deg
//   elevation                                      max error 1.36 deg
//   direction (angle between the two sun positions,
//   azimuth and elevation together, sun up)        max error 1.31 deg
//   azimuth alone, sun 5 to 80 deg high            max error 3.75 deg
// The errors come from the closed-form declination (a cosine of the day) and the
// monthly equation-of-time table.
TEST(SolarGeometry, PositionsAgreeWithEphemerisOverAYear) {
    const Ephemeris& e = LoadEphemeris();
    ASSERT_TRUE(e.error.empty()) << e.error;
    ASSERT_EQ(e.hours.size(), kSites.size() * 365 * 24);
    Fixture f;
    double maxDec = 0, maxEl = 0, maxDir = 0, maxAz = 0;
    int wrongSign = 0, negative = 0;
    for (const HourRow& h : e.hours) {
        const Site& s = kSites[h.site];
        f.sun.referenceLongitude = s.ref;
        maxDec = std::max(maxDec, std::fabs(f.sun.GetSunDeclination(h.day, h.month) - h.dec));
        const double el = f.sun.GetSunElevation(h.day, h.month, s.lat, s.lon, h.hour);
        maxEl = std::max(maxEl, std::fabs(el - h.el));
        double az = 0, elRad = 0;
        f.sun.GetSunAzimuth(h.day, h.month, az, elRad, s.lat, s.lon, h.hour);
        ASSERT_NEAR(elRad * kDeg, el, 1e-6);
        ASSERT_GE(az, 0.0);
        ASSERT_LE(az, 2 * M_PI);
        // The sign below and above the horizon, away from the formulas' error band.
        if ((h.el < -1.5 && el >= 0) || (h.el > 1.5 && el <= 0)) ++wrongSign;
        if (el < 0) ++negative;
        if (h.el > 0) {
            const double e1 = elRad, e2 = h.el / kDeg, a2 = h.az / kDeg;
            const double c = std::sin(e1) * std::sin(e2) + std::cos(e1) * std::cos(e2) * std::cos(az - a2);
            maxDir = std::max(maxDir, std::acos(std::clamp(c, -1.0, 1.0)) * kDeg);
            if (h.el > 5 && h.el < 80) {
                const double d = std::fabs(az * kDeg - h.az);
                maxAz = std::max(maxAz, std::min(d, 360 - d));
            }
        }
    }
    EXPECT_LT(maxDec, 1.4);
    EXPECT_LT(maxEl, 1.4);
    EXPECT_LT(maxDir, 1.4);
    EXPECT_LT(maxAz, 3.8);
    EXPECT_EQ(wrongSign, 0);
    EXPECT_GT(negative, static_cast<int>(e.hours.size()) / 3);  // nights are below the horizon
}

// Sunrise and sunset of the sun's centre at |latitude| below 60 deg: max error 0.100 h.
// Daily steps: night fraction against 1 - day length / 24, max error 0.0061. Hourly
// steps: night fraction against the dark share of the hour, max error 0.135 (the
// sunrise error plus the rounding of night fractions above 0.95 to 1). Polar night is
// dark and polar day fully lit.
TEST(SolarGeometry, SunriseSunsetAndDaylightAgreeWithEphemeris) {
    const Ephemeris& e = LoadEphemeris();
    ASSERT_TRUE(e.error.empty()) << e.error;
    // Highest and lowest hourly elevation of each site and date.
    std::map<std::tuple<int, int, int>, std::pair<double, double>> range;
    for (const HourRow& h : e.hours) {
        auto [it, fresh] = range.try_emplace({h.site, h.month, h.day}, h.el, h.el);
        it->second.first = std::max(it->second.first, h.el);
        it->second.second = std::min(it->second.second, h.el);
    }
    Fixture f;
    double maxTime = 0, maxDaily = 0, maxHourly = 0;
    int polarNights = 0, polarDays = 0;
    for (const DayRow& d : e.days) {
        const Site& s = kSites[d.site];
        f.sun.referenceLongitude = s.ref;
        f.sun.latitude = s.lat;
        f.sun.longitude = s.lon;
        f.sun.hourShift = 0;
        const auto [highest, lowest] = range.at({d.site, d.month, d.day});
        if (std::fabs(s.lat) < 60) {
            ASSERT_EQ(d.state, 0);
            double r = 0, st = 0;
            f.sun.GetSunriseSunset(d.day, d.month, r, st, s.lat, s.lon);
            maxTime = std::max({maxTime, std::fabs(r - d.rise), std::fabs(st - d.set)});
            // Daily step ending at hour 24.
            f.sun.timeInterval = 1440;
            f.sun.SetDate(24, d.day, d.month, 2023);
            f.sun.ComputeDaylightFraction();
            maxDaily = std::max(maxDaily, std::fabs(f.sun.nightFraction - (1 - (d.set - d.rise) / 24)));
            // Hourly steps ending at hours 1..24.
            f.sun.timeInterval = 60;
            for (int h = 1; h <= 24; ++h) {
                f.sun.SetDate(h, d.day, d.month, 2023);
                f.sun.ComputeDaylightFraction();
                const double dark = std::clamp(d.rise - (h - 1), 0.0, 1.0) + std::clamp(h - d.set, 0.0, 1.0);
                maxHourly = std::max(maxHourly, std::fabs(f.sun.nightFraction - dark));
                ASSERT_EQ(f.sun.nightStep, f.sun.nightFraction == 1 ? 1 : 0);
                ASSERT_DOUBLE_EQ(f.sun.daylightFraction + f.sun.nightFraction, 1.0);
            }
        } else {
            f.sun.timeInterval = 1440;
            f.sun.SetDate(24, d.day, d.month, 2023);
            f.sun.ComputeDaylightFraction();
            if (d.state == -1 && highest < -1.5) {
                ++polarNights;
                EXPECT_EQ(f.sun.daylightFraction, 0.0) << d.site << " " << d.day << "." << d.month;
                EXPECT_EQ(f.sun.nightStep, 1);
                f.sun.timeInterval = 60;
                f.sun.SetDate(12, d.day, d.month, 2023);  // the hour around noon is dark too
                f.sun.ComputeDaylightFraction();
                EXPECT_EQ(f.sun.daylightFraction, 0.0);
            } else if (d.state == 1 && lowest > 1.5) {
                ++polarDays;
                EXPECT_EQ(f.sun.daylightFraction, 1.0) << d.site << " " << d.day << "." << d.month;
                EXPECT_EQ(f.sun.nightStep, 0);
            }
        }
    }
    EXPECT_LT(maxTime, 0.11);
    EXPECT_LT(maxDaily, 0.007);
    EXPECT_LT(maxHourly, 0.15);
    EXPECT_GT(polarNights, 100);
    EXPECT_GT(polarDays, 100);
}

TEST(SolarGeometry, HandValues) {
    Fixture f;
    teilmodellklasse& s = f.sun;
    s.referenceLongitude = 15;
    EXPECT_EQ(s.DayOfYear(1, 3), 60);
    EXPECT_EQ(s.DayOfYear(31, 12), 365);
    EXPECT_DOUBLE_EQ(s.GetTimeEquation(1, 1), -3.2 / 60);
    EXPECT_DOUBLE_EQ(s.GetTimeEquation(16, 1), -(16 * 3.2 + 15 * 13.6) / 31 / 60);
    EXPECT_DOUBLE_EQ(s.GetTimeEquation(1, 12), 11.3 / 60);

    // At the equator the sun rises at 6 and sets at 18 solar time.
    double r = 0, t = 0;
    s.GetSunriseSunset(10, 5, r, t, 0, 15);
    EXPECT_DOUBLE_EQ(r + s.GetTimeEquation(10, 5), 6);
    EXPECT_DOUBLE_EQ(t + s.GetTimeEquation(10, 5), 18);
    // Polar day and polar night: 24 and 0.
    for (double lat : {78.0, -78.0}) {
        s.GetSunriseSunset(21, 6, r, t, lat, 15);
        EXPECT_EQ(r, 24);
        EXPECT_EQ(t, 0);
    }

    // Solar midnight of 21 June at 47 N: 90 - 47 - 23.4 deg below the horizon.
    const double midnight = 24 - s.GetTimeEquation(21, 6);
    EXPECT_NEAR(s.GetSunElevation(21, 6, 47, 15, midnight), -(90 - 47 - s.GetSunDeclination(21, 6)), 1e-6);
    // Solar noon: south of the zenith at 47 N, north of it at the equator in June.
    double az = 0, el = 0;
    s.GetSunAzimuth(21, 6, az, el, 47, 15, 12 - s.GetTimeEquation(21, 6));
    EXPECT_NEAR(az, M_PI, 1e-6);
    s.GetSunAzimuth(21, 6, az, el, 0, 15, 12 - s.GetTimeEquation(21, 6));
    EXPECT_NEAR(std::cos(az), 1, 1e-9);

    // Incidence: a flat cell sees cos Z; a slope facing the sun, tilted by Z, sees it
    // head on; the opposite slope sees cos(slope + Z).
    const double Z = 0.6, A = 2.5;
    EXPECT_DOUBLE_EQ(s.GetIncidenceCosine(1.0, 0, A, Z), std::cos(Z));
    EXPECT_NEAR(s.GetIncidenceCosine(A, Z, A, Z), 1, 1e-12);
    EXPECT_NEAR(s.GetIncidenceCosine(A + M_PI, 0.3, A, Z), std::cos(0.3 + Z), 1e-12);

    struct Step {
        double lat, interval, shift;
        long hour, day, month;
        double night;  // expected night fraction
        int nightStep;
    };
    s.latitude = 0;
    for (const Step& c : std::vector<Step>{
             {47, 1440, 0, 24, 21, 6, 0.346, 0},     // daily step, short night
             {47, 60, 0, 23, 21, 6, 1, 1},           // wholly after sunset
             {47, 60, 0, 3, 21, 6, 1, 1},            // wholly before sunrise
             {47, 60, 0, 13, 21, 6, 0, 0},           // midday
             {47, 60, 1, 12, 21, 6, 0, 0},           // hour stamp at the step start
             {78, 1440, 0, 24, 21, 6, 0, 0},         // polar day: lit
             {78, 60, 0, 1, 21, 6, 0, 0},
             {78, 1440, 0, 24, 21, 12, 1, 1},        // polar night: dark
             {-78, 60, 0, 13, 21, 6, 1, 1},
             {-78, 60, 0, 13, 21, 12, 0, 0},
         }) {
        s.latitude = c.lat;
        s.longitude = 15;
        s.timeInterval = c.interval;
        s.hourShift = c.shift;
        s.SetDate(c.hour, c.day, c.month, 2023);
        s.ComputeDaylightFraction();
        EXPECT_NEAR(s.nightFraction, c.night, 0.005) << c.lat << " " << c.hour << " " << c.day << "." << c.month;
        EXPECT_DOUBLE_EQ(s.daylightFraction, 1 - s.nightFraction);
        EXPECT_EQ(s.nightStep, c.nightStep) << c.lat << " " << c.hour << " " << c.day << "." << c.month;
    }
}
