// A restart's first step computes what the straight run computes at that step, to the
// last bit, where the meteorological inputs take another path than interpolation: rows
// whose valid values are all equal (taken as they are) and rows with a station missing
// among equal values, by inverse distance (method 1) and the spline method 7, for every
// input of the example (temperature, precipitation with and without its correction,
// wind, vapour pressure, global radiation); and a rerun whose first step leaves cells of
// a station input without a value keeps the values the straight run keeps there. Each
// case is the example split after one step and continued for one, its state files
// compared byte for byte with those of a straight run over both steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "example_edit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using exampleedit::example;

using testsupport::Tools;

testsupport::CommandResult Pluvo(const fs::path& dir, const std::string& control) {
    return testsupport::Run("cd " + dir.string() + " && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " + control +
                            " -diagfile:diag.xml");
}

// The example edited by edit, run straight from start to end and split after start
// (the first part one step, the rerun from the step after it to end, from the first
// part's state files).
struct splitrun {
    testsupport::TempDir tmp;
    fs::path straight, first, rerun;
    testsupport::CommandResult straightRun, firstRun, rerunRun;
    std::vector<std::string> state;

    splitrun(const std::string& start, const std::string& end, const std::function<void(example&)>& edit) {
        straight = tmp.path() / "straight";
        first = tmp.path() / "first";
        rerun = tmp.path() / "rerun";
        for (const fs::path& p : {straight, first, rerun}) {
            example e(p);
            edit(e);
            e.Save();
        }
        auto make = [&](const std::string& args) {
            const auto r = testsupport::Run("cd " + straight.string() + " && " + Tools() +
                                            "make_restart_controls.py control.txt " + args);
            EXPECT_EQ(r.exitCode, 0) << r.output;
        };
        make((first / "first.txt").string() + " " + (rerun / "rerun.txt").string() + " " + start + " " + end + " " +
             start);
        make("straight.txt unused.txt " + end + " 2099-12-31 " + start);
        straightRun = Pluvo(straight, "straight.txt");
        firstRun = Pluvo(first, "first.txt");
        const auto list =
            testsupport::Run(Tools() + "make_restart_controls.py --state-files " + (first / "first.txt").string());
        EXPECT_EQ(list.exitCode, 0) << list.output;
        std::istringstream words(list.output);
        for (std::string f; words >> f;) {
            state.push_back(f);
            if (fs::exists(first / f)) fs::copy_file(first / f, rerun / f, fs::copy_options::overwrite_existing);
        }
        rerunRun = Pluvo(rerun, "rerun.txt");
    }

    // All three runs end well, the rerun's messages hold message (when given), and the
    // rerun's state at its end is the straight run's.
    void ExpectRerunContinuesTheStraightRun(const std::string& message = "") const;

    // The state files the rerun wrote at its end that differ from the straight run's.
    std::vector<std::string> DifferingState() const {
        std::vector<std::string> differ;
        for (const std::string& f : state) {
            const fs::path written = fs::exists(rerun / (f + ".out")) ? rerun / (f + ".out") : rerun / f;
            if (testsupport::ReadFile(written.string()) != testsupport::ReadFile((straight / f).string()))
                differ.push_back(f);
        }
        return differ;
    }
};

std::string Joined(const std::vector<std::string>& v) {
    std::string t;
    for (const std::string& s : v) t += s + " ";
    return t;
}

void splitrun::ExpectRerunContinuesTheStraightRun(const std::string& message) const {
    ASSERT_EQ(straightRun.exitCode, 0) << straightRun.output;
    ASSERT_EQ(firstRun.exitCode, 0) << firstRun.output;
    ASSERT_EQ(rerunRun.exitCode, 0) << rerunRun.output;
    if (!message.empty()) {
        EXPECT_NE(rerunRun.output.find(message), std::string::npos) << rerunRun.output;
    }
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(Joined(DifferingState()), "");
}

// The station inputs of the example, their data files and a value near the rows of
// 16 August 2012.
struct stationinput {
    const char* section;
    const char* file;
    const char* value;
};
const stationinput kInputs[] = {
    {"temperature", "temperature_daily.txt", "24.75"},
    {"precipitation", "precipitation_daily.txt", "3.3"},
    {"wind_speed", "wind_daily.txt", "2.9"},
    {"vapor_pressure", "vapor_pressure_daily.txt", "21.5"},
    {"global_radiation", "global_radiation_daily.txt", "6177.6"},
};

