// The precipitation correction object: its section, the inputs and grids it finds,
// the refit of regression bands of the precipitation input, and the grid path
// (temperature from a grid, no input named "precipitation", no input at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "meteo/elevation_regression.h"
#include "meteo/meteo_fixture.h"
#include "meteo/precicorrclass.h"
#include "meteo/precipitation_band_refit.h"
#include "meteo/station_file.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using namespace elevationregression;

namespace {

const char* const kOn = "[precipitation_correction]\n1\n0\n1.05\n0.01\n1.2\n0.05\n";
const double kOff = -1e300;  // trend plane off

Domain SmallDomain() {
    return Domain(
        3, 4, 500000, 5200000, 100, [](int r, int c) { return r == 3 && c == 1 ? NODATA : 1.0; },
        [](int r, int c) { return 300.0 * r + 100.0 * c; });
}

const std::vector<Station> kStations = {
    {300, 500050, 5200050}, {900, 500350, 5200050}, {1400, 500050, 5200250}, {2000, 500350, 5200250}};

std::string InputSection(Domain& d, const std::string& name, int method, const std::string& values,
                         double maxDistance = 1e7) {
    // A second row with data at every station: none is without data in the period.
    std::string later = values;
    for (size_t at; (at = later.find("-10000")) != std::string::npos;) later.replace(at, 6, "1");
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    testsupport::WriteFile(d.File(name + ".txt"),
                           meteotest::StationFile(kStations, {"2000 1 1 0 " + values, "2000 1 1 1 " + later}));
    Section s;
    s.method = method;
    s.dataLine = d.File(name + ".txt");
    s.methodLine = "800 1200 2000 0 0";
    s.statistic = d.File(name + ".stat");
    s.result = d.File(name + ".asc");
    s.maxDistance = maxDistance;
    return "[" + name + "]\n" + s.Text();
}

struct Correction {
    std::vector<std::unique_ptr<meteointerpol>> inputs = std::vector<std::unique_ptr<meteointerpol>>(1);
    std::unique_ptr<precicorrclass> pc;
    int error = 0;
    // Builds the inputs named in names (sections in text) and then the correction.
    Correction(Domain& d, const std::string& text, const std::vector<std::string>& names) {
        testsupport::WriteFile(d.settings.controlFile, text);
        for (const std::string& n : names) inputs.push_back(d.Make(text, n));
        pc = std::make_unique<precicorrclass>(&error, d.msg.get(), inputs, d.settings, d.table.get());
    }
    ~Correction() {
        if (pc) pc->ReleaseModule();
        for (size_t i = inputs.size(); i-- > 1;) inputs[i]->ReleaseModule();
    }
};

double TemperatureAt(double z) { return 8 - 0.0065 * z; }
double WindAt(double z) { return 1 + 0.002 * z; }
double FactorAt(double z) {
    precipitationcorrection::coefficients k;
    k.rainConstant = 1.05;
    k.rainSlope = 0.01;
    k.snowConstant = 1.2;
    k.snowSlope = 0.05;
    return precipitationcorrection::Factor(k, true, TemperatureAt(z), 9999, true, WindAt(z), 9999);
}

}  // namespace

TEST(PrecipitationCorrectionObject, SectionAndLookupErrors) {
    struct Case {
        const char* name;
        std::string text;
        int code;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"section missing", "[other]\n1\n", 17, "[precipitation_correction]; (EOF)not found!"},
             {"unreadable slope", "[precipitation_correction]\n1\n0\n1.05\nsteep\n1.2\n0.05\n", 17,
              "Anstieg Regen fuer "},
             {"section ends early", "[precipitation_correction]\n1\n0\n1.05\n0.01\n1.2\n", 17, "Anstieg Schnee fuer "},
             {"no precipitation grid", kOn, 33, "precipitation"},
             {"switched off needs nothing else", "[precipitation_correction]\n0\n0\n1\n0\n1\n0\n", 0, ""},
         }) {
        Domain d = SmallDomain();
        testsupport::WriteFile(d.settings.controlFile, c.text);
        Correction run(d, c.text, {});
        EXPECT_EQ(run.error, c.code) << c.name;
        EXPECT_NE(d.Messages().find(c.message), std::string::npos) << c.name << "\n" << d.Messages();
    }
}

