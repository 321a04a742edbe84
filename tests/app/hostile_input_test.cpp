// Whole runs on careless and hostile input: control-file values that are no whole,
// finite number, impossible periods and counts, messages that name the user's file
// and line, a diagnostics file that would destroy an input, the end of a run by a
// failure or a signal, and floods of one WARNING.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

testsupport::CommandResult pluvo(const TempDir& dir, const std::string& args) {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

// 1-based line of the position right after the first marker in text.
long lineAfter(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker) + marker.size();
    return 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// Three stations around the small test domain and hourly rows from 1.1.2000 0 h.
std::string stations(int hours) {
    std::string t = "air temperature\nYY MM DD HH 450 820 610\nYY MM DD HH 500050 500390 500210\n"
                    "YY MM DD HH 5200020 5200280 5200150\nYY MM DD HH a b c\n";
    for (int k = 0; k < hours; ++k)
        t += "2000 1 " + std::to_string(1 + k / 24) + " " + std::to_string(k % 24) + " 1.5 4.25 -2\n";
    return t;
}

// An IDW input of temp.txt with statistics temp.stat; scaling and search radius as given.
std::string section(const std::string& scaling = "1", const std::string& radius = "100000",
                    const std::string& statLine = "temp.stat 2001") {
    return "[temperature]\n1\ntemp.txt\nnone\ntemp.asc\n2\n" + scaling + "\n" + statLine + "\n9999\n2\n0.5\n" +
           radius + "\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

// A control file with the temperature input over hours steps from 1.1.2000 0 h;
// spinUp: the period is repeated (almost) without end.
std::string control(int hours, const std::string& inputSection = section(), const std::string& outputSwitch = "0",
                    bool spinUp = false) {
    const int last = hours - 1;
    return BasicControlFile({{"[output_interval]", "24\n" + outputSwitch + "\n0\n0\n"},
                             {"[standard_grids]", spinUp ? "1\nzones.asc HydrologicResponseUnits 0\n" : "0\n"},
                             {"[meteo_data_count]", "1\n"},
                             {"[meteo_names]", "temperature\n"},
                             {"[model_time]", "0\n1\n1\n2000\n" + std::to_string(last % 24) + "\n" +
                                                  std::to_string(1 + last / 24) + "\n1\n2000\n"}},
                            inputSection + (spinUp ? "[SpinUp]\n1\n0\n2000000000\n0\n" : ""));
}

}  // namespace

// Values that are no whole or no finite number, impossible periods and counts end
// the run with error 17 naming the user's file, its line (definition lines of
// symbols shift the compiled copy's lines), the key and the value.
TEST(CarelessControlFiles, ValuesPeriodsAndCountsNameFileLineKeyAndValue) {
    struct Case {
        std::string name;
        std::string control;
        std::string marker;  // the faulty value is on the line after it (0: no line check)
        int exitCode;
        std::string message;
    };
    const std::string symbols = "$set $a = 1\n$set $b = 2\n# a comment line\n";
    const std::string nul("20\0" "15", 5);
    const std::vector<Case> cases = {
        {"latitude nan", symbols + BasicControlFile({{"[coordinates]", "nan\n8.5\n15\n0\n"}}), "[coordinates]\n", 17,
         "the value \"nan\" of geographic latitude in [coordinates] is not a finite number"},
        {"latitude 1e400", symbols + BasicControlFile({{"[coordinates]", "1e400\n8.5\n15\n0\n"}}), "[coordinates]\n",
         17, "the value \"1e400\" of geographic latitude in [coordinates] is not a finite number"},
        {"end year 20l5", BasicControlFile({{"[model_time]", "0\n1\n1\n2000\n24\n31\n12\n20l5\n"}}), "", 17,
         "the value \"20l5\" of end year in [model_time] is not a whole integer"},
        {"end year with a NUL byte", BasicControlFile({{"[model_time]", "0\n1\n1\n2000\n24\n31\n12\n" + nul + "\n"}}),
         "", 17, "of end year in [model_time] is not a whole integer"},
        {"end before start", BasicControlFile({{"[model_time]", "0\n1\n1\n2000\n0\n31\n12\n1999\n"}}), "", 17,
         "[model_time]: the end 31.12.1999 0 h lies before the start 1.1.2000 0 h"},
        {"negative count", BasicControlFile({{"[meteo_data_count]", "-3\n"}}), "[meteo_data_count]\n", 17,
         "the number of meteorological variables -3 in [meteo_data_count] is negative"},
        {"huge count", BasicControlFile({{"[meteo_data_count]", "2147483647\n"}}), "", 17,
         "names, but [meteo_data_count] gives 2147483647"},
        {"scaling factor nan", symbols + control(2, section("nan")), "temp.asc\n2\n", 17,
         "the value \"nan\" of scaling factor for [temperature] is not a finite number"},
        {"statistics code missing", control(2, section("1", "100000", "temp.stat")), "temp.asc\n2\n1\n", 17,
         "\"temp.stat\" needs the name of the statistic result file and the statistics code"},
        {"scenario rows far beyond the file", control(2, section().substr(0, section().size() - 2) + "1\n1\n2147483647\n"), "", 48,
         "scenario-data row 1, column 1 in temperature: read error!"},
        {"zone grid header beyond its file",
         BasicControlFile({{"[zone_grid]", "big.asc\n"}}), "", 22,
         "its header gives 20000 columns and 20000 rows, more cells than the file's"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("temp.txt"), stations(2));
        WriteFile(tmp.file("big.asc"), "ncols 20000\nnrows 20000\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                       "NODATA_value -9999\n1 2 3\n");
        WriteFile(tmp.file("c.ctl"), c.control);
        auto r = pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, c.exitCode & 0xFF) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        if (!c.marker.empty()) {
            const std::string where = "c.ctl, line " + std::to_string(lineAfter(c.control, c.marker));
            EXPECT_NE(r.output.find(where), std::string::npos) << c.name << ": " << where << "\n" << r.output;
        }
        EXPECT_EQ(r.output.find(".$$$"), std::string::npos) << c.name << "\n" << r.output;
    }

    // A directory named as control file, and a run whose optional sections are absent.
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    std::filesystem::create_directory(tmp.file("c.d"));
    auto r = pluvo(tmp, "c.d");
    EXPECT_EQ(r.exitCode, 28) << r.output;
    EXPECT_NE(r.output.find("error opening c.d: it is a directory, not a control file"), std::string::npos);
    WriteFile(tmp.file("c.ctl"), BasicControlFile());
    r = pluvo(tmp, "c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(tmp.file("Pluvo_Diag.xml")).find("level=\"0\""), std::string::npos);
}