// Temperature from a grid list (method 9) naming one constant grid for August 2012.
void TemperatureFromGridList(example& e) {
    const std::string dem = testsupport::ReadFile((e.dir / "dem.asc").string());
    size_t head = 0;
    for (int k = 0; k < 6; ++k) head = dem.find('\n', head) + 1;
    std::string grid = dem.substr(0, head);
    for (int r = 0; r < 61; ++r) {
        for (int c = 0; c < 87; ++c) grid += c ? " 21.5" : "21.5";
        grid += "\n";
    }
    testsupport::WriteFile((e.dir / "t_august.asc").string(), grid);
    std::string list = "prepared temperature grids\nYY MM DD HH 50\nYY MM DD HH 2665000\nYY MM DD HH 6475000\n"
                       "YY MM DD HH grid\n";
    for (int day = 1; day <= 31; ++day) list += "2012 8 " + std::to_string(day) + " 24 t_august.asc\n";
    testsupport::WriteFile((e.dir / "temperature_grids.txt").string(), list);
    e.Set("temperature", 0, "9");
    e.Set("temperature", 1, "temperature_grids.txt");
    e.Set("temperature", 2, "8.916787e-5 0.0767528404 127 6e-6 0.098");
}

struct firststepcase {
    const char* name;
    int method;
    bool oneMissing;   // the second station missing on the row, else both equal
    bool correction;   // precipitation corrected for under-catch, temperature from a grid list
};

class RestartFirstStep : public ::testing::TestWithParam<firststepcase> {};

}  // namespace

// Every station input of the example by the method, each reaching every cell, its row
// of 16 August 2012 holding equal values (or one value and a missing station): the
// rerun from the split on 15 August writes the straight run's state at its end.
TEST_P(RestartFirstStep, StateOneStepAfterTheSplitEqualsTheStraightRun) {
    const firststepcase& c = GetParam();
    splitrun run("2012-08-15", "2012-08-16", [&](example& e) {
        e.Set("precipitation_correction", 0, c.correction ? "1" : "0");
        if (c.correction) TemperatureFromGridList(e);
        for (const stationinput& in : kInputs) {
            if (c.correction && std::string(in.section) == "temperature") continue;
            e.Set(in.section, 0, std::to_string(c.method));
            // (temperature's lapse rate line becomes the regression file line of methods 1 to 8)
            if (std::string(in.section) == "temperature") e.Set(in.section, 2, "none");
            e.Set(in.section, 10, "9000000");
            e.SetRow(in.file, "2012 8 16 24", std::string(in.value) + (c.oneMissing ? " -9999" : " ") +
                                                  (c.oneMissing ? "" : in.value));
        }
    });
    run.ExpectRerunContinuesTheStraightRun();
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, RestartFirstStep,
    ::testing::Values(firststepcase{"IdwEqualValues", 1, false, false},
                      firststepcase{"IdwOneStationMissingCorrectedPrecipitation", 1, true, true},
                      firststepcase{"SplineEqualValuesCorrectedPrecipitation", 7, false, true},
                      firststepcase{"SplineOneStationMissing", 7, true, false}),
    [](const ::testing::TestParamInfo<firststepcase>& i) { return std::string(i.param.name); });

// No wind station gives a value on 20 March 2012: the straight run keeps the grid of 19
// March, and a rerun that starts on 20 March takes that grid from the row before its
// start (its one step has no station value at all) instead of stopping with error 49.
TEST(RestartFirstStepWithoutValues, RerunOnARowWithoutStationValuesKeepsWhatTheStraightRunKeeps) {
    splitrun run("2012-03-19", "2012-03-20",
                 [](example& e) { e.SetRow("wind_daily.txt", "2012 3 20 24", "-9999 -9999"); });
    run.ExpectRerunContinuesTheStraightRun("every cell keeps the value it has from the rows before the start");
}