// Inputs that interpolate a regression get their bands fitted anew to corrected
// values (temperature and wind asked at elevations alone); inputs that also use
// their stations get those corrected, each with the temperature and wind at the
// station. The row's equal-values flag follows the corrected values.
TEST(PrecipitationCorrectionObject, RegressionInputsRefitTheirBands) {
    const double bands[SETSIZE] = {2, 0.004, 500, 3, 0.002, 1500, 4, 0.001, kOff, 0, 0};
    const double temperature[SETSIZE] = {8, -0.0065, 0, 8, -0.0065, 0, 8, -0.0065, kOff, 0, 0};
    const double wind[SETSIZE] = {1, 0.002, 0, 1, 0.002, 0, 1, 0.002, kOff, 0, 0};
    struct Case {
        int builtAs, method;
        bool stationsCorrected;
    };
    for (const Case& c : {Case{10, 2, false}, Case{11, 3, true}, Case{10, 10, false}, Case{11, 11, true}}) {
        Domain d = SmallDomain();
        const std::string text = std::string(kOn) + InputSection(d, "precipitation", c.builtAs, "5 5 5 -10000") +
                                 InputSection(d, "temperature", 10, "1 2 3 4") +
                                 InputSection(d, "wind_speed", 10, "1 2 3 4");
        Correction run(d, text, {"temperature", "precipitation", "wind_speed"});
        meteointerpol& p = *run.inputs[2];
        // The regression parameter file's set (methods 2, 3) or the step's fit (10, 11).
        p.method = c.method;
        std::copy(bands, bands + SETSIZE, p.regressionSet);
        std::copy(temperature, temperature + SETSIZE, run.inputs[1]->regressionSet);
        std::copy(wind, wind + SETSIZE, run.inputs[3]->regressionSet);
        // the method is taken at construction
        run.pc.reset();
        run.pc = std::make_unique<precicorrclass>(&run.error, d.msg.get(), run.inputs, d.settings, d.table.get());
        ASSERT_EQ(run.error, 0) << d.Messages();
        run.pc->SetMaxElevation(3000);
        ASSERT_FALSE(run.pc->IsStationCorrectionOff());
        p.files[0].allEqual = 1;  // as the reading of a row of equal values leaves it
        run.pc->CorrectStationValues();

        double expected[SETSIZE];
        std::copy(bands, bands + SETSIZE, expected);
        precipitationcorrection::RefitBands(expected, 9999, 3000, FactorAt);
        for (int i = 0; i < SETSIZE; ++i) EXPECT_NEAR(p.regressionSet[i], expected[i], 1e-12) << c.method << " " << i;
        EXPECT_NE(p.regressionSet[A1], bands[A1]);
        for (size_t s = 1; s <= 3; ++s) {
            const double v = c.stationsCorrected ? 5 * FactorAt(kStations[s - 1].altitude) : 5;
            EXPECT_NEAR(p.files[0].value[s], v, 1e-12) << c.method << " station " << s;
        }
        EXPECT_EQ(p.files[0].value[4], -10000);
        EXPECT_EQ(p.files[0].allEqual, c.stationsCorrected ? 0 : 1) << c.method;
    }
}

// The grid path: temperature from a grid that no input makes switches the station
// correction off; without an input named "precipitation" the registered grid is
// corrected; without any input every amount is rain. Grid nodata, missing amounts
// and cells outside the zone grid stay. With the station correction on the grid can still be corrected
// (the run does so when regional superposition is on).
TEST(PrecipitationCorrectionObject, GridPath) {
    auto amount = [](int r, int c) { return r == 1 && c == 1 ? NODATA : (r == 1 && c == 2 ? -10000 : 2.0 * r + c); };
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        bool temperatureGrid, precipitationGrid, stationsOff;
    };
    for (const Case& c : std::vector<Case>{
             {"temperature grid without input", {"precipitation", "wind_speed"}, true, false, true},
             {"no input named precipitation", {"temperature"}, false, true, true},
             {"no input at all", {}, false, true, true},
             {"stations on, grid corrected as well", {"precipitation", "temperature", "wind_speed"}, false, false,
              false},
         }) {
        Domain d = SmallDomain();
        if (c.temperatureGrid) d.AddGrid("temperature", [](int r, int) { return r == 2 ? -3.0 : 4.0; });
        gridmatrix given = c.precipitationGrid ? d.AddGrid("precipitation", amount) : nullptr;
        std::string text = kOn;
        for (const std::string& n : c.inputs)
            text += InputSection(d, n, 1, n == "temperature" ? "-2 5 -1 3" : "1 2 3 4");
        Correction run(d, text, c.inputs);
        ASSERT_EQ(run.error, 0) << c.name << "\n" << d.Messages();
        EXPECT_EQ(run.pc->IsStationCorrectionOff(), c.stationsOff) << c.name;
        if (c.stationsOff && !c.inputs.empty()) {
            const std::vector<double> before = run.inputs[1]->files[0].value;
            run.pc->CorrectStationValues();
            EXPECT_EQ(run.inputs[1]->files[0].value, before) << c.name;
        }
        for (size_t i = 1; i < run.inputs.size(); ++i) run.inputs[i]->Interpolate(0, 1, 1, 2000);
        auto grid = [&](const char* n) -> gridmatrix {
            const int i = run.pc->GetGridIndex(n, true);
            return i ? d.table->entries[i].grid : nullptr;
        };
        gridmatrix p = grid("precipitation"), t = grid("temperature"), u = grid("wind_speed");
        ASSERT_NE(p, nullptr);
        std::vector<double> before;
        for (int r = 1; r <= d.nrows; ++r)
            for (int k = 1; k <= d.ncols; ++k) before.push_back(p[r][k]);
        run.pc->CorrectPrecipitationGrid();
        size_t n = 0;
        for (int r = 1; r <= d.nrows; ++r) {
            for (int k = 1; k <= d.ncols; ++k, ++n) {
                const double b = before[n];
                if (b == NODATA || b < -9999 || d.zone[r][k] == NODATA) {
                    EXPECT_EQ(p[r][k], b) << c.name << " " << r << "," << k;
                    continue;
                }
                const double temp = t ? t[r][k] : 1.0, speed = u ? u[r][k] : 0.0;
                const double f = temp > 0 ? 1.05 + 0.01 * speed : 1.2 + 0.05 * speed;
                EXPECT_NEAR(p[r][k], b * f, 1e-12) << c.name << " " << r << "," << k;
            }
        }
        if (given) {
            EXPECT_EQ(given[1][2], -10000);
        }
    }
}

