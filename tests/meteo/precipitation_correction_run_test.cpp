// Whole runs with gauge under-catch correction: precipitation, temperature and wind
// stations give a precipitation grid equal to the inverse distance interpolation
// of the hand-corrected station amounts; switched off the grid is the plain
// interpolation; with temperature from a grid the interpolated grid is corrected.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

testsupport::CommandResult Pluvo(const TempDir& dir, const std::string& args) {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

// Seven stations in and around the small test domain (500000..500400, 5200000..5200300).
const char* const kX = "500020 500380 500150 500290 500060 500250 500400";
const char* const kY = "5200030 5200270 5200200 5200080 5200290 5200150 5200010";

// The seven stations' values at 0 h; at 1 h every station has data (a station
// without any data in the run's period is refused). cellValue: one more station
// with that value at each cell of the domain (at the cell's coordinates), so
// that every cell of an input reaching only 10 m has a value while each of the seven
// stations keeps its own.
std::string Stations(const std::string& values, const std::string& cellValue = "") {
    std::string altitudes = "500 600 700 800 900 1000 1100", x = kX, y = kY, names = "s1 s2 s3 s4 s5 s6 s7", extra;
    if (!cellValue.empty()) {
        const std::vector<std::pair<int, int>> centres = {{0, 200},   {100, 200}, {200, 200}, {0, 100}, {100, 100},
                                                          {200, 100}, {300, 100}, {100, 0},   {200, 0}, {300, 0}};
        for (auto [cx, cy] : centres) {
            altitudes += " 500";
            x += " " + std::to_string(500000 + cx);
            y += " " + std::to_string(5200000 + cy);
            names += " c";
            extra += " " + cellValue;
        }
    }
    std::string later = values;
    for (size_t at; (at = later.find("-10000")) != std::string::npos;) later.replace(at, 6, "1");
    return "station data\nYY MM DD HH " + altitudes + "\nYY MM DD HH " + x + "\nYY MM DD HH " + y +
           "\nYY MM DD HH " + names + "\n2000 1 1 0 " + values + extra + "\n2000 1 1 1 " + later + extra + "\n";
}

// Inverse distance (1/d^2) within maxDistance; the result grid is written each step.
std::string Section(const std::string& name, const std::string& maxDistance) {
    return "[" + name + "]\n1\n" + name + ".txt\nnone\n" + name + ".asc\n2\n1\n" + name + ".stat 2001\n9999\n2\n0.5\n" +
           maxDistance + "\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

std::string Control(const std::vector<std::string>& names, const std::string& correction,
                    const std::string& standardGrids = "0\n") {
    std::string list, sections;
    for (const std::string& n : names) {
        list += n + "\n";
        // temperature and wind reach no further than 10 m: each station keeps its own value
        sections += Section(n, n == "precipitation" ? "1e7" : "10");
    }
    return BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                             {"[meteo_data_count]", std::to_string(names.size()) + "\n"},
                             {"[meteo_names]", list},
                             {"[model_time]", "0\n1\n1\n2000\n1\n1\n1\n2000\n"},
                             {"[standard_grids]", standardGrids},
                             {"[precipitation_correction]", correction}},
                            sections);
}

const char* const kOn = "1\n0\n1.05\n0.01\n1.2\n0.05\n";
const char* const kOff = "0\n0\n1.05\n0.01\n1.2\n0.05\n";

// Compares the written precipitation grid with numpy: inverse distance of the
// given station amounts at the cell coordinates the run wrote, times the factor
// of the written temperature and wind grids when asked.
const char* const kCheck = R"(
import sys, glob, numpy as np
amounts = np.array([float(v) for v in sys.argv[1].split()])
grid_factor = sys.argv[2] == 'grid'
def grid(p):
    return np.loadtxt(p, skiprows=6)
x = np.array([float(v) for v in sys.argv[3].split()])
y = np.array([float(v) for v in sys.argv[4].split()])
zones = grid('zones.asc')
cx, cy = grid(glob.glob('zones.$cx*')[0]), grid(glob.glob('zones.$cy*')[0])
p = grid(glob.glob('precipitation_20000101.000')[0])
ok = ~np.isnan(amounts)
worst = 0.0
for r, c in zip(*np.nonzero(zones != -9999)):
    d2 = (x[ok] - cx[r, c])**2 + (y[ok] - cy[r, c])**2
    d2[d2 <= 0] = 1
    w = 1 / d2
    expected = (w * amounts[ok]).sum() / w.sum()
    if grid_factor:
        t = grid('temperature.asc')[r, c]
        u = grid(glob.glob('wind_speed_20000101.000')[0])[r, c]
        expected *= 0.01 * u + 1.05 if t > 0 else 0.05 * u + 1.2
    worst = max(worst, abs(p[r, c] - expected) / max(1, abs(expected)))
print('worst', worst)
)";

double Worst(const TempDir& tmp, const std::string& amounts, bool gridFactor) {
    WriteFile(tmp.file("check.py"), kCheck);
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + testsupport::Python() + " check.py '" +
                              amounts + "' " + (gridFactor ? "grid" : "none") + " '" + kX + "' '" + kY + "'");
    std::istringstream in(r.output);
    std::string word;
    double worst = -1;
    in >> word >> worst;
    EXPECT_EQ(word, "worst") << r.output;
    return worst;
}

}  // namespace