// Precipitation by inverse distance mixed with a regression file (method 3), neither
// station giving a value on 16 August 2012: the straight run takes the regression alone
// that day, and so does a rerun that starts on it (the regression rows are data of its
// period) instead of stopping with error 49.
TEST(RestartFirstStepWithoutValues, MethodThreeRerunOnRowsWithoutStationValuesTakesTheRegression) {
    splitrun run("2012-08-15", "2012-08-16", [](example& e) {
        std::string reg = "jr mo dd hh a1 g1 z_low a2 g2 z_up a3 g3 c0 cx cy\n";
        for (int day = 1; day <= 31; ++day)
            reg += "2012 8 " + std::to_string(day) + " 24 2.5 0 0 2.5 -0.001 3000 -0.5 0 -9999 0 0\n";
        testsupport::WriteFile((e.dir / "precipitation_regression.txt").string(), reg);
        e.Set("precipitation", 0, "3");
        e.Set("precipitation", 2, "precipitation_regression.txt");
        e.SetRow("precipitation_daily.txt", "2012 8 16 24", "-9999 -9999");
    });
    run.ExpectRerunContinuesTheStraightRun("the cells take the regression of precipitation_regression.txt alone");
}

namespace {
struct correctedcase {
    const char* name;
    bool onTheGrid;   // temperature from a grid list: the correction works on the grid
    bool regression;  // precipitation from a regression file (method 2), its bands refitted
};

// A regression parameter file for August 2012 whose record of 16 August gives no parameters.
void PrecipitationFromRegression(example& e) {
    std::string reg = "jr mo dd hh a1 g1 z_low a2 g2 z_up a3 g3 c0 cx cy\n";
    for (int day = 1; day <= 31; ++day)
        reg += "2012 8 " + std::to_string(day) +
               (day == 16 ? " 24 -99999 0 0 0 0 0 0 0 -9999 0 0\n" : " 24 4.5 0.002 0 4.5 0.002 3000 6 0 -9999 0 0\n");
    testsupport::WriteFile((e.dir / "precipitation_regression.txt").string(), reg);
    e.Set("precipitation", 0, "2");
    e.Set("precipitation", 2, "precipitation_regression.txt");
}
class RestartFirstStepCorrected : public ::testing::TestWithParam<correctedcase> {};
}  // namespace

// Neither precipitation station gives a value on 16 August 2012, the day after a wet
// 15 August, and the gauge correction is on: the straight run keeps the amount of 15
// August as that day's correction made it, with that day's wind (4.7 and 2.6 m/s, not
// 16 August's 2.8 and 3.8). A rerun starting on 16 August takes the same amount from the
// row before its start, corrected with that row's temperature and wind, at the stations
// or on the grid, and marked as kept so that the grid correction leaves it. The same for
// precipitation from a regression file whose record of 16 August gives no parameters:
// the grid of 15 August with its bands refitted, or its grid corrected, as that day did.
TEST_P(RestartFirstStepCorrected, RerunKeepsTheEarlierRowsCorrectedAmount) {
    const correctedcase& c = GetParam();
    splitrun run("2012-08-15", "2012-08-16", [&](example& e) {
        if (c.onTheGrid) TemperatureFromGridList(e);
        if (c.regression) PrecipitationFromRegression(e);
        else e.SetRow("precipitation_daily.txt", "2012 8 16 24", "-9999 -9999");
    });
    run.ExpectRerunContinuesTheStraightRun();
}

