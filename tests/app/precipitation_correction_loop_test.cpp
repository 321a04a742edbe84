// Where the time loop corrects precipitation: at the stations before they are
// interpolated while regional superposition is off, on the interpolated grid
// (cell by cell with the temperature and wind grids) when it is on; the precipitation
// statistics hold the corrected precipitation either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/modellapplication.h"
#include "meteo/regional_superposition.h"
#include "station_inputs.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const char* const kX = "500020 500380 500150 500290 500060 500250 500400";
const char* const kY = "5200030 5200270 5200200 5200080 5200290 5200150 5200010";

std::string Stations(const std::string& values) {
    return std::string("station data\nYY MM DD HH 500 600 700 800 900 1000 1100\nYY MM DD HH ") + kX +
           "\nYY MM DD HH " + kY + "\nYY MM DD HH s1 s2 s3 s4 s5 s6 s7\n2000 1 1 0 " + values + "\n2000 1 1 1 " +
           values + "\n";
}

std::string Section(const std::string& name) {
    return "[" + name + "]\n1\n" + name + ".txt\nnone\n" + name + ".asc\n2\n1\n" + name +
           ".stat 2001\n9999\n2\n0.5\n1e7\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

// numpy: inverse distance (1/d^2) of the station amounts at the written cell
// coordinates, corrected before (at the stations, with the station temperature and
// wind) or after (with the written temperature and wind grids).
const char* const kCheck = R"(
import sys, glob, numpy as np
where = sys.argv[1]
P = np.array([10, 20, 5, 8, 12, 4.0]); T = np.array([2, -1, 0, -3, -1, 5.0]); U = np.array([3, 3, 3, 1, 2, 0.0])
x = np.array([float(v) for v in sys.argv[2].split()])[[0, 1, 2, 3, 4, 6]]
y = np.array([float(v) for v in sys.argv[3].split()])[[0, 1, 2, 3, 4, 6]]
def k(t, u):
    return np.where(t > 0, 0.01 * u + 1.05, 0.05 * u + 1.2)
def grid(p):
    return np.loadtxt(p, skiprows=6)
def idw(v, cx, cy):
    d2 = (x - cx)**2 + (y - cy)**2
    d2[d2 <= 0] = 1
    return (v / d2).sum() / (1 / d2).sum()
zones, cx, cy = grid('zones.asc'), grid(glob.glob('zones.$cx*')[0]), grid(glob.glob('zones.$cy*')[0])
p, t, u = (grid(n + '_20000101.000') for n in ('precipitation', 'temperature', 'wind_speed'))
worst = 0.0
for r, c in zip(*np.nonzero(zones != -9999)):
    if where == 'stations':
        e = idw(P * k(T, U), cx[r, c], cy[r, c])
    else:
        e = idw(P, cx[r, c], cy[r, c]) * k(t[r, c], u[r, c])
    worst = max(worst, abs(p[r, c] - e) / max(1, abs(e)))
# The statistics hold the corrected precipitation the grid holds, in either place (to
# the three decimals of the file).
lines = open('precipitation.stat', encoding='latin-1').read().split('\n')
names = [n.strip('"') for n in lines[0].split('\t')[4:]]
rows = [l.split() for l in lines[3:] if len(l.split()) > 4]
stat = 1.0 if len(names) < 2 else 0.0
for name, v in zip(names, rows[-1][4:]):
    cells = zones != -9999 if name == 'tot_average' else zones == float(name)
    stat = max(stat, abs(float(v) - p[cells].mean()))
print('worst', worst, stat)
)";

}  // namespace

TEST(PrecipitationCorrectionLoop, SuperpositionDecidesWhereTheCorrectionWorks) {
    for (const bool superposition : {false, true}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        // station 6 reports nothing in all three inputs: it gets no weight
        WriteFile(tmp.file("precipitation.txt"), Stations("10 20 5 8 12 -10000 4"));
        WriteFile(tmp.file("temperature.txt"), Stations("2 -1 0 -3 -1 -10000 5"));
        WriteFile(tmp.file("wind_speed.txt"), Stations("3 3 3 1 2 -10000 0"));
        WriteFile(tmp.file("c.ctl"),
                  BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                    {"[meteo_data_count]", "3\n"},
                                    {"[meteo_names]", "temperature\nprecipitation\nwind_speed\n"},
                                    {"[model_time]", "0\n1\n1\n2000\n0\n1\n1\n2000\n"},
                                    {"[precipitation_correction]", "1\n0\n1.05\n0.01\n1.2\n0.05\n"}},
                                   Section("temperature") + Section("precipitation") + Section("wind_speed")));
        runinputs::RunDriver(tmp, [superposition](ModellApplication& app) {
            ASSERT_NE(app.superposition, nullptr);
            EXPECT_FALSE(app.SuperpositionOn());
            if (superposition) {
                // regional superposition switched on, with nothing to mix
                app.superposition->flowControl = 1;
                EXPECT_TRUE(app.SuperpositionOn());
            }
            EXPECT_EQ(app.run(), 0);
        });
        WriteFile(tmp.file("check.py"), kCheck);
        auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + testsupport::Python() + " check.py " +
                                  (superposition ? "grid" : "stations") + " '" + kX + "' '" + kY + "'");
        std::istringstream in(r.output);
        std::string word;
        double worst = -1, stat = -1;
        in >> word >> worst >> stat;
        EXPECT_EQ(word, "worst") << r.output;
        EXPECT_LT(worst, 1e-5) << (superposition ? "superposition on" : "superposition off") << "\n" << r.output;
        EXPECT_LE(stat, 6e-4) << (superposition ? "superposition on" : "superposition off") << "\n" << r.output;
    }
}

// A rain slope of 1e308 makes the factor of every windy station inf (and a dry
// station's 0 x inf NaN): the run gave -nan precipitation in every sub-basin with exit
// 0 while the limits said values above 1000 were replaced. Such a run now stops with
// error 17 and no statistics line holds a NaN; the example's slope of 0.01 runs.
TEST(PrecipitationCorrectionLoop, ACorrectionThatGivesNoNumberIsRefused) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    const std::string slope = "0.01    # rain: slope per m/s of wind";
    ASSERT_NE(oneDay.find(slope), std::string::npos);
    for (const char* value : {"1e308", "0.01"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::string text = oneDay;
        text.replace(text.find(slope), 4, value);
        WriteFile(dir.file("control.txt"), text);
        const auto r = testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " control.txt");
        const std::string stat = testsupport::ReadFile(dir.file("precipitation.stat"));
        EXPECT_EQ(stat.find("nan"), std::string::npos) << stat;
        if (std::string(value) == "0.01") {
            EXPECT_EQ(r.exitCode, 0) << r.output;
            continue;
        }
        // The slope is refused where it is read, before any step; a factor that still
        // comes out as no number is refused by the correction itself (its kernel tests).
        EXPECT_EQ(r.exitCode, 17) << r.output;
        EXPECT_NE(r.output.find("control.txt, line 403: [precipitation_correction]: Anstieg Regen = 1e+308 is outside "
                                "its allowed range [0, 10] s/m"),
                  std::string::npos)
            << r.output;
    }
}