// The diagnostics file never replaces an input: a control file of the run or an
// existing file that is no diagnostics file is refused and left as it was.
TEST(CarelessOptions, DiagnosticsFileNeverReplacesAnInput) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"), BasicControlFile());
    WriteFile(tmp.file("d.ctl"), BasicControlFile());
    ASSERT_EQ(pluvo(tmp, "c.ctl -diagfile:old.xml").exitCode, 0);
    const struct {
        std::string args;
        std::string file;  // must be unchanged
        int exitCode;
        std::string message;
    } cases[] = {
        {"c.ctl -diagfile:c.ctl", "c.ctl", 2, "is one of the control files of the run"},
        {"c.ctl d.ctl -diagfile:./d.ctl", "d.ctl", 2, "is one of the control files of the run"},
        {"-diagfile:zones.asc c.ctl", "zones.asc", 2, "exists and is no diagnostics file"},
        {"c.ctl -diagfile:old.xml", "", 0, "exitcode 0"},  // a diagnostics file of an earlier run
        // A file that takes nothing ran to exit 0 without any record of the run.
        {"c.ctl -diagfile:/dev/full", "", 2,
         "ERROR: the diagnostics file /dev/full cannot be written (No space left on device); nothing is run"},
        {"c.ctl -diagfile:/dev/null", "", 0, "exitcode 0"},
    };
    for (const auto& c : cases) {
        const std::string before = c.file.empty() ? "" : ReadFile(tmp.file(c.file));
        auto r = pluvo(tmp, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        if (!c.file.empty()) {
            EXPECT_EQ(ReadFile(tmp.file(c.file)), before) << c.args;
        }
    }
    EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("old.xml") + "'").exitCode, 0);
}

