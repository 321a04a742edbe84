// The example's tools on a user's own folder: the example basin set up under other
// names (the zone grid and the DEM in a folder of their own, another control file name,
// outputs in folders beside it, an observed series in a folder of its own), run from
// another folder, with cells of 60 m in a grid of 50 m (cell sizes given as grids, so
// that every cell weighs 1.44). Every tool the getting-started page offers either
// works on it or stops with a message naming what it needs, never with a Python
// traceback; on damaged files and bad options the tools name the file, line or value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void Replace(std::string& text, const std::string& what, const std::string& by) {
    const size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), by);
}

// The state items named (each a line of the control file) written at the run's end:
// writecode 3 on the first line "0" after each.
void WriteAtRunEnd(std::string& control, std::initializer_list<const char*> items) {
    for (const char* item : items) {
        const size_t at = control.find(item);
        ASSERT_NE(at, std::string::npos) << item;
        control[control.find("\n0", at + 1) + 1] = '3';
    }
}

// The example basin in dir under the user's names and with cells of 60 m; runs of 1 and
// 4 days of January 2012 write into out_start/ and out/ (control files start.ctl and
// mybasin.ctl), with the soil's state at their ends.
void SetUpUserFolder(const testsupport::TempDir& dir) {
    fs::create_directories(dir.path() / "grids");
    fs::create_directories(dir.path() / "gauge");
    for (const auto& f : fs::directory_iterator(std::string(PLUVO_SOURCE_DIR) + "/examples/basin")) {
        const std::string name = f.path().filename().string();
        const fs::path to = name == "zones.asc" ? dir.path() / "grids/subbasins.asc"
                            : name == "dem.asc" ? dir.path() / "grids/terrain.asc"
                                                : dir.path() / name;
        fs::copy_file(f.path(), to);
    }
    fs::remove(dir.path() / "control.txt");
    std::string observed = "YY MM DD HH Q[m3/s]\n";
    for (int d = 1; d <= 31; ++d) observed += "2012 1 " + std::to_string(d) + " 24 " + std::to_string(0.1 + 0.01 * d) + "\n";
    testsupport::WriteFile(dir.file("gauge/discharge.txt"), observed);
    for (int lastDay : {1, 4}) {
        const std::string out = lastDay == 1 ? "out_start" : "out";
        fs::create_directories(dir.path() / out / "grids");  // the derived grids follow the zone grid's path
        std::string control = testsupport::ExampleControlToJanuaryDay(lastDay);
        ASSERT_FALSE(control.empty());
        Replace(control, "$set $outpath = ./", "$set $outpath = " + out + "/");
        Replace(control, "$inpath//zones.asc", "grids/subbasins.asc");
        Replace(control, "$inpath//dem.asc", "grids/terrain.asc");
        Replace(control, "\ndem.asc elevation", "\ngrids/terrain.asc elevation");
        Replace(control, "\nzones.asc zonegrid_soilmodel", "\ngrids/subbasins.asc zonegrid_soilmodel");
        Replace(control, "none              # no observed", "gauge/discharge.txt # observed");
        Replace(control, "0                 # column pairs", "1\n3 1");
        Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
        Replace(control, "[standard_grids]\n23\n",
                "[standard_grids]\n25\ncellx.asc CellSizeX readcode = 0 ; defaultValue = 60 ; fillcode = 0\n"
                "celly.asc CellSizeY readcode = 0 ; defaultValue = 60 ; fillcode = 0\n");
        WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
        const std::string name = lastDay == 1 ? "start.ctl" : "mybasin.ctl";
        testsupport::WriteFile(dir.file(name), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + name +
                                          " -diagfile:" + out + "/diag.xml");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
}

// A copy of a file with one text replaced ("" removes the whole line that holds it).
void Variant(const std::string& from, const std::string& to, const std::string& what, const std::string& by) {
    std::string text = testsupport::ReadFile(from);
    const size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what << " in " << from;
    if (by.empty()) {
        const size_t start = text.rfind('\n', at) + 1;
        text.erase(start, text.find('\n', at) + 1 - start);
    } else {
        text.replace(at, what.size(), by);
    }
    testsupport::WriteFile(to, text);
}

struct toolcase {
    std::string args;      // tool and arguments; {dir} stands for the user's folder
    std::string expected;  // a text of its output
    bool works;            // exit code 0, or a message naming what it needs
};

}  // namespace