// On the grid path a cell without a station in reach keeps the amount of the last
// step that gave it one, corrected then and not again while it is kept; a step
// without any station value keeps the whole grid as it is. The other cells are
// corrected once, with this step's temperature.
TEST(PrecipitationCorrectionObject, KeptCellsAreNotCorrectedAgain) {
    Domain d = SmallDomain();
    d.AddGrid("temperature", [](int r, int) { return r == 3 ? -3.0 : 4.0; });
    const double reach = 160;  // every cell reaches a station; cells near station 1 reach no other
    const std::string text = kOn + InputSection(d, "precipitation", 1, "2 4 6 8", reach);
    Correction run(d, text, {"precipitation"});
    ASSERT_EQ(run.error, 0) << d.Messages();
    ASSERT_TRUE(run.pc->IsStationCorrectionOff());
    meteointerpol& in = *run.inputs[1];
    gridmatrix p = in.resultGrid;
    // Kept: every station is missing, or station 1 is and no other reaches the cell.
    auto keptCell = [&](int r, int k, const std::vector<double>& v) {
        if (std::all_of(v.begin(), v.end(), [](double x) { return x < -9999; })) return true;
        if (!(v[0] < -9999)) return false;
        for (size_t s = 1; s < kStations.size(); ++s)
            if (std::hypot(d.cx[r][k] - kStations[s].x, d.cy[r][k] - kStations[s].y) <= reach) return false;
        return true;
    };
    std::vector<std::vector<double>> last(d.nrows + 1, std::vector<double>(d.ncols + 1, NODATA));
    int keptSeen = 0;
    for (const std::vector<double>& values : std::vector<std::vector<double>>{
             {2, 4, 6, 8}, {-10000, 4, 6, 8}, {-10000, 5, 7, 9}, {-10000, -10000, -10000, -10000}, {3, 4, 6, 8}}) {
        stationfile& f = in.files[0];
        std::copy(values.begin(), values.end(), f.value.begin() + 1);
        f.allEqual = stationdata::AllValuesEqual(f.value.data(), f.count, in.bound) ? 1 : 0;
        in.Interpolate(0, 1, 1, 2000);
        std::vector<std::vector<double>> raw = last;  // the step's grid before the correction
        for (int r = 1; r <= d.nrows; ++r)
            for (int k = 1; k <= d.ncols; ++k) raw[r][k] = p[r][k];
        run.pc->CorrectPrecipitationGrid();
        for (int r = 1; r <= d.nrows; ++r) {
            for (int k = 1; k <= d.ncols; ++k) {
                if (d.zone[r][k] == NODATA) continue;
                const std::string at = "station 1 " + std::to_string(values[0]) + ", cell " + std::to_string(r) +
                                       "," + std::to_string(k);
                if (keptCell(r, k, values)) {
                    ++keptSeen;
                    EXPECT_EQ(p[r][k], last[r][k]) << at;
                } else {
                    EXPECT_NEAR(p[r][k], raw[r][k] * (r == 3 ? 1.2 : 1.05), 1e-12) << at;
                }
                last[r][k] = p[r][k];
            }
        }
    }
    // Two steps keep at least a cell each, one keeps all 11 cells of the zone.
    EXPECT_GE(keptSeen, 2 + 11);
}