INSTANTIATE_TEST_SUITE_P(GaugeCorrection, RestartFirstStepCorrected,
                         ::testing::Values(correctedcase{"AtTheStations", false, false},
                                           correctedcase{"OnTheGrid", true, false},
                                           correctedcase{"RegressionBandsRefitted", false, true},
                                           correctedcase{"RegressionOnTheGrid", true, true}),
                         [](const ::testing::TestParamInfo<correctedcase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- a rerun that starts in a gap

namespace {

// A grid of the example's geometry: value in the columns west of column 44, east
// elsewhere ("-9999": no data there).
std::string ExampleGrid(const example& e, const std::string& west, const std::string& east) {
    const std::string dem = testsupport::ReadFile((e.dir / "dem.asc").string());
    size_t head = 0;
    for (int k = 0; k < 6; ++k) head = dem.find('\n', head) + 1;
    std::string grid = dem.substr(0, head);
    for (int r = 0; r < 61; ++r) {
        for (int c = 0; c < 87; ++c) grid += (c ? " " : "") + (c < 44 ? west : east);
        grid += "\n";
    }
    return grid;
}

// The input section reads a grid list for August 2012 from firstDay on (method 9): the
// grid of a day is given by days (west and east values; no west value: the row names
// "-9999"), other days by usual.
struct dailygrid {
    int day;
    const char* west;
    const char* east;
};
void InputFromGridList(example& e, const std::string& section, const std::string& usual,
                       const std::vector<dailygrid>& days, int firstDay = 1) {
    std::string list = "prepared grids\nYY MM DD HH 50\nYY MM DD HH 2665000\nYY MM DD HH 6475000\nYY MM DD HH grid\n";
    testsupport::WriteFile((e.dir / (section + "_usual.asc")).string(), ExampleGrid(e, usual, usual));
    for (int day = firstDay; day <= 31; ++day) {
        std::string name = section + "_usual.asc";
        for (const dailygrid& g : days)
            if (g.day == day && !g.west) name = "-9999";
            else if (g.day == day) {
                name = section + "_" + std::to_string(day) + ".asc";
                testsupport::WriteFile((e.dir / name).string(), ExampleGrid(e, g.west, g.east));
            }
        list += "2012 8 " + std::to_string(day) + " 24 " + name + "\n";
    }
    testsupport::WriteFile((e.dir / (section + "_grids.txt")).string(), list);
    e.Set(section, 0, "9");
    e.Set(section, 1, section + "_grids.txt");
    e.Set(section, 2, "8.916787e-5 0.0767528404 127 6e-6 0.098");
}

// [meteo_names] in the given order (the example's: temperature, precipitation, wind_speed).
void MeteoOrder(example& e, const std::vector<std::string>& names) {
    for (size_t k = 0; k < names.size(); ++k) e.Set("meteo_names", k, names[k]);
}

// A regression parameter file for August 2012 whose bands give value at every height,
// other values on the days given (-99999: no parameters that day).
std::string FlatRegression(const std::string& value, const std::vector<std::pair<int, std::string>>& days) {
    std::string reg = "jr mo dd hh a1 g1 z_low a2 g2 z_up a3 g3 c0 cx cy\n";
    for (int d = 1; d <= 31; ++d) {
        std::string v = value;
        for (const auto& [day, onDay] : days)
            if (day == d) v = onDay;
        reg += "2012 8 " + std::to_string(d) + " 24 " + v + " 0 0 " + v + " 0 3000 " + v + " 0 -9999 0 0\n";
    }
    return reg;
}

struct gapcase {
    const char* name;
    std::function<void(example&)> edit;
};
void PrintTo(const gapcase& c, std::ostream* os) { *os << c.name; }
class RestartInAGap : public ::testing::TestWithParam<gapcase> {};

// No precipitation station gives a value on 16 August 2012 (a wet 15 August before it).
void PrecipitationGap(example& e) { e.SetRow("precipitation_daily.txt", "2012 8 16 24", "-9999 -9999"); }

// The input quantity ("temperature", "wind_speed") made by regional superposition, as in
// the manual's example: the input becomes quantity_a (its method as it is) and a copy
// quantity_b by inverse distance, and the grid quantity is 0.6 of the one and 0.4 of the
// other in the example's one region.
void Superposed(example& e, const std::string& quantity) {
    std::vector<std::string> out;
    std::vector<std::string> section;
    bool inSection = false, names = false;
    int superpositionLines = 0;  // the switch and time interval of [RegionalSuperposition] still to replace
    auto flush = [&] {
        for (const std::string suffix : {"_a", "_b"}) {
            out.push_back("[" + quantity + suffix + "]");
            out.insert(out.end(), section.begin() + 1, section.end());
        }
        section.clear();
    };
    for (const std::string& l : e.control) {
        if (!l.empty() && l[0] == '[') {
            if (inSection) flush();
            inSection = l == "[" + quantity + "]";
            names = l == "[meteo_names]";
            if (l == "[RegionalSuperposition]") superpositionLines = 2;
        }
        if (inSection) {
            section.push_back(l);
            continue;
        }
        if (names && l == quantity) {
            out.push_back(quantity + "_a");
            out.push_back(quantity + "_b");
            continue;
        }
        if (superpositionLines > 0 && l != "[RegionalSuperposition]") {
            if (--superpositionLines == 0)
                for (const std::string& added :
                     {std::string("1"), std::string("$time"), std::string("NumberOfEntities = 1;"), quantity + " {",
                      "  entityinputgrid = " + quantity + "_a; regions = 1; weights = 0.6;",
                      "  entityinputgrid = " + quantity + "_b; regions = 1; weights = 0.4;",
                      "  outputgrid = " + quantity + "_mix.asc; writecode = 0; outputtable = " + quantity +
                          "_mix.stat; statcode = 5001;",
                      std::string("}")})
                    out.push_back(added);
            continue;
        }
        out.push_back(l);
    }
    if (inSection) flush();
    e.control = out;
    e.Set("meteo_data_count", 0, "6");
    for (const char* suffix : {"_a", "_b"}) {
        e.Set(quantity + suffix, 3, quantity + suffix + ".asc");
        e.Set(quantity + suffix, 6, quantity + suffix + ".stat");
    }
    e.Set(quantity + "_b", 0, "1");
    e.Set(quantity + "_b", 2, "none");
}

}  // namespace

// A rerun that starts on 16 August 2012, where the precipitation has a gap, takes what
// the straight run keeps there: 15 August's amount, corrected for under-catch with 15
// August's temperature and wind however these are given (a grid list before or after
// precipitation in [meteo_names], a regression file, a spline), and for precipitation
// from a grid list or by method 3 as well. Its state one step after the split is the
// straight run's.
TEST_P(RestartInAGap, RerunStartingInTheGapContinuesTheStraightRun) {
    splitrun run("2012-08-15", "2012-08-16", GetParam().edit);
    run.ExpectRerunContinuesTheStraightRun();
    EXPECT_EQ(run.rerunRun.output.find("is corrected for under-catch with"), std::string::npos)
        << run.rerunRun.output;
}

INSTANTIATE_TEST_SUITE_P(
    Fills, RestartInAGap,
    ::testing::Values(
        // 16 August's grid has no data in the west: those cells keep 15 August's 6.5 mm,
        // corrected on the grid with 15 August's wind (4.7 and 2.6 m/s, not 2.8 and 3.8).
        gapcase{"PrecipitationFromAGridList",
                [](example& e) { InputFromGridList(e, "precipitation", "1.5", {{15, "6.5", "6.5"}, {16, "-9999", "0.5"}}); }},
        // The rerun starts on a row "-9999" after a grid without data in the west: those
        // cells keep 14 August's amount, corrected with 14 August's wind.
        gapcase{"PrecipitationFromAGridListStartingOnARepeatRow",
                [](example& e) {
                    InputFromGridList(e, "precipitation", "1.5",
                                      {{14, "6.5", "6.5"}, {15, "-9999", "0.5"}, {16, nullptr, nullptr}});
                }},
        // Wind from grid lists, calm on 16 August and 6 m/s before: listed after
        // precipitation (the example's order) and before it.
        gapcase{"WindFromAGridListAfterPrecipitation",
                [](example& e) {
                    PrecipitationGap(e);
                    InputFromGridList(e, "wind_speed", "6", {{16, "0", "0"}});
                }},
        gapcase{"WindFromAGridListBeforePrecipitation",
                [](example& e) {
                    PrecipitationGap(e);
                    InputFromGridList(e, "wind_speed", "6", {{16, "0", "0"}});
                    MeteoOrder(e, {"temperature", "wind_speed", "precipitation"});
                }},
        // Temperature from grid lists, freezing on 15 August (snow) and warm on 16 August
        // (rain): listed before precipitation (the example's order) and after it.
        gapcase{"TemperatureFromAGridListBeforePrecipitation",
                [](example& e) {
                    PrecipitationGap(e);
                    InputFromGridList(e, "temperature", "12", {{15, "-2", "-3"}, {16, "3", "4"}});
                }},
        gapcase{"TemperatureFromAGridListAfterPrecipitation",
                [](example& e) {
                    PrecipitationGap(e);
                    InputFromGridList(e, "temperature", "12", {{15, "-2", "-3"}, {16, "3", "4"}});
                    MeteoOrder(e, {"precipitation", "temperature", "wind_speed"});
                }},
        // Wind from a regression file (method 2), 7 m/s on 15 August and 2 m/s else:
        // corrected at the stations, and on the grid (temperature from a grid list).
        gapcase{"WindFromARegressionFile",
                [](example& e) {
                    PrecipitationGap(e);
                    testsupport::WriteFile((e.dir / "wind_regression.txt").string(), FlatRegression("2", {{15, "7"}}));
                    e.Set("wind_speed", 0, "2");
                    e.Set("wind_speed", 2, "wind_regression.txt");
                }},
        gapcase{"WindFromARegressionFileOnTheGrid",
                [](example& e) {
                    PrecipitationGap(e);
                    testsupport::WriteFile((e.dir / "wind_regression.txt").string(), FlatRegression("2", {{15, "7"}}));
                    e.Set("wind_speed", 0, "2");
                    e.Set("wind_speed", 2, "wind_regression.txt");
                    InputFromGridList(e, "temperature", "12", {});
                }},
        // The wind's record of 15 August gives no parameters: that day kept 14 August's 7 m/s.
        gapcase{"WindFromARegressionFileWithoutParametersThatDay",
                [](example& e) {
                    PrecipitationGap(e);
                    testsupport::WriteFile((e.dir / "wind_regression.txt").string(),
                                           FlatRegression("2", {{14, "7"}, {15, "-99999"}}));
                    e.Set("wind_speed", 0, "2");
                    e.Set("wind_speed", 2, "wind_regression.txt");
                    InputFromGridList(e, "temperature", "12", {});
                }},
        // Wind by the spline method 7: at the stations, and on the grid.
        gapcase{"WindBySplineAtTheStations",
                [](example& e) {
                    PrecipitationGap(e);
                    e.Set("wind_speed", 0, "7");
                    e.Set("wind_speed", 10, "9000000");
                }},
        gapcase{"WindBySplineOnTheGrid",
                [](example& e) {
                    PrecipitationGap(e);
                    e.Set("wind_speed", 0, "7");
                    e.Set("wind_speed", 10, "9000000");
                    InputFromGridList(e, "temperature", "12", {});
                }},
        // Temperature and wind made by regional superposition of two inputs: the rows
        // before the start are mixed from those inputs' rows (15 August's 24 deg C:
        // rain, not the snow of the grid before the first step's mixture; its wind, not
        // calm).
        gapcase{"TemperatureBySuperposition",
                [](example& e) {
                    PrecipitationGap(e);
                    Superposed(e, "temperature");
                }},
        gapcase{"WindBySuperposition",
                [](example& e) {
                    PrecipitationGap(e);
                    Superposed(e, "wind_speed");
                }},
        // Precipitation by inverse distance and a regression file (method 3): on 16
        // August neither a station nor the regression record gives a value.
        gapcase{"PrecipitationByMethodThree",
                [](example& e) {
                    PrecipitationGap(e);
                    testsupport::WriteFile((e.dir / "precipitation_regression.txt").string(),
                                           FlatRegression("2.5", {{16, "-99999"}}));
                    e.Set("precipitation", 0, "3");
                    e.Set("precipitation", 2, "precipitation_regression.txt");
                }}),
    [](const ::testing::TestParamInfo<gapcase>& i) { return std::string(i.param.name); });

// Where the earlier row's wind cannot be computed (its grid list begins after that row),
// the WARNING names what the correction uses: the first step's wind when the wind comes
// before precipitation in [meteo_names], no wind (calm) when it comes after and has not
// computed the first step yet.
TEST(RestartInAGapWithoutTheRow, WarningNamesTheWindUsed) {
    for (const bool windFirst : {true, false}) {
        SCOPED_TRACE(windFirst ? "wind before precipitation" : "wind after precipitation");
        testsupport::TempDir tmp;
        example e(tmp.path() / "basin");
        for (const auto& [k, v] : std::vector<std::pair<size_t, std::string>>{
                 {0, "24"}, {1, "15"}, {2, "8"}, {3, "2012"}, {4, "24"}, {5, "15"}, {6, "8"}, {7, "2012"}})
            e.Set("model_time", k, v);
        e.SetRow("precipitation_daily.txt", "2012 8 15 24", "-9999 -9999");
        InputFromGridList(e, "wind_speed", "6", {}, 15);
        if (windFirst) MeteoOrder(e, {"temperature", "wind_speed", "precipitation"});
        e.Save();
        const auto run = Pluvo(e.dir, "control.txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("from the row of 14.8.2012 24 h is corrected for under-catch " +
                                  std::string(windFirst ? "with the first step's wind speed"
                                                        : "without wind speed (as calm)")),
                  std::string::npos)
            << run.output;
    }
}