TEST(ExampleTools, WorkOnAUsersFolderOrSayWhatTheyNeed) {
    testsupport::TempDir dir, elsewhere;
    SetUpUserFolder(dir);
    if (HasFatalFailure()) return;
    // The outputs of both runs alone (with the derived grids beside the zone grid's
    // name), without the control file or its lock file.
    for (const char* out : {"out_start", "out"}) {
        fs::create_directories(elsewhere.path() / out);
        for (const auto& f : fs::directory_iterator(dir.path() / out))
            if (f.is_directory())
                fs::copy(f.path(), elsewhere.path() / out / f.path().filename(), fs::copy_options::recursive);
            else if (f.is_regular_file() && f.path().filename() != "pluvo.lock")
                fs::copy_file(f.path(), elsewhere.path() / out / f.path().filename());
    }
    const std::string d = dir.path().string(), e = elsewhere.path().string();
    const toolcase cases[] = {
        {"snow_balance.py {dir}/out", "snow cover water balance", true},
        // Surface routing is on: the sub-basins' remainders hold water that crossed their borders.
        {"soil_balance.py {dir}/out_start {dir}/out",
         "the sub-basins' remainders hold the water that crossed their borders: surface routing follows the terrain",
         true},
        // The runs write no grid of the water standing on the surface: the tool names the
        // term it cannot form and what to write to form it (before, it took it as 0).
        {"soil_balance.py {dir}/out_start {dir}/out",
         "change of water on the surface   not formed: " + d + "/out_start and " + d + "/out hold no grid of the "
         "water standing on the surface at the run's end; give the standard grid SurfStorSiltingUp writecode 3",
         true},
        {"soil_balance.py {else}/out_start {else}/out",
         "the control file of the run in " + e + "/out_start is needed", false},
        {"soil_balance.py {else}/out_start {else}/out --control {dir}/mybasin.ctl", "remainder (flow-time zones)", true},
        // Surface routing is on: the criteria, and no balance of stores the tool does not count.
        {"gauge_criteria.py {dir}/out {dir}/mybasin.ctl {dir}/out_start",
         "water balance: with surface routing on ([SurfaceRoutingModel])", true},
        {"routing_storage.py {dir}/out/storage.txt_0 {dir}/mybasin.ctl", "grids/subbasins.asc", true},
        {"routing_balance.py {dir}/out", "(Qstat.txt), in mm over the basin (17.6004 km2)", true},
        {"stat_file.py {dir}/out/qg.stat", "tot_average", true},
        // The outputs in out/, the control file beside the folder.
        {"surface_routing_balance.py {dir}/out", "the balance of surface routing closes", true},
        {"surface_routing_balance.py {else}/out", "the control file of the run in " + e + "/out is needed", false},
        {"surface_routing_balance.py {else}/out --control {dir}/mybasin.ctl", "the balance of surface routing closes",
         true},
        {"irrigation_summary.py {dir}/out", "irrigation from the river", true},
        {"groundwater_summary.py {dir}/out", "groundwater flow is off ([groundwater_flow])", false},
        {"tracer_balance.py {dir}/out", "holds no tracer statistics tr_con<module>.sta*", false},
        {"glacier_summary.py {dir}/out", "glacier_melt_ice.stat not found", false},
        {"soil_temperature_wave.py {dir}/out", "heat transport is off", false},
        {"summarize_daily.py {dir}/out", "lacks dem.$ex", false},
        {"routing_summary.py {dir}/out", "the tool reads the example's daily run", false},
        {"make_river_grids.py {dir}", d + "/dem.asc not found", false},
        {"make_aquifers.py {dir}", d + "/dem.asc not found", false},
        {"make_irrigation_codes.py {dir}", d + "/zones.asc not found", false},
        {"make_terrain.py {dir}/volcano.json {dir}", d + "/volcano.json not found", false},
        {"make_stations.py {dir} {dir}", d + "/seattle-weather.csv not found", false},
    };
    // Damaged files and bad options.
    const std::string storage = d + "/out/storage.txt_0";
    Variant(storage, d + "/out/nan.txt_0", "  (wqtab[local tributary 1].Qaus", " nan  (wqtab[local tributary 1].Qaus");
    Variant(storage, d + "/out/noqvzuq.txt_0", "(wqtab[local tributary 1].qvzuq", "");
    Variant(storage, d + "/out/noqaus.txt_0", "(wqtab[local tributary 1].Qaus", "");
    Variant(storage, d + "/out/count.txt_0", "\n0 (number of reservoirs)", "\n0.5 (number of reservoirs)");
    Variant(storage, d + "/out/nochain.txt_0", "\n0 1 (tracer/flow index", "\n1 1 (tracer/flow index");
    Variant(d + "/out/qg.stat", d + "/out/bad.stat", "\n2012\t 1\t 2\t24\t", "\n2012\t 1\t 2\t24\tnan\t");
    testsupport::WriteFile(d + "/grids/rca.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 50\n"
                                                 "nodata_value -9999\n1 1\n1 1\n");
    Variant(d + "/mybasin.ctl", d + "/rca.ctl", "[standard_grids]\n25\n", "[standard_grids]\n26\ngrids/rca.asc RelCellArea\n");
    Variant(d + "/mybasin.ctl", d + "/pairs.ctl", "\n1\n3 1", "\n-1\n3 1");
    fs::create_directory(d + "/out/folder.txt_0");
    // A run's outputs whose evapotranspiration statistics end inside a row, a tracer
    // statistic cut the same way, and a control file that names the soil's water by a
    // path into the output folder of the run over the period (both ends read it).
    fs::copy(d + "/out", d + "/cut", fs::copy_options::recursive);
    fs::remove(d + "/cut/pluvo.lock");
    const std::string etr = testsupport::ReadFile(d + "/out/etr.stat");
    testsupport::WriteFile(d + "/cut/etr.stat", etr.substr(0, etr.size() - 12));
    fs::create_directory(d + "/tracercut");
    const std::string qg = testsupport::ReadFile(d + "/out/qg.stat");
    testsupport::WriteFile(d + "/tracercut/tr_conunsat.stat", qg.substr(0, qg.size() - 12));
    Variant(d + "/mybasin.ctl", d + "/onefile.ctl", "\ntheta.stk", "\n" + d + "/out/theta.stk");
    // The snow model's statistics with a row cut short, and with a binary file in place of one.
    for (const char* folder : {"/snowcut", "/snowbinary"}) {
        fs::copy(d + "/out", d + folder, fs::copy_options::recursive);
        fs::remove(d + folder + "/pluvo.lock");
    }
    const std::string snowStorage = testsupport::ReadFile(d + "/out/snow_storage.stat");
    testsupport::WriteFile(d + "/snowcut/snow_storage.stat", snowStorage.substr(0, snowStorage.size() - 12));
    testsupport::WriteFile(d + "/snowbinary/p_rain.stat", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16));
    if (HasFatalFailure()) return;
    const std::string rs = "routing_storage.py {dir}/out/";
    const toolcase damaged[] = {
        {rs + "nan.txt_0 {dir}/mybasin.ctl", d + "/out/nan.txt_0, line 5: a value is not a finite number", false},
        {rs + "noqvzuq.txt_0 {dir}/mybasin.ctl", d + "/out/noqvzuq.txt_0, line 5: the sub-channel has no line of its flood share", false},
        {rs + "noqaus.txt_0 {dir}/mybasin.ctl", d + "/out/noqaus.txt_0, line 5: a flood share (qvzuq) without", false},
        {rs + "count.txt_0 {dir}/mybasin.ctl", d + "/out/count.txt_0, line 7: the number of reservoirs 0.5 is not a count", false},
        {rs + "nochain.txt_0 {dir}/mybasin.ctl", d + "/out/nochain.txt_0, line 5: the sub-channels have no flow chain", false},
        {rs + "storage.txt_0 {dir}", d + " is not a file: the control file", false},
        {rs + "storage.txt_0 {dir}/rca.ctl", d + "/grids/rca.asc: 2 rows and 2 columns", false},
        {"stat_file.py {dir}/out/bad.stat", d + "/out/bad.stat, line 5: a value is not a finite number", false},
        {"gauge_criteria.py {dir}/out {dir}/mybasin.ctl --gauge-area nan", "--gauge-area takes a number above 0", false},
        {"gauge_criteria.py {dir}/out {dir}/mybasin.ctl --long-term-ratio -1", "--long-term-ratio takes a number above 0",
         false},
        {rs + "storage.txt_0 {dir}/pairs.ctl", "the number of column pairs is not a whole number of 0 or more", false},
        {rs + "folder.txt_0 {dir}/mybasin.ctl", d + "/out/folder.txt_0 is not a file: the storage content file", false},
        {rs + "qg.stat {dir}/mybasin.ctl", d + "/out/qg.stat: no block [routing_model]", false},
        {rs + "storage.txt_0 {dir}/out/qg.stat", d + "/out/qg.stat: no section [routing_model]", false},
        // Split runs given as the balance tools are misused.
        {"soil_balance.py {dir}/out {dir}/out_start", "lies after the last step of " + d + "/out (2012-01-04 24h): "
         "the period has no days", false},
        {"soil_balance.py {dir}/out {dir}/./out", "are one folder", false},
        {"soil_balance.py {dir}/out_start {dir}/out --control {dir}/onefile.ctl",
         "the state file " + d + "/out/theta.stk stands for both ends of the period", false},
        {"soil_balance.py {dir}/out_start {dir}/cut --control {dir}/mybasin.ctl",
         d + "/cut/etr.stat, line 7: the row holds", false},
        {"tracer_balance.py {dir}/tracercut", d + "/tracercut/tr_conunsat.stat, line 7: the row holds", false},
        {"snow_balance.py {dir}/snowcut", d + "/snowcut/snow_storage.stat, line 7: the row holds", false},
        {"snow_balance.py {dir}/snowbinary", d + "/snowbinary/p_rain.stat: no statistics file", false},
        // The control file named as the tool's messages say (before, the option was refused).
        {"tracer_balance.py {dir}/tracercut --control {dir}/mybasin.ctl",
         d + "/tracercut/tr_conunsat.stat, line 7: the row holds", false},
    };
    std::vector<toolcase> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(damaged), std::end(damaged));
    for (const toolcase& c : all) {
        std::string args = c.args;
        for (size_t at; (at = args.find("{dir}")) != std::string::npos;) args.replace(at, 5, d);
        for (size_t at; (at = args.find("{else}")) != std::string::npos;) args.replace(at, 6, e);
        // Run from a third folder: nothing may depend on where the tool is started.
        const auto r = testsupport::Run("cd " + elsewhere.path().string() + " && " + testsupport::Python() + " " +
                                        PLUVO_SOURCE_DIR + "/examples/tools/" + args);
        EXPECT_EQ(r.exitCode == 0, c.works) << args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << args << "\n" << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << args << "\n" << r.output;
    }
}