// Whatever ends a run after its first step, the statistics lines computed so far are
// written and the diagnostics file is well-formed: a FATAL while reading ahead,
// SIGTERM, SIGHUP, and Ctrl-C with standard input not a terminal (no menu then).
TEST(RunEnd, FailuresAndSignalsKeepTheResultsComputed) {
    {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        // A damaged row inside the period is found when the period is read, before
        // the first step: the run stops naming it.
        std::string rows = stations(1) + "2000 1 1 x 1 2 3\n";
        WriteFile(tmp.file("temp.txt"), rows);
        WriteFile(tmp.file("c.ctl"), control(3));
        auto r = pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, 49) << r.output;
        EXPECT_NE(r.output.find("temp.txt"), std::string::npos) << r.output;
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
    }
    const struct {
        std::string signal;
        int exitCode;
        std::string message;
    } cases[] = {{"TERM", 143, "signal SIGTERM received"},
                 {"HUP", 129, "signal SIGHUP received"},
                 {"INT", 99, "Ctrl-C with standard input not a terminal"}};
    for (const auto& c : cases) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        // a spin-up of many passes keeps the run busy; the signal comes after two passes
        WriteFile(tmp.file("temp.txt"), stations(24));
        WriteFile(tmp.file("c.ctl"), control(24, section(), "0", true));
        // (a background job of a script starts with SIGINT ignored, which the program keeps:
        // this one starts with the signals at their default actions)
        const std::string script = "cd '" + tmp.path().string() + "'\nenv --default-signal=INT,TERM,HUP " +
                                   PLUVO_BINARY + " c.ctl < /dev/null > out.txt 2>&1 &\npid=$!\n"
                                   "trap 'kill -9 $pid 2>/dev/null' EXIT\n"
                                   "for i in $(seq 600); do [ $(grep -c 'SpinUp reached end' out.txt) -ge 2 ] && break; "
                                   "sleep 0.02; done\n"
                                   // SIGINT is ignored while a file is written: send it again until it is seen
                                   "for i in $(seq 200); do kill -" + c.signal + " $pid 2>/dev/null || break; "
                                   "grep -q 'received\\|not a terminal' out.txt && break; sleep 0.05; done\n"
                                   "wait $pid\necho \"exit=$?\"\n";
        WriteFile(tmp.file("t.sh"), script);
        auto r = testsupport::Run("timeout 60 bash '" + tmp.file("t.sh") + "'");
        const std::string out = ReadFile(tmp.file("out.txt"));
        EXPECT_NE(r.output.find("exit=" + std::to_string(c.exitCode)), std::string::npos)
            << c.signal << "\n" << r.output << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.signal;
        EXPECT_EQ(out.find("choose one of the above"), std::string::npos) << c.signal;
        // every step run has its statistics line
        const std::string stat = ReadFile(tmp.file("temp.stat"));
        const size_t lines = testsupport::Count(stat, "\n");
        EXPECT_GE(lines, 3u + 2 * 24) << c.signal;
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0) << c.signal;
    }
}

// A search radius of 1 m finds no station anywhere: the first step has no value and
// no earlier one to keep, so the run stops naming the input instead of running on with
// missing values.
TEST(Floods, NoStationInReachAtTheFirstStepStopsTheRun) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("temp.txt"), stations(30));
    WriteFile(tmp.file("c.ctl"), control(30, section("1", "1"), "1"));
    auto r = pluvo(tmp, "c.ctl");
    EXPECT_EQ(r.exitCode, 49) << r.output;
    EXPECT_NE(r.output.find("there is no earlier step whose value"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("temperature"), std::string::npos) << r.output;
}

// Station files that end before the run's end date end the run with them: it ends
// normally (exit 0) and a WARNING names the last date of the data and the end date.
// A run whose data reach its end date says nothing of the kind.
TEST(CarelessInputs, DataEndingBeforeTheEndDateAreSaid) {
    for (const int hours : {21, 12}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("temp.txt"), stations(12));
        WriteFile(tmp.file("c.ctl"), control(hours));
        auto r = pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("reached end of simulation sucessfully"), std::string::npos) << r.output;
        const bool early = hours > 12;
        const std::string said = "the meteorological data end on 1.1.2000 11 h, before the end date of the run "
                                 "1.1.2000 20 h ([model_time]): the run ends with the data";
        EXPECT_EQ(r.output.find(said) != std::string::npos, early) << r.output;
        EXPECT_EQ(ReadFile(tmp.file("Pluvo_Diag.xml")).find("<line level=\"2\" description= \"" + said) !=
                      std::string::npos,
                  early);
        EXPECT_EQ(r.output.find("before the end date of the run") != std::string::npos, early) << r.output;
        EXPECT_EQ(testsupport::Count(ReadFile(tmp.file("temp.stat")), "\n"), 3u + 12) << hours;
    }
}