// Amounts 10 20 5 8 12 (missing) 4 with temperatures 2 -1 0 (missing) -1 2 5 and
// winds 3 3 3 3 (missing) 3 0 and a_r 1.05, b_r 0.01, a_s 1.2, b_s 0.05, threshold
// 0: rain, snow, snow at the threshold, rain without temperature, snow without
// wind, missing amount, calm rain.
TEST(PrecipitationCorrectionRun, StationAmountsCorrectedBeforeInterpolation) {
    struct Case {
        const char* name;
        const char* correction;
        const char* amounts;  // what the written grid interpolates
    };
    for (const Case& c : {Case{"on", kOn, "10.8 27 6.75 8.64 14.4 nan 4.2"},
                          Case{"off", kOff, "10 20 5 8 12 nan 4"}}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("precipitation.txt"), Stations("10 20 5 8 12 -10000 4"));
        WriteFile(tmp.file("temperature.txt"), Stations("2 -1 0 -10000 -1 2 5", "10"));
        WriteFile(tmp.file("wind_speed.txt"), Stations("3 3 3 3 -10000 3 0", "1"));
        WriteFile(tmp.file("c.ctl"), Control({"temperature", "precipitation", "wind_speed"}, c.correction));
        auto r = Pluvo(tmp, "c.ctl");
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_LT(Worst(tmp, c.amounts, false), 1e-5) << c.name;
    }
}

// Temperature from a grid that no input makes: the stations cannot be corrected,
// so the interpolated grid is, cell by cell with the temperature and wind grids.
TEST(PrecipitationCorrectionRun, GridCorrectedWhenStationsCannotBe) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    WriteFile(tmp.file("temperature.asc"), head + "2\t-1\t0\t3\n-4\t1\t5\t-2\n0.5\t-0.5\t2\t-3\n");
    WriteFile(tmp.file("precipitation.txt"), Stations("10 20 5 8 12 -10000 4"));
    WriteFile(tmp.file("wind_speed.txt"), Stations("3 1 4 1 5 9 2"));
    WriteFile(tmp.file("c.ctl"), Control({"precipitation", "wind_speed"}, kOn, "1\ntemperature.asc temperature 0\n"));
    // wind reaches every cell here
    std::string control = ReadFile(tmp.file("c.ctl"));
    const std::string windSection = Section("wind_speed", "10");
    control.replace(control.find(windSection), windSection.size(), Section("wind_speed", "1e7"));
    WriteFile(tmp.file("c.ctl"), control);
    auto r = Pluvo(tmp, "c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_LT(Worst(tmp, "10 20 5 8 12 nan 4", true), 1e-5);
}

// Precipitation from altitude bands (a regression parameter file) with a constant
// correction factor: refitting a straight band through corrected samples gives the
// band times the factor, and the middle band joins the outer ones, so the corrected
// grid is the uncorrected one times k = 1.05 + 0.01 x 2 (rain at 5 degrees, wind 2).
TEST(PrecipitationCorrectionRun, RegressionBandsScaleByAConstantFactor) {
    auto grid = [](const std::string& text) {
        std::istringstream in(text);
        std::string line;
        for (int i = 0; i < 6; ++i) std::getline(in, line);
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    };
    // a1 g1 z_low a2 g2 z_up a3 g3: band 2 joins band 1 at 500 m and band 3 at 700 m;
    // the trend plane is off.
    const std::string row = " 1 0.004 500 1.5 0.003 700 -2 0.008 -10000 0 0\n";
    const std::string regression = "jr mo dd hh a1 g1 zl a2 g2 zu a3 g3 c0 cx cy\n2000 1 1 0" + row + "2000 1 1 1" + row;
    const std::string precipitation =
        "[precipitation]\n2\nnone\nreg.txt\nprecipitation.asc\n2\n1\nprecipitation.stat 2001\n9999\n2\n0.5\n1e7\n"
        "0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
    std::vector<double> plain, corrected;
    for (const char* correction : {kOff, kOn}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("reg.txt"), regression);
        WriteFile(tmp.file("temperature.txt"), Stations("5 5 5 5 5 5 5"));
        WriteFile(tmp.file("wind_speed.txt"), Stations("2 2 2 2 2 2 2"));
        std::string control = Control({"temperature", "precipitation", "wind_speed"}, correction);
        const std::string idw = Section("precipitation", "1e7");
        control.replace(control.find(idw), idw.size(), precipitation);
        // the bands are sampled away from any map position: temperature and wind reach it
        for (const char* name : {"temperature", "wind_speed"}) {
            const std::string near = Section(name, "10");
            control.replace(control.find(near), near.size(), Section(name, "1e7"));
        }
        WriteFile(tmp.file("c.ctl"), control);
        auto r = Pluvo(tmp, "c.ctl");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        (correction == kOff ? plain : corrected) = grid(ReadFile(tmp.file("precipitation_20000101.000")));
    }
    ASSERT_EQ(plain.size(), 12u);
    ASSERT_EQ(corrected.size(), 12u);
    int cells = 0;
    for (size_t k = 0; k < plain.size(); ++k) {
        if (plain[k] == -9999) {
            EXPECT_EQ(corrected[k], -9999) << k;
            continue;
        }
        EXPECT_NEAR(corrected[k], 1.07 * plain[k], 1e-9 * std::abs(plain[k])) << "cell " << k;
        ++cells;
    }
    EXPECT_EQ(cells, 10);
}