// Called without arguments, every tool prints its usage (its name and what it takes)
// and exits with 1; none starts on a default folder or ends in a traceback. The modules
// the tools share say that they are none.
TEST(ExampleTools, WithoutArgumentsPrintTheirUsage) {
    testsupport::TempDir empty;
    const char* tools[] = {"gauge_criteria",        "glacier_summary",        "groundwater_summary",
                           "irrigation_summary",    "make_aquifers",          "make_glacier_control",
                           "make_groundwater_control", "make_hourly_control",  "make_irrigation_codes",
                           "make_maine",            "make_observed",          "make_river_grids",
                           "make_stations",         "make_terrain",           "make_tracer_control",
                           "routing_balance",       "routing_storage",        "routing_summary",
                           "snow_balance",          "soil_balance",           "soil_temperature_wave",
                           "stat_file",             "summarize_daily",        "surface_routing_balance",
                           "tracer_balance",        "make_restart_controls",  "run_files",
                           "state_stores",          "ascii_grid"};
    for (const char* tool : tools) {
        const auto r = testsupport::Run("cd " + empty.path().string() + " && " + testsupport::Python() + " " +
                                        PLUVO_SOURCE_DIR + "/examples/tools/" + tool + ".py");
        EXPECT_EQ(r.exitCode, 1) << tool << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string(tool) + ".py "), std::string::npos) << tool << "\n" << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << tool << "\n" << r.output;
    }
}

// The balance of the example's groundwater variant over 2 to 4 January 2012, from the
// state at the end of a run of 1 January: with the soil's linear storages slow (240 h)
// and no ponding, the rain of the 4th fills the sub-basins' storages of direct runoff
// and interflow, and groundwater flow moves water through the aquifers. soil_balance.py
// counts both, and the basin's balance closes to the files' rounding.
TEST(ExampleTools, SoilBalanceCountsTheRunoffStoragesAndTheAquifers) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                       "make_groundwater_control.py control.txt groundwater.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string variant = testsupport::ReadFile(dir.file("groundwater.txt"));
    for (int lastDay : {1, 4}) {
        const std::string out = lastDay == 1 ? "gw_start" : "gw";
        std::string control = variant;
        Replace(control, "31      # end day\n12      # end month\n2012    # end year",
                std::to_string(lastDay) + "\n1\n2012");
        Replace(control, "$set $outpath = ./groundwater/", "$set $outpath = ./" + out + "/");
        Replace(control, "[SurfaceRoutingModel]\n1", "[SurfaceRoutingModel]\n0");
        Replace(control, "\n2           # ini_gw_level", "\n9           # ini_gw_level");
        Replace(control, "\n24 24 24      # kelsqd", "\n240 240 240   # kelsqd");
        Replace(control, "max_ponding_storage readcode = 0 ; defaultValue = 0.01",
                "max_ponding_storage readcode = 0 ; defaultValue = 0");
        Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
        WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const auto balance = testsupport::Run(tools + "soil_balance.py " + dir.file("gw_start") + " " + dir.file("gw"));
    ASSERT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_NE(balance.output.find("over 3 days"), std::string::npos) << balance.output;
    EXPECT_NE(balance.output.find("groundwater from outside"), std::string::npos) << balance.output;
    EXPECT_NE(balance.output.find("change of the aquifers"), std::string::npos) << balance.output;
    std::vector<std::string> m;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "change of the runoff storages +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_GT(std::stod(m[1]), 1.0) << balance.output;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
}