// An input whose data end before the others' is named, not the input compared with
// its stale date.
TEST(CarelessInputs, AnInputEndingEarlyIsNamed) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("temp.txt"), stations(2));
    WriteFile(tmp.file("prec.txt"), stations(5));
    std::string prec = section();
    for (auto [from, to] : {std::pair<std::string, std::string>{"[temperature]", "[precipitation]"},
                            {"temp.txt", "prec.txt"}, {"temp.asc", "prec.asc"}, {"temp.stat", "prec.stat"}})
        prec.replace(prec.find(from), from.size(), to);
    std::string c = control(5, section() + prec);
    c.replace(c.find("[meteo_data_count]\n1"), 20, "[meteo_data_count]\n2");
    c.replace(c.find("[meteo_names]\ntemperature\n"), 26, "[meteo_names]\ntemperature\nprecipitation\n");
    WriteFile(tmp.file("c.ctl"), c);
    auto r = pluvo(tmp, "c.ctl");
    EXPECT_EQ(r.exitCode, 52) << r.output;
    EXPECT_NE(r.output.find("the data of the meteorological input temperature end after 1.1.2000 1 h"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("error in date columns of precipitation"), std::string::npos) << r.output;
}

// Messages name the real cause: the cell of the elevation model without an
// elevation (not a land use's Julian day computed from it), the user's control file
// (not its compiled copy).
TEST(CarelessInputs, MessagesNameTheRealCause) {
    struct Case {
        std::string name;
        std::string demRow2;  // second row of dem.asc
        std::string control;
        int exitCode;
        std::string message;
    };
    // A meadow whose fix points move with the altitude, on every cell of the basin.
    const std::string meadow = BasicControlFile(
        {{"[standard_grids]",
          "2\nlanduse.asc landuse 0\nalbedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"},
         {"[landuse_table]",
          "1\n1 meadow method VariableDayCount {\n JulDays = 1, 100, 200, 366;\n Albedo = 0.2 0.2 0.2 0.2;\n"
          " rsc = 60 60 60 60;\n LAI = 2 2 2 2;\n Z0 = 0.1 0.1 0.1 0.1;\n VCF = 0.8 0.8 0.8 0.8;\n"
          " RootDepth = 0.2 0.2 0.2 0.2;\n AltDep = 0.01 0.01 0.01 0.01;\n RootDist = 1; TReduWet = 0.9; "
          "HReduDry = 3.45;\n}\n"}});
    const std::string demCell =
        "the elevation model dem.asc has no elevation for 1 cell of the zone grid zones.asc; the first is row 2, "
        "column 2 (x=500100, y=5200100) holding the nodata value -9999";
    // A hole in the basin is refused whatever the land use there: its -9999 m would
    // enter the temperature's elevation correction.
    const std::vector<Case> cases = {
        // (the grid reader takes "nan" in an ASCII grid as the nodata value)
        {"nan in the elevation model", "600\tnan\t500\t900", meadow, 19, demCell},
        {"hole under a land use shifted with the altitude", "600\t-9999\t500\t900", meadow, 19, demCell},
        {"hole without a land use", "600\t-9999\t500\t900", BasicControlFile(), 19, demCell},
        {"hole under a land use without altitude shift", "600\t-9999\t500\t900",
         BasicControlFile({{"[standard_grids]", "2\nlanduse.asc landuse 0\nalbedo.asc albedo readcode = 0 ; "
                                                "defaultValue = 0.2 ; fillcode = 0\n"}}),
         19, demCell},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        const std::string head =
            "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
        WriteFile(tmp.file("dem.asc"), head + "800\t700\t650\t-9999\n" + c.demRow2 + "\n-9999\t400\t350\t300\n");
        WriteFile(tmp.file("landuse.asc"), head + "1\t1\t1\t-9999\n1\t1\t1\t1\n-9999\t1\t1\t1\n");
        WriteFile(tmp.file("c.ctl"), c.control);
        auto r = pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, c.exitCode & 0xFF) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find("Julian day of"), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find(".$$$"), std::string::npos) << c.name << "\n" << r.output;
    }
}