// The groundwater variant with the river infiltrating into the soil (line 4 of
// [unsatzon_model] at 2, a shallow river bed of 0.05 m, river_links on the stream
// cells, a leaky bed), split at 4 January 2012 and run to the 12th, surface routing,
// the reservoir and the abstraction off: the soil takes about 0.3 mm from the river.
// soil_balance.py counts it as an input and closes; routing_balance.py counts it as the
// soil's take, so that its difference is the change of the channels' water. Before,
// the soil's remainder was minus the river's loss and the routing's difference held it.
TEST(ExampleTools, BalancesCountTheRiversWaterTheSoilTakes) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                       "make_groundwater_control.py control.txt groundwater.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // river_links: the sub-basin's code on the stream cells (those with a river width).
    testsupport::WriteFile(dir.file("links.py"),
                           "def grid(n):\n"
                           "    lines = open(n).read().split('\\n')\n"
                           "    return lines[:6], [l.split() for l in lines[6:] if l.strip()]\n"
                           "head, zones = grid('zones.asc')\n"
                           "wide, width = grid('river_width.asc')\n"
                           "nodata, none = head[5].split()[1], wide[5].split()[1]\n"
                           "rows = [' '.join(z if w != none and z != nodata else nodata for z, w in zip(rz, rw))\n"
                           "        for rz, rw in zip(zones, width)]\n"
                           "open('river_links.asc', 'w').write('\\n'.join(head + rows) + '\\n')\n");
    const auto links = testsupport::Run("cd " + dir.path().string() + " && " + testsupport::Python() + " links.py");
    ASSERT_EQ(links.exitCode, 0) << links.output;
    const std::string variant = testsupport::ReadFile(dir.file("groundwater.txt"));
    struct routed {
        double difference = NAN, soil = 0, held = NAN;
    };
    std::map<int, routed> routing;
    for (int lastDay : {4, 12}) {
        const std::string out = lastDay == 4 ? "gw_start" : "gw";
        std::string control = variant;
        Replace(control, "31      # end day\n12      # end month\n2012    # end year",
                std::to_string(lastDay) + "\n1\n2012");
        Replace(control, "$set $outpath = ./groundwater/", "$set $outpath = ./" + out + "/");
        Replace(control, "[SurfaceRoutingModel]\n1", "[SurfaceRoutingModel]\n0");
        Replace(control, "\n0           # surface water interaction: off", "\n2           # river infiltration");
        Replace(control, "\n2           # ini_gw_level", "\n9           # ini_gw_level");
        Replace(control, "[standard_grids]\n23\n",
                "[standard_grids]\n25\nriver_links.asc river_links 0 writecode = 0\n"
                "kolmation.asc kolmation readcode = 0 ; defaultValue = 1e-3 ; fillcode = 0\n");
        Replace(control, "river_depth.asc river_depth 0 writecode = 0",
                "river_depth.asc river_depth readcode = 0 ; defaultValue = 0.05 ; fillcode = 0");
        for (const char* element : {"\nAL 1 = extern", "\nSP 1 file"}) {
            const size_t e = control.find(element);
            ASSERT_NE(e, std::string::npos) << element;
            control.erase(e + 1, control.find('\n', e + 1) - e);
        }
        Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
        WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto r = testsupport::Run(tools + "routing_balance.py " + dir.file(out) + " " + dir.file(out + ".txt"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::vector<std::string> m;
        routed& x = routing[lastDay];
        if (testsupport::RegexSearch(r.output, "\n +all +([-0-9.]+) +([-0-9.]+) +([-0-9.]+) +([-0-9.]+)\n", &m)) {
            x.soil = std::stod(m[3]);
            x.difference = std::stod(m[4]);
        } else if (testsupport::RegexSearch(r.output, "\n +all +([-0-9.]+) +([-0-9.]+) +([-0-9.]+)\n", &m)) {
            x.difference = std::stod(m[3]);
        }
        if (testsupport::RegexSearch(r.output, "at the end \\(storage file\\): ([-0-9.e]+) mm", &m))
            x.held = std::stod(m[1]);
        EXPECT_FALSE(std::isnan(x.difference) || std::isnan(x.held)) << r.output;
        if (lastDay == 12) {
            EXPECT_NE(r.output.find("to the soil"), std::string::npos) << r.output;
        }
    }
    // The routing: what the channels took in, less the outlet and the soil's take, is
    // still in them.
    EXPECT_GT(routing[12].soil, 0.1);
    EXPECT_NEAR(routing[12].difference - routing[4].difference, routing[12].held - routing[4].held, 3e-4)
        << "to the soil " << routing[12].soil;
    // The soil: the river's water is an input, and the balance closes.
    const auto balance = testsupport::Run(tools + "soil_balance.py " + dir.file("gw_start") + " " + dir.file("gw"));
    ASSERT_EQ(balance.exitCode, 0) << balance.output;
    std::vector<std::string> m;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "river infiltration into soil +R +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_NEAR(std::stod(m[1]), routing[12].soil, 0.01) << balance.output;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
}

// Precipitation made by a block of regional superposition (the example's input renamed
// precipitation_idw, mixed with weight 1 into the grid "precipitation", whose output
// table is precipitation.stat): soil_balance.py finds its statistics in the block and
// the balance of 2 to 4 January 2012 closes. Before, it said the run wrote none.
TEST(ExampleTools, SoilBalanceFindsPrecipitationOfRegionalSuperposition) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    for (int lastDay : {1, 4}) {
        const std::string out = lastDay == 1 ? "sp_start" : "sp";
        std::string control = testsupport::ExampleControlToJanuaryDay(lastDay);
        ASSERT_FALSE(control.empty());
        Replace(control, "$set $outpath = ./", "$set $outpath = ./" + out + "/");
        Replace(control, "[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\ntemperature\nprecipitation_idw\n");
        Replace(control, "[precipitation]\n", "[precipitation_idw]\n");
        Replace(control, "precipitation.asc               # result grid", "precipitation_idw.asc  # result grid");
        Replace(control, "precipitation.stat 5001 ", "precipitation_idw.stat 5001 ");
        Replace(control, "[RegionalSuperposition]\n0\n$time\n",
                "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 1;\nprecipitation {\n"
                "  entityinputgrid = precipitation_idw; regions = 1; weights = 1;\n"
                "  outputgrid = precipitation.asc; writecode = 0; outputtable = precipitation.stat; statcode = 5001;\n"
                "}\n");
        Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
        WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    ASSERT_TRUE(fs::exists(dir.file("sp/precipitation.stat")));
    const auto balance = testsupport::Run(tools + "soil_balance.py " + dir.file("sp_start") + " " + dir.file("sp"));
    ASSERT_EQ(balance.exitCode, 0) << balance.output;
    std::vector<std::string> m;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "precipitation +P +(-?[0-9.]+)", &m)) << balance.output;
    EXPECT_GT(std::stod(m[1]), 10.0) << balance.output;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
}

// The hourly variant writes its statistics and state files as "*_hourly.*": the
// balance tool takes every name from the run's control file. Hours of 1 and 2 July 2010
// (with the precipitation statistics written, which the variant leaves off); the
// balance of the second day closes.
TEST(ExampleTools, SoilBalanceFindsTheHourlyVariantsFiles) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    for (int days : {1, 2}) {
        const std::string out = "hourly" + std::to_string(days);
        const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                           "make_hourly_control.py control.txt " + out + ".txt 7 1 " +
                                           std::to_string(days));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::string control = testsupport::ReadFile(dir.file(out + ".txt"));
        Replace(control, "$set $outpath = ./", "$set $outpath = ./" + out + "/");
        Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
        Replace(control, "precipitation_hourly.stat 0", "precipitation_hourly.stat 5001");
        WriteAtRunEnd(control, {"\ntheta_hourly.stk", "\nhgeo_hourly.stk", "\npond_hourly.asc"});
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    ASSERT_FALSE(fs::exists(dir.file("hourly2/theta.stk")));
    const auto balance =
        testsupport::Run(tools + "soil_balance.py " + dir.file("hourly1") + " " + dir.file("hourly2"));
    ASSERT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_NE(balance.output.find("over 24 steps of 1 h"), std::string::npos) << balance.output;
    std::vector<std::string> m;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "evapotranspiration +ET +(-?[0-9.]+)", &m)) << balance.output;
    EXPECT_GT(std::stod(m[1]), 0.5) << balance.output;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
}

namespace {

// The lines a snow method with wind deposition adds to [snow_model] (after its start
// switch), and the grid of the deposition index in [standard_grids].
const std::string kDepositionBlock =
    "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\ninput_mass.asc\n0\ninput_mass.stat 0\n"
    "mobile_mass.asc\n0\nmobile_mass.stat 0\ndeposition.asc\n0\ndeposition.stat 0\n55\n1\n30\n0.01\n1\n1\n1\n";
const std::string kDepositionGrid =
    "deposition_index.asc deposition_index readcode = 0 ; defaultValue = 0.5 ; fillcode = 0\n";

// glacier_half.asc: the glacier variant's grid of glacier shares with every second glacier
// cell half glacierised.
void WriteHalfGlacierGrid(const testsupport::TempDir& dir) {
    std::istringstream in(testsupport::ReadFile(dir.file("glacier_cells.asc")));
    std::string text, line;
    for (int n = 0, k = 0; std::getline(in, line); ++n) {
        if (n >= 6) {
            std::istringstream words(line);
            std::string row;
            for (std::string v; words >> v;) row += (v == "1" && k++ % 2 ? "0.5" : v) + " ";
            line = row;
        }
        text += line + "\n";
    }
    testsupport::WriteFile(dir.file("glacier_half.asc"), text);
}

}  // namespace