// In the example basin's control file the symbol and comment lines at its top vanish
// from the compiled copy, so the copy's lines are not the user's. Range and code
// messages name the user's file and line; a grid made from its defaultValue line is
// named by that line, not by a file that does not exist.
// A start row that leaves the cells without a value gives them the values of the latest
// row before the start; the rows are taken by their dates, so a row misplaced among
// them (3 January where 9 January belongs) is refused naming file, line and date
// instead of handing its values to the start.
TEST(CarelessInputs, RowsBeforeTheStartAreTakenByTheirDates) {
    // Hourly rows from 1.1.2000 0 h; the rows of the run (10 h and 11 h) hold no valid value.
    auto rows = [](int misplacedAt, int datedHour) {
        std::string t = "air temperature\nYY MM DD HH 450 820 610\nYY MM DD HH 500050 500390 500210\n"
                        "YY MM DD HH 5200020 5200280 5200150\nYY MM DD HH a b c\n";
        for (int k = 0; k < 12; ++k) {
            const int hour = k == misplacedAt ? datedHour : k;
            t += "2000 1 1 " + std::to_string(hour) + (k >= 10 ? " -99999 -99999 -99999\n" : " 1.5 4.25 -2\n");
        }
        return t;
    };
    const std::string controlText =
        BasicControlFile({{"[output_interval]", "24\n0\n0\n0\n"},
                          {"[standard_grids]", "0\n"},
                          {"[meteo_data_count]", "1\n"},
                          {"[meteo_names]", "temperature\n"},
                          {"[model_time]", "10\n1\n1\n2000\n11\n1\n1\n2000\n"}},
                         section());
    const struct {
        const char* name;
        int misplacedAt, datedHour;  // the row at place k (hour k) dated datedHour; -1 none
        int exitCode;
        std::string message;
    } cases[] = {
        {"rows in order", -1, 0, 0, "every cell keeps the value it has from the rows before the start"},
        {"3 h where 9 h belongs", 9, 3, 52,
         "station file temp.txt of temperature, line 15: the date 1.1.2000 3 h does not follow the date 1.1.2000 8 h "
         "of line 14 (it is not later)"},
        {"a row after the start before it", 9, 11, 52,
         "line 16: the date 1.1.2000 10 h does not follow the date 1.1.2000 11 h of line 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("temp.txt"), rows(c.misplacedAt, c.datedHour));
        WriteFile(tmp.file("c.ctl"), controlText);
        const auto r = pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

TEST(CarelessControlFiles, ExampleBasinMessagesNameTheUsersLine) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    struct Case {
        std::string from, to;
        int exitCode;
        std::string message;  // preceded by "control.txt, line <line of to>"
    };
    const Case cases[] = {
        {"0 0 0         # SnowRunoff_fraction", "0 0 2         # SnowRunoff_fraction", 10,
         ": subbasin 3: SnowRunoff_fraction = 2 is outside its allowed range [0, 1]"},
        {"soil.asc soil_types readcode = 0 ; defaultValue = 1 ;", "soil.asc soil_types readcode = 0 ; defaultValue = 99 ;",
         32, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::string text = oneDay;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        const long line = 1 + static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
        WriteFile(dir.file("control.txt"), text);
        const auto r = pluvo(dir, "control.txt");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.to << "\n" << r.output;
        const std::string place = "control.txt, line " + std::to_string(line);
        if (!c.message.empty())
            EXPECT_NE(r.output.find(place + c.message), std::string::npos) << place << "\n" << r.output;
        else
            EXPECT_NE(r.output.find("soil type 99 in grid soil_types (defaultValue of " + place + ")"),
                      std::string::npos)
                << r.output;
        EXPECT_EQ(r.output.find(".$$$"), std::string::npos) << c.to << "\n" << r.output;
        EXPECT_EQ(r.output.find("in grid soil.asc"), std::string::npos) << c.to << "\n" << r.output;
    }
}

// A module whose interval is not the step of the data would compute the fluxes of its
// interval once a step: the daily example with one module at 60 minutes, or at 1440.5
// or 1441 (2 % and 0.09 % more evapotranspiration), is refused at its start, naming the
// module, its interval and the step; an interval of a whole day passes.
TEST(CarelessControlFiles, ModuleIntervalOtherThanTheDataStepIsRefused) {
    const std::string daily = testsupport::ExampleControlToJanuaryDay(2);
    ASSERT_FALSE(daily.empty());
    const struct {
        const char* section;
        const char* interval;
        const char* compared;
    } cases[] = {{"[snow_model]", "60", "shorter"},
                 {"[unsatzon_model]", "60", "shorter"},
                 {"[routing_model]", "60", "shorter"},
                 {"[evapotranspiration]", "1440.5", "longer"},
                 {"[evapotranspiration]", "1441", "longer"},
                 {"[snow_model]", "2880", "longer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.interval);
        TempDir tmp;
        testsupport::CopyExampleBasin(tmp);
        std::string control = daily;
        // the interval is the second line of the section
        const size_t line = control.find('\n', control.find('\n', control.find(std::string(c.section) + "\n")) + 1);
        ASSERT_EQ(control.compare(line + 1, 4, "1440"), 0);
        control.replace(line + 1, 4, c.interval);
        WriteFile(tmp.file("control.txt"), control);
        auto r = pluvo(tmp, "control.txt");
        EXPECT_EQ(r.exitCode, 63) << r.output;
        EXPECT_NE(r.output.find("the time interval of " + std::string(c.section) + " is " + c.interval +
                                " minutes, " + c.compared + " than the step of the meteorological data, 1440 minutes"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("reached end of simulation"), std::string::npos) << r.output;
    }
}

// The same check where the step comes from the first input's grid list (method 9) or
// regression parameter file (method 2, text and binary form): the daily example with
// its temperature read that way and the snow model at 60 minutes is refused naming
// that file.
TEST(CarelessControlFiles, ModuleIntervalShorterThanTheStepOfAGridListOrRegressionFile) {
    const std::string daily = testsupport::ExampleControlToJanuaryDay(3);
    ASSERT_FALSE(daily.empty());
    const std::string method = "12                              # nearest station moved by a lapse rate\n"
                               "$inpath//temperature_daily.txt  # Seattle and New York, daily mean of max and min\n"
                               "-0.0065                         # lapse rate [K/m], one rate at all heights\n";
    const std::string snow = "[snow_model]\n";
    ASSERT_NE(daily.find(method), std::string::npos);
    std::string list = "prepared temperature grids\n";
    for (const char* column : {"50", "0", "0", "grid"}) list += "YY MM DD HH " + std::string(column) + "\n";
    std::string text = "jr mo dd hh a1 g1 zl a2 g2 zu a3 g3 c0 cx cy\n", binary;
    for (long day = 1; day <= 4; ++day) {
        list += "2012 1 " + std::to_string(day) + " 24 t" + std::to_string(day) + ".asc\n";
        text += "2012 1 " + std::to_string(day) + " 24 5 0 1000 5 0 2000 5 0 0 0 0\n";
        const int64_t date[4] = {2012, 1, day, 24};
        const double p[11] = {5, 0, 1000, 5, 0, 2000, 5, 0, 0, 0, 0};
        binary.append(reinterpret_cast<const char*>(date), sizeof date);
        binary.append(reinterpret_cast<const char*>(p), sizeof p);
    }
    const struct {
        const char* file;
        std::string content, section;
    } cases[] = {
        {"temperature_grids.txt", list, "9\ntemperature_grids.txt\n8.916787e-5 0.0767528404 127 6e-6 0.098\n"},
        {"temperature_bands.txt", text, "2\nnone\ntemperature_bands.txt\n"},
        {"temperature_bands.bin", binary, "2\nnone\ntemperature_bands.bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        testsupport::CopyExampleBasin(tmp);
        WriteFile(tmp.file(c.file), c.content);
        std::string control = daily;
        control.replace(control.find(method), method.size(), c.section);
        const size_t line = control.find('\n', control.find('\n', control.find(snow)) + 1);
        ASSERT_EQ(control.compare(line + 1, 4, "1440"), 0);
        control.replace(line + 1, 4, "60");
        WriteFile(tmp.file("control.txt"), control);
        auto r = pluvo(tmp, "control.txt");
        EXPECT_EQ(r.exitCode, 63) << r.output;
        EXPECT_NE(r.output.find("the time interval of [snow_model] is 60 minutes, shorter than the step of the "
                                "meteorological data, 1440 minutes (the rows of " +
                                std::string(c.file) + ", input temperature, follow each other by 24 h)"),
                  std::string::npos)
            << r.output;
    }
}

// The step of a grid list or regression parameter file is that of its rows, not the gap
// a missing row leaves: without the row of 2 January the daily example stops at that
// gap with error 52, as with a station file, not with error 63 for a step of 48 h; the
// message names the input whose file has the gap (the first input, whose date the
// others are compared with), the file, the line or record and both dates. Rows that
// all follow each other by 48 h do give 63.
TEST(CarelessInputs, AMissingRowOfAGridListOrRegressionFileIsAGap) {
    const std::string daily = testsupport::ExampleControlToJanuaryDay(4);
    ASSERT_FALSE(daily.empty());
    const std::string method = "12                              # nearest station moved by a lapse rate\n"
                               "$inpath//temperature_daily.txt  # Seattle and New York, daily mean of max and min\n"
                               "-0.0065                         # lapse rate [K/m], one rate at all heights\n";
    ASSERT_NE(daily.find(method), std::string::npos);
    // Rows of the given days, and grids for them in the zone grid's geometry.
    auto files = [](const std::vector<long>& days) {
        std::string list = "prepared temperature grids\n", text = "jr mo dd hh a1 g1 zl a2 g2 zu a3 g3 c0 cx cy\n",
                    binary;
        for (const char* column : {"50", "0", "0", "grid"}) list += "YY MM DD HH " + std::string(column) + "\n";
        for (const long day : days) {
            list += "2012 1 " + std::to_string(day) + " 24 t.asc\n";
            text += "2012 1 " + std::to_string(day) + " 24 5 0 1000 5 0 2000 5 0 0 0 0\n";
            const int64_t date[4] = {2012, 1, day, 24};
            const double p[11] = {5, 0, 1000, 5, 0, 2000, 5, 0, 0, 0, 0};
            binary.append(reinterpret_cast<const char*>(date), sizeof date);
            binary.append(reinterpret_cast<const char*>(p), sizeof p);
        }
        return std::vector<std::string>{list, text, binary};
    };
    const struct {
        std::vector<long> days;
        int exitCode;
        std::string message;  // "": the form's gap message
    } runs[] = {
        {{1, 3, 4, 5, 6}, 52, ""},
        {{1, 3, 5, 7}, 63, "give it the interval 2880"},
    };
    const std::string dates = ": the date 3.1.2012 24 h does not follow the date 1.1.2012 24 h of ";
    const struct {
        const char* file;
        int form;
        std::string section, gap;
    } forms[] = {
        {"temperature_grids.txt", 0, "9\ntemperature_grids.txt\n8.916787e-5 0.0767528404 127 6e-6 0.098\n",
         "grid list temperature_grids.txt of temperature, line 7" + dates + "line 6 by the data interval of 24 h"},
        {"temperature_bands.txt", 1, "2\nnone\ntemperature_bands.txt\n",
         "regression parameter file temperature_bands.txt of temperature, line 3" + dates +
             "line 2 by the data interval of 24 h"},
        {"temperature_bands.bin", 2, "2\nnone\ntemperature_bands.bin\n",
         "regression parameter file temperature_bands.bin of temperature, record 2" + dates +
             "record 1 by the data interval of 24 h"},
    };
    for (const auto& run : runs)
        for (const auto& c : forms) {
            SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(run.days.size()) + " rows");
            TempDir tmp;
            testsupport::CopyExampleBasin(tmp);
            const std::vector<std::string> content = files(run.days);
            WriteFile(tmp.file(c.file), content[static_cast<size_t>(c.form)]);
            // A grid of 5 degrees wherever the zone grid has a cell.
            std::istringstream zones(ReadFile(tmp.file("zones.asc")));
            std::string grid, line;
            for (int k = 0; k < 6 && std::getline(zones, line); ++k) grid += line + "\n";
            for (std::string word; zones >> word;) grid += word == "-9999" ? "-9999 " : "5 ";
            WriteFile(tmp.file("t.asc"), grid + "\n");
            std::string control = daily;
            control.replace(control.find(method), method.size(), c.section);
            WriteFile(tmp.file("control.txt"), control);
            auto r = pluvo(tmp, "control.txt");
            EXPECT_EQ(r.exitCode, run.exitCode) << r.output;
            EXPECT_NE(r.output.find(run.message.empty() ? c.gap : run.message), std::string::npos) << r.output;
        }
}

// A row of the first input's regression parameter file (or grid list) dated 0 h of the
// next day where the other inputs' rows give 24 h of the day dates the step so: the
// next input's date differs, error 52. The message names the file and line of the row
// that dated the step and that both dates are one moment written two ways, not only
// the input (precipitation) whose row is right.
TEST(CarelessInputs, ARowDatedHourZeroOfTheNextDayIsNamedWithItsFileAndLine) {
    const std::string daily = testsupport::ExampleControlToJanuaryDay(3);
    ASSERT_FALSE(daily.empty());
    const std::string method = "12                              # nearest station moved by a lapse rate\n"
                               "$inpath//temperature_daily.txt  # Seattle and New York, daily mean of max and min\n"
                               "-0.0065                         # lapse rate [K/m], one rate at all heights\n";
    ASSERT_NE(daily.find(method), std::string::npos);
    std::string text = "jr mo dd hh a1 g1 zl a2 g2 zu a3 g3 c0 cx cy\n", list = "prepared temperature grids\n";
    for (const char* column : {"50", "0", "0", "grid"}) list += "YY MM DD HH " + std::string(column) + "\n";
    for (const char* date : {"2012 1 1 24", "2012 1 3 0", "2012 1 3 24", "2012 1 4 24"}) {
        text += std::string(date) + " 5 0 1000 5 0 2000 5 0 0 0 0\n";
        list += std::string(date) + " t.asc\n";
    }
    const struct {
        const char* file;
        std::string content, section, place;
    } forms[] = {
        {"temperature_bands.txt", text, "2\nnone\ntemperature_bands.txt\n",
         "regression parameter file temperature_bands.txt of temperature, line 3"},
        {"temperature_grids.txt", list, "9\ntemperature_grids.txt\n8.916787e-5 0.0767528404 127 6e-6 0.098\n",
         "grid list temperature_grids.txt of temperature, line 7"},
    };
    for (const auto& c : forms) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        testsupport::CopyExampleBasin(tmp);
        WriteFile(tmp.file(c.file), c.content);
        std::istringstream zones(ReadFile(tmp.file("zones.asc")));
        std::string grid, line;
        for (int k = 0; k < 6 && std::getline(zones, line); ++k) grid += line + "\n";
        for (std::string word; zones >> word;) grid += word == "-9999" ? "-9999 " : "5 ";
        WriteFile(tmp.file("t.asc"), grid + "\n");
        std::string control = daily;
        control.replace(control.find(method), method.size(), c.section);
        WriteFile(tmp.file("control.txt"), control);
        auto r = pluvo(tmp, "control.txt");
        EXPECT_EQ(r.exitCode, 52) << r.output;
        for (const std::string& m :
             {"the step's date comes from the first input, temperature: " + c.place,
              "the two dates are the same moment, written as hour 0 in " + c.place + " and as hour 24 in"})
            EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
    }
}

// One-edit slips in the example basin that left the run as it was with no word: each
// is now named in a WARNING of the whole run, with its line, and the run goes on.
TEST(CarelessControlFiles, SlipsOfKeysBlankLinesAndIdentifiersInTheExampleAreNamed) {
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(2);
    ASSERT_FALSE(control.empty());
    auto edit = [&](const std::string& from, const std::string& to) {
        const size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
    };
    edit("dTmin = 600", "dtmin = 600");
    edit("TargetCap = 3 3 3", "Targetcap = 3 3 3");
    edit("WriteAsciiGrids = 1", "WriteAsciiGrids = yes");
    edit("[standard_grids]\n23\n", "[standard_grids]\n24\n");
    edit("irrigation_codes.asc irrigation_codes 0 writecode = 0",
         "lakes.asc lake_code readcode = 0 ; defaultValue = 1 ; fillcode = 0\n"
         "irrigation_codes.asc irrigation_codes 0 writecode = 0");
    // A last section whose last line has no line end.
    control += "\n[unsatzon_tuning]\nmax_error = 1e-5\n\nmax_iterations = 50";
    WriteFile(dir.file("control.txt"), control);
    const auto r = pluvo(dir, "control.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string says[] = {
        "reservoir SP 1: \"dtmin\" is no key of an SP element and is not read (did you mean dTmin?)",
        ": the line \"Targetcap = 3 3 3\" of [abstraction_rule_reservoir_1] holds none of the keys TargetCap",
        "control file control.txt, line " + std::to_string(lineAfter(control, "[output_interval]\n") + 4) +
            ": the value \"yes\" of WriteAsciiGrids in [output_interval] is no flag (0 or 1)",
        "control file control.txt, line " + std::to_string(lineAfter(control, "lakes.asc")) +
            ": no module reads the grid of standard grid 21, identifier lake_code (did you mean lake_codes?",
        ": the blank line ends [unsatzon_tuning]; this line after it is left unread: line " +
            std::to_string(lineAfter(control, "max_error = 1e-5\n\n")) + " \"max_iterations = 50\"",
    };
    for (const std::string& s : says) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
}