// Snow method 10 deposits snow by wind: a cell's snow is multiplied by 1 + its
// "deposition_index" (0.5 everywhere here), which adds water to the basin. Over 15 to
// 20 January 2012, when snow falls at both stations, soil_balance.py counts it as the
// snow's input (p_snow + p_rain) less what interception passed on, and the balance
// closes (surface routing and silting-up off).
TEST(ExampleTools, SoilBalanceCountsWindDeposition) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    for (int lastDay : {14, 20}) {
        const std::string out = "wind" + std::to_string(lastDay);
        std::string control = testsupport::ExampleControlToJanuaryDay(lastDay);
        ASSERT_FALSE(control.empty());
        Replace(control, "$set $outpath = ./", "$set $outpath = ./" + out + "/");
        Replace(control, "24      # start hour: daily rows are stamped with hour 24, the end of the day\n1 ",
                "24\n14 ");
        Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
        Replace(control, "[SurfaceRoutingModel]\n1", "[SurfaceRoutingModel]\n0");
        Replace(control, "[SiltingUpModel]\n1", "[SiltingUpModel]\n0");
        Replace(control, "1       # method: degree-day", "10      # method: degree-day with wind deposition");
        Replace(control, "0                         # start without snow\n",
                "0                         # start without snow\n" + kDepositionBlock);
        Replace(control, "[standard_grids]\n23\n", "[standard_grids]\n24\n" + kDepositionGrid);
        WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const auto balance = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                          "/examples/tools/soil_balance.py " + dir.file("wind14") + " " +
                                          dir.file("wind20"));
    ASSERT_EQ(balance.exitCode, 0) << balance.output;
    std::vector<std::string> m;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "wind deposition +W +(-?[0-9.]+)", &m)) << balance.output;
    EXPECT_GT(std::stod(m[1]), 5.0) << balance.output;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
    // A method that is no whole number, as the program would refuse it, is named with the
    // control file's line and text, neither read in part nor a Python traceback.
    const std::string written = testsupport::ReadFile(dir.file("wind20.txt"));
    const struct {
        std::string what, by, message;  // message: after the file and its line
    } slips[] = {
        {"11                  # method: before snow", "11.5  # method",
         ": [interception_model]: the interception method is '11.5', not a whole number"},
        {"10      # method: degree-day with wind deposition", "10x # method",
         ": [snow_model]: the snow method is '10x', not a whole number"},
    };
    for (const auto& slip : slips) {
        SCOPED_TRACE(slip.by);
        const size_t at = written.find(slip.what);
        ASSERT_NE(at, std::string::npos) << slip.what;
        const std::string line =
            std::to_string(1 + std::count(written.begin(), written.begin() + static_cast<long>(at), '\n'));
        Variant(dir.file("wind20.txt"), dir.file("wind20.txt"), slip.what, slip.by);
        const auto bad = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                          "/examples/tools/soil_balance.py " + dir.file("wind14") + " " +
                                          dir.file("wind20"));
        EXPECT_EQ(bad.exitCode, 1) << bad.output;
        EXPECT_NE(bad.output.find("wind20.txt, line " + line + slip.message), std::string::npos) << bad.output;
        EXPECT_EQ(bad.output.find("Traceback"), std::string::npos) << bad.output;
        testsupport::WriteFile(dir.file("wind20.txt"), written);
    }
}

namespace {

// The value columns of the lines of a statistics file, in line order.
std::vector<std::vector<double>> StatRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(testsupport::ReadFile(path));
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 3 || line.empty()) continue;
        std::istringstream words(line);
        std::vector<double> values;
        double v;
        for (int k = 0; k < 4; ++k) words >> v;  // the date
        while (words >> v) values.push_back(v);
        rows.push_back(values);
    }
    return rows;
}

}  // namespace

// The glacier variant with its mass balance evaluated on 5 January 2012: the glaciers
// of sub-basins 1 and 2 grow a little, and where a cell's ice-free share shrinks, its
// soil column's water leaves the soil's stores. sb_2_immo.stat holds that water on the
// next day: it equals the change of sb_2.stat against the same run without the
// evaluation (the runs agree until then), and is 0 on every other day and sub-basin.
TEST(ExampleTools, GlacierChangeMovesSoilWaterIntoItsStatistics) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + testsupport::Python() + " " +
                                       PLUVO_SOURCE_DIR + "/examples/tools/make_glacier_control.py control.txt "
                                       "glacier.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const char* evaluation : {"5 1", "30 9"}) {
        const std::string out = std::string("glacier_") + evaluation[0];
        std::string control = testsupport::ReadFile(dir.file("glacier.txt"));
        Replace(control, "31      # end day\n12      # end month\n2015    # end year", "6\n1\n2012");
        Replace(control, "$set $outpath = ./glacier/", "$set $outpath = ./" + out + "/");
        Replace(control, "30 9            # evaluation", std::string(evaluation) + "     # evaluation");
        if (HasFatalFailure()) return;
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    const auto immo = StatRows(dir.file("glacier_5/sb_2_immo.stat"));
    const auto changed = StatRows(dir.file("glacier_5/sb_2.stat")), kept = StatRows(dir.file("glacier_3/sb_2.stat"));
    ASSERT_EQ(immo.size(), 6u);
    ASSERT_EQ(changed.size(), 6u);
    ASSERT_EQ(kept.size(), 6u);
    for (size_t day = 0; day < 6; ++day)
        for (size_t zone = 0; zone < 3; ++zone) {
            const std::string where = "day " + std::to_string(day + 1) + ", sub-basin " + std::to_string(zone + 1);
            if (day < 5 || zone == 2) {
                EXPECT_EQ(immo[day][zone], 0) << where;
                continue;
            }
            const double moved = changed[day][zone] - kept[day][zone];
            EXPECT_LT(immo[day][zone], -0.01) << where;
            EXPECT_NEAR(immo[day][zone], moved, 0.05 * std::abs(moved) + 5e-5) << where;
        }
}

namespace {

// The glacier variant from the first of a month to a day of it (or of endMonth): its end
// state (the soil, the snow of the ice-free shares, the glaciers' cells, snow and firn)
// written exactly; evaluation replaces the evaluation day and month of the glaciers, and
// cells the grid of glacier shares.
void RunGlacierVariant(const testsupport::TempDir& dir, const std::string& out, int month, int lastDay,
                       int endMonth = 0, const std::string& evaluation = "", const std::string& cells = "") {
    std::string control = testsupport::ReadFile(dir.file("glacier.txt"));
    if (!cells.empty()) Replace(control, "glacier_cells.asc GlacierizedCells", cells + " GlacierizedCells");
    Replace(control, "24      # start hour: daily rows are stamped with hour 24, the end of the day\n1       # start "
                     "day\n1       # start month",
            "24\n1\n" + std::to_string(month));
    Replace(control, "31      # end day\n12      # end month\n2015    # end year",
            std::to_string(lastDay) + "\n" + std::to_string(endMonth ? endMonth : month) + "\n2012");
    if (!evaluation.empty()) Replace(control, "30 9            # evaluation", evaluation + "   # evaluation");
    Replace(control, "$set $outpath = ./glacier/", "$set $outpath = ./" + out + "/");
    Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
    Replace(control, "GlacierizedCells 0 writecode = 6", "GlacierizedCells 0 writecode = 3");
    Replace(control, "snow_storage_total.asc    # total storage\n6", "snow_storage_total.asc\n3");
    WriteAtRunEnd(control,
                  {"\ntheta.stk", "\nhgeo.stk", "\npond.asc", "\nfirn.stack\n", "\nsnow_on_glacier_total.asc\n"});
    fs::create_directories(dir.path() / out);
    testsupport::WriteFile(dir.file(out + ".txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace

// The glaciers hold water of their own: a cell's glacierised share its snow and firn, the
// ice-free share the soil and the snow of the snow grids (a cell wholly under ice holds
// none of the latter), and every glacierised sub-basin three linear storages of glacier
// runoff; the melt of their ice enters from outside. soil_balance.py counts them, and
// the balance of the glacier variant closes in every sub-basin: 3 to 9 August 2012, when
// the glaciers' firn and ice melt into the runoff storages (2.5 mm open per glacierised
// sub-basin without them), and 3 to 9 May, when snow falls on both shares (0.3 mm).
// Across a yearly update as well: 30 September to 2 October, when the glaciers of a month
// shrink (the snow and runoff storages of the changed shares made 0.03-0.04 mm), and 5
// to 6 January with the evaluation moved to 5 January, when the deepest firn layer turns
// into ice (0.69 and 0.48 mm open without counting it). From the end of 30 September,
// right after the update, into October: the start state weighs the soil by the new
// shares and sb_2_immo.stat counts the freed water on 1 October (counted twice before,
// 1.05 and 0.94 mm). With half of the glacier cells half glacierised in June, where
// interception before snow meets the glacierised share: the precipitation falls on the
// ice unintercepted (the canopy's catch on the glacierised share was lost before).
TEST(ExampleTools, SoilBalanceCountsTheGlaciersStores) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                       "make_glacier_control.py control.txt glacier.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WriteHalfGlacierGrid(dir);
    struct window {
        int month, startDay, lastDay, endMonth;
        const char* evaluation;
        bool update;
        const char* cells;
    };
    for (const window& w : {window{8, 3, 9, 8, "", false, ""}, window{5, 3, 9, 5, "", false, ""},
                            window{9, 29, 2, 10, "", true, ""}, window{1, 4, 6, 1, "5 1", true, ""},
                            window{9, 30, 8, 10, "", false, ""}, window{6, 3, 9, 6, "", false, "glacier_half.asc"}}) {
        const std::string half = *w.cells ? "h" : "";
        const std::string start = half + "g" + std::to_string(w.month) + "_" + std::to_string(w.startDay),
                          end = half + "g" + std::to_string(w.endMonth) + "_" + std::to_string(w.lastDay);
        RunGlacierVariant(dir, start, w.month, w.startDay, w.month, w.evaluation, w.cells);
        RunGlacierVariant(dir, end, w.month, w.lastDay, w.endMonth, w.evaluation, w.cells);
        if (HasFatalFailure()) return;
        const auto balance = testsupport::Run(tools + "soil_balance.py " + dir.file(start) + " " + dir.file(end));
        ASSERT_EQ(balance.exitCode, 0) << balance.output;
        std::vector<std::string> m;
        ASSERT_TRUE(testsupport::RegexSearch(balance.output, "melt of the glaciers' ice +(-?[0-9.]+)", &m))
            << balance.output;
        if (w.month == 8) {
            EXPECT_GT(std::stod(m[1]), 1.0) << balance.output;
        }
        EXPECT_EQ(balance.output.find("firn turned into ice") != std::string::npos, w.update) << balance.output;
        if (std::string(w.evaluation) == "5 1") {
            ASSERT_TRUE(testsupport::RegexSearch(balance.output, "firn turned into ice +(-?[0-9.]+)", &m))
                << balance.output;
            EXPECT_GT(std::stod(m[1]), 0.3) << balance.output;
        }
        ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
            << balance.output;
        EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
        // Each sub-basin's line ends with its remainder.
        std::istringstream lines(balance.output);
        int subbasins = 0;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> row;
            if (!testsupport::RegexSearch(line, "^ +[123] +.* (-?[0-9]+\\.[0-9]+)$", &row)) continue;
            ++subbasins;
            EXPECT_LT(std::abs(std::stod(row[1])), 0.01) << line << "\n" << balance.output;
        }
        EXPECT_EQ(subbasins, 3) << balance.output;
    }
}

// Wind deposition counts each input once, for every order of interception and snow and
// with glaciers: soil_balance.py takes the water added as what the snow model split into
// snow and rain less its water input counted the same way, and the balance of runs that
// conserve water closes (flow-time zones and rounding, under 0.01 mm). A table of snow
// method x interception order x irrigation x glaciers over 10 days of June 2012 (river
// and groundwater irrigation from 1 May; the glacier variant's raised terrain) and a week
// of snow in January. Before, with interception after snow the irrigation counted twice,
// once as irrigation and once in W (interception after snow, June: +9 mm), and with
// glaciers and interception before snow the fully glacierised cells' precipitation
// counted as deposition, the throughfall statistics leaving them out.
TEST(ExampleTools, SoilBalanceCountsWindDepositionOnce) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                       "make_glacier_control.py control.txt glacier.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WriteHalfGlacierGrid(dir);
    struct depositioncase {
        int snowMethod;
        bool interceptionFirst, glaciers;
        int month, startDay, lastDay;
        bool halfGlacierised = false;  // every second glacier cell half glacierised, grid sums written
    };
    // The last case, July: on half glacierised cells the canopy catches and evaporates over
    // the ice-free share and the statistics cannot form W there (-0.03 mm of the basin was
    // left open); the run's sums of the rain, snow and throughfall grids form it cell by cell.
    const depositioncase cases[] = {
        {10, false, false, 6, 1, 10}, {10, true, false, 6, 1, 10}, {10, true, true, 6, 1, 10},
        {10, false, true, 6, 1, 10},  {1, true, true, 6, 1, 10},   {10, false, false, 1, 14, 20},
        {10, true, true, 7, 1, 31, true},
    };
    int n = 0;
    for (const depositioncase& k : cases) {
        const std::string name = "dep" + std::to_string(++n);
        SCOPED_TRACE(name + ": snow method " + std::to_string(k.snowMethod) +
                     (k.interceptionFirst ? ", interception before snow" : ", interception after snow") +
                     (k.glaciers ? ", glaciers" : ""));
        for (int last : {k.startDay, k.lastDay}) {
            std::string control = testsupport::ReadFile(dir.file(k.glaciers ? "glacier.txt" : "control.txt"));
            const std::string out = name + "_" + std::to_string(last);
            Replace(control, "24      # start hour: daily rows are stamped with hour 24, the end of the day\n1       # "
                             "start day\n1       # start month",
                    "24\n" + std::to_string(k.startDay) + "\n" + std::to_string(k.month));
            Replace(control, "31      # end day\n12      # end month\n2015    # end year",
                    std::to_string(last) + "\n" + std::to_string(k.month) + "\n2012");
            Replace(control, k.glaciers ? "$set $outpath = ./glacier/" : "$set $outpath = ./",
                    "$set $outpath = ./" + out + "/");
            Replace(control, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\n");
            if (k.halfGlacierised) {
                Replace(control, "glacier_cells.asc GlacierizedCells", "glacier_half.asc GlacierizedCells");
                Replace(control, "rain.asc                  # rain grid\n0", "rain.asc\n10");
                Replace(control, "snow.asc                  # snow grid\n0", "snow.asc\n10");
                Replace(control, "throughfall.asc     # throughfall\n30", "throughfall.asc\n10");
            }
            if (k.glaciers) {
                Replace(control, "GlacierizedCells 0 writecode = 6", "GlacierizedCells 0 writecode = 3");
                Replace(control, "snow_storage_total.asc    # total storage\n6", "snow_storage_total.asc\n3");
                Replace(control, "25     # standard grids, with the two glacier grids\n", "26\n" + kDepositionGrid);
                WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc", "\nfirn.stack\n",
                                        "\nsnow_on_glacier_total.asc\n"});
            } else {
                Replace(control, "[SurfaceRoutingModel]\n1", "[SurfaceRoutingModel]\n0");
                Replace(control, "[SiltingUpModel]\n1", "[SiltingUpModel]\n0");
                Replace(control, "[standard_grids]\n23\n", "[standard_grids]\n24\n" + kDepositionGrid);
                WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
            }
            if (k.snowMethod != 1)
                Replace(control, "1       # method: degree-day", std::to_string(k.snowMethod) + "      # method");
            Replace(control, "0                         # start without snow\n",
                    "0                         # start without snow\n" + kDepositionBlock);
            if (!k.interceptionFirst) Replace(control, "11                  # method: before snow", "1   # method");
            if (HasFatalFailure()) return;
            fs::create_directories(dir.path() / out);
            testsupport::WriteFile(dir.file(out + ".txt"), control);
            const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
        const auto balance =
            testsupport::Run(tools + "soil_balance.py " + dir.file(name + "_" + std::to_string(k.startDay)) + " " +
                             dir.file(name + "_" + std::to_string(k.lastDay)));
        ASSERT_EQ(balance.exitCode, 0) << balance.output;
        std::vector<std::string> m;
        EXPECT_EQ(testsupport::RegexSearch(balance.output, "wind deposition +W +(-?[0-9.]+)", &m), k.snowMethod != 1)
            << balance.output;
        if (k.month == 6) {
            ASSERT_TRUE(testsupport::RegexSearch(balance.output, "irrigation from the river +I +(-?[0-9.]+)", &m))
                << balance.output;
            EXPECT_GT(std::stod(m[1]), 1.0) << balance.output;
        }
        ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
            << balance.output;
        EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
    }
}

// glacier_summary.py on a glacier run set up as a user does: the glacier grids named
// with a folder (grids/...), so the run writes their dated grids below the output
// folder's grids/, and glacier 1 split in two (codes 1 and 3) in sub-basin 1. The tool
// finds the grids of 30 September (before, it looked in the output folder itself and
// printed only the start, exit 0), gives both glaciers of sub-basin 1 that sub-basin's
// balance and glacier 2 its own (before, glacier 3 got the column of sub-basin 3: 0),
// and without the dated grids it says where it looked and fails. snow_balance.py gives
// the sub-basins with glaciers no balance (before, it printed one: 17 mm in a user's).
TEST(ExampleTools, GlacierSummaryFindsGridsInFoldersAndGlaciersBySubbasin) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                       "make_glacier_control.py control.txt glacier.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    fs::create_directories(dir.path() / "grids");
    fs::create_directories(dir.path() / "glacier" / "grids");
    fs::rename(dir.path() / "glacier_cells.asc", dir.path() / "grids" / "glacier_cells.asc");
    // Glacier 1's cells of the upper rows become glacier 3.
    {
        std::istringstream in(testsupport::ReadFile(dir.file("glacier_codes.asc")));
        std::string text, line;
        int ones = 0;
        for (int n = 0; std::getline(in, line); ++n) {
            if (n >= 6) {
                std::istringstream words(line);
                std::string row;
                for (std::string v; words >> v;) row += (v == "1" && ones++ < 30 ? "3" : v) + " ";
                line = row;
            }
            text += line + "\n";
        }
        testsupport::WriteFile(dir.file("grids/glacier_codes.asc"), text);
    }
    std::string control = testsupport::ReadFile(dir.file("glacier.txt"));
    Replace(control, "24      # start hour: daily rows are stamped with hour 24, the end of the day\n1       # start "
                     "day\n1       # start month",
            "24\n1\n9");
    Replace(control, "31      # end day\n12      # end month\n2015    # end year", "30\n9\n2012");
    Replace(control, "glacier_cells.asc GlacierizedCells", "grids/glacier_cells.asc GlacierizedCells");
    Replace(control, "glacier_codes.asc GlacierCodes", "grids/glacier_codes.asc GlacierCodes");
    if (HasFatalFailure()) return;
    testsupport::WriteFile(dir.file("glacier.txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " glacier.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string summary = tools + "glacier_summary.py " + dir.file("glacier") + " --control " +
                                dir.file("glacier.txt");
    const auto r = testsupport::Run(summary);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::map<int, double> balance;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> m;
        if (testsupport::RegexSearch(line, "^ +([0-9]+)  20120930 +[0-9.]+ +[0-9.]+ +-?[0-9.]+ +(-?[0-9.]+) ", &m))
            balance[std::stoi(m[1])] = std::stod(m[2]);
    }
    ASSERT_EQ(balance.size(), 3u) << r.output;
    EXPECT_LT(balance[1], -0.1) << r.output;
    EXPECT_EQ(balance[3], balance[1]) << r.output;
    EXPECT_LT(balance[2], -0.1) << r.output;
    EXPECT_NE(r.output.find("sub-basin 1"), std::string::npos) << r.output;
    // snow_balance.py: snow_storage.stat holds no term for the glaciers' snow, firn and
    // ice, so the sub-basins with glaciers (and the basin) get no figure; sub-basin 3 does.
    const auto snow = testsupport::Run(tools + "snow_balance.py " + dir.file("glacier"));
    ASSERT_EQ(snow.exitCode, 0) << snow.output;
    for (const char* row : {"\n         1 ", "\n         2 ", "\ntot_average "}) {
        const size_t at = snow.output.find(row);
        ASSERT_NE(at, std::string::npos) << row << "\n" << snow.output;
        EXPECT_TRUE(snow.output.substr(at + 1, snow.output.find('\n', at + 1) - at - 1).ends_with(" n/a"))
            << snow.output;
    }
    EXPECT_TRUE(testsupport::RegexSearch(snow.output, "\n +3 .* -?0\\.00[0-9]\n")) << snow.output;
    // The run is of September alone: its summer is not covered, and a file cut inside
    // the date of its last row is said to be cut (before: 0.0 mm of summer melt).
    EXPECT_NE(r.output.find("n/a: glacier_melt_ice.stat does not cover June to August of 2012: its rows run from "
                            "2012-9-1 24h to 2012-9-30 24h"),
              std::string::npos)
        << r.output;
    fs::copy(dir.path() / "glacier", dir.path() / "cut", fs::copy_options::recursive);
    const std::string ice = testsupport::ReadFile(dir.file("glacier/glacier_melt_ice.stat"));
    testsupport::WriteFile(dir.file("cut/glacier_melt_ice.stat"), ice.substr(0, ice.rfind('\n', ice.size() - 2) + 8));
    const auto cut = testsupport::Run(tools + "glacier_summary.py " + dir.file("cut") + " --control " +
                                      dir.file("glacier.txt"));
    EXPECT_EQ(cut.exitCode, 1) << cut.output;
    EXPECT_NE(cut.output.find("/cut/glacier_melt_ice.stat, line 33: the file ends inside the date of a row ('2012\\t 9"
                              "'), so it does not cover the run's period"),
              std::string::npos)
        << cut.output;
    EXPECT_EQ(cut.output.find("Traceback"), std::string::npos) << cut.output;
    for (const auto& entry : fs::directory_iterator(dir.path() / "glacier" / "grids"))
        if (entry.path().filename().string().find("_20120930.") != std::string::npos) fs::remove(entry.path());
    const auto missing = testsupport::Run(summary);
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_NE(missing.output.find("no glacier grid of that day was found (" + dir.file("glacier") +
                                  "/grids/glacier_cells_*0930.*)"),
              std::string::npos)
        << missing.output;
    EXPECT_EQ(missing.output.find("Traceback"), std::string::npos) << missing.output;
}

// A state file that the run over the period did not write is not its end state: here the
// soil's stacks in its folder are those a rerun would have read from it (copied from the
// run before), and the run writes them with writecode 0. soil_balance.py refuses them,
// naming the file (before, it took them as the end state, the soil unchanged).
TEST(ExampleTools, SoilBalanceRefusesAStateTheRunDidNotWrite) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    for (int lastDay : {1, 3}) {
        const std::string out = "day" + std::to_string(lastDay);
        std::string control = testsupport::ExampleControlToJanuaryDay(lastDay);
        ASSERT_FALSE(control.empty());
        Replace(control, "$set $outpath = ./", "$set $outpath = ./" + out + "/");
        if (lastDay == 1)
            WriteAtRunEnd(control, {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"});
        fs::create_directories(dir.path() / out);
        testsupport::WriteFile(dir.file(out + ".txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " " + out + ".txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    for (const char* f : {"theta.stk", "hgeo.stk", "pond.asc"})
        fs::copy_file(dir.path() / "day1" / f, dir.path() / "day3" / f);
    const auto balance = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                          "/examples/tools/soil_balance.py " + dir.file("day1") + " " +
                                          dir.file("day3"));
    EXPECT_EQ(balance.exitCode, 1) << balance.output;
    EXPECT_NE(balance.output.find(dir.file("day3") + "/theta.stk: "), std::string::npos) << balance.output;
    EXPECT_NE(balance.output.find("writecode 0"), std::string::npos) << balance.output;
    EXPECT_EQ(balance.output.find("Traceback"), std::string::npos) << balance.output;
}

// snow_balance.py on two years of hourly rows whose only remainder is their rounding:
// snowfall, rain and storage printed with three decimals, the outflow with four, as the
// snow model writes them. The sums of the printed rows leave a few hundredths of a mm;
// the tool says that the balance closes to the files' rounding (before, it said "does not
// close to 0.01 mm"), and still finds a real remainder of 0.5 mm.
TEST(ExampleTools, SnowBalanceJudgesAnHourlyRunAgainstTheFilesRounding) {
    testsupport::TempDir dir;
    const int hours = 17520;
    std::vector<double> snow(hours), rain(hours), out(hours), storage(hours);
    // A deterministic series: snow in the first half of each year, rain and melt after.
    unsigned long seed = 12345;
    auto uniform = [&]() {
        seed = (seed * 6364136223846793005ul + 1442695040888963407ul);
        return static_cast<double>((seed >> 11) & 0xfffff) / 0x100000;
    };
    double S = 0;
    for (int i = 0; i < hours; ++i) {
        const bool winter = (i % 8760) < 4380;
        snow[static_cast<size_t>(i)] = winter ? 0.3 * uniform() : 0.0;
        rain[static_cast<size_t>(i)] = winter ? 0.0 : 0.05 * uniform();
        const double q = winter ? 0.0 : std::min(S + rain[static_cast<size_t>(i)], 0.2 * uniform() + 0.01);
        out[static_cast<size_t>(i)] = q;
        S += snow[static_cast<size_t>(i)] + rain[static_cast<size_t>(i)] - q;
        storage[static_cast<size_t>(i)] = S;
    }
    const std::string header = "YY\tMM\tDD\tHH\t1\ttot_average\nsnow statistic\n\t\t\t\t1\t1\n";
    auto file = [&](const std::string& name, const std::vector<double>& v, int decimals, double lastShift) {
        std::string text = header;
        char line[128];
        for (int i = 0; i < hours; ++i) {
            const double x = v[static_cast<size_t>(i)] + (i == hours - 1 ? lastShift : 0.0);
            std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%.*f\t%.*f\n", 2017 + i / 8760, 1 + (i / 720) % 12,
                          1 + (i / 24) % 30, 1 + i % 24, decimals, x, decimals, x);
            text += line;
        }
        testsupport::WriteFile(dir.file(name), text);
        return text;
    };
    // What the printed rows leave.
    auto printedSum = [](const std::vector<double>& v, int decimals) {
        double sum = 0;
        const double unit = std::pow(10.0, decimals);
        for (double x : v) sum += std::round(x * unit) / unit;
        return sum;
    };
    const double rest = printedSum(snow, 3) + printedSum(rain, 3) - printedSum(out, 4) -
                        std::round(storage.back() * 1000) / 1000;
    ASSERT_GT(std::fabs(rest), 0.01);
    ASSERT_LT(std::fabs(rest), 0.1);
    file("p_snow.stat", snow, 3, 0);
    file("p_rain.stat", rain, 3, 0);
    file("snow_outflow.stat", out, 4, 0);
    file("snow_storage.stat", storage, 3, 0);
    const std::string tool = testsupport::Tools() + "snow_balance.py " + dir.path().string();
    const auto rounded = testsupport::Run(tool);
    EXPECT_EQ(rounded.exitCode, 0) << rounded.output;
    EXPECT_NE(rounded.output.find("the snow cover's balance closes to the files' rounding"), std::string::npos)
        << rounded.output;
    // Half a millimetre more storage at the end than the terms explain is no rounding.
    file("snow_storage.stat", storage, 3, 0.5);
    const auto open = testsupport::Run(tool);
    EXPECT_NE(open.output.find("does not close to 0.01 mm nor to the files' rounding"), std::string::npos)
        << open.output;
}
