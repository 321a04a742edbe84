// A whole run with glaciers: the driver builds evapotranspiration (Hamon) and the snow
// model with dynamic glaciers; snow evaporation of the glacier part comes out of the
// glacier's own snow storage, and over the run the glacier part of every glacier cell
// balances: snow and rain = final storage + snow melt + snow evaporation.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "../snow/glacier_fixture.h"
#include "app/modellapplication.h"
#include "station_inputs.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using runinputs::Input;
using runinputs::Stations;

// Hourly degree-day snow; snowfall and rain summed over the run (writecode 10).
const char* kSnow =
    "1\n60\n1\n1\n0\n0\n0.1\n1\n3\n2\n0.5\n0.01\n2\n4\n0.45\n0.9\n"
    "rain.asc\n10\np_rain.stat 0\nsnow.asc\n10\np_snow.stat 0\nd.asc\n0\nd.stat 0\na.asc\n0\na.stat 0\nal.stat 0\n"
    "outflow.asc\n0\noutflow.stat 0\nm.asc\n0\nm.stat 0\nsolid.asc\n0\nliquid.asc\n0\nstorage.stat 0\n"
    "total.asc\n0\n0\n";

// The second line of the section is the module's interval in minutes. It has to stay at 60 here
// and in kSnow, because the station rows are hourly and the driver refuses a module whose interval
// differs from the step of the data.
const char* kEvapotranspiration =
    "1\n60\n2\n1 1 1 1 1 1 1 1 1 1 1 1\n0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29\n1\n"
    "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\nevar.asc\n0\nevar.stat 0\n"
    "snowev.asc\n0\nsnowev.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n0.25 0.25 0.25 0.25\n"
    "0.072 -0.808 1.749 -0.239\n0.75 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.5 0\ncloud.stat 0\n";

// Only the first occurrence is changed. A pattern that does not occur leaves the text as it was
// without any failure, so the patterns used below must match the section's text exactly, line ends
// included.
std::string Replace(std::string t, const std::string& from, const std::string& to) {
    const size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
}

// Returns the cell values by zero-based row and column, the top row first, with nodata cells kept
// as plain numbers.
std::vector<std::vector<double>> ReadAscii(const std::string& path) {
    std::istringstream in(testsupport::ReadFile(path));
    std::string line;
    std::vector<std::vector<double>> rows;
    for (int n = 0; std::getline(in, line); ++n) {
        // The six header lines of the ASCII grid are no cell rows.
        if (n < 6) continue;
        std::istringstream words(line);
        std::vector<double> row;
        double v;
        while (words >> v) row.push_back(v);
        // A blank line adds no row, so the row count can be compared with the grid's three rows.
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(GlacierRun, DriverRunsGlaciersWithSnowEvaporationOnTheGlacierPart) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    const std::string head = runinputs::kGridHead;
    WriteFile(tmp.file("landuse.asc"), head + "1 1 1 -9999\n1 1 1 1\n-9999 1 1 1\n");
    // Glacier 1 in zone 2 (row 1), glacier 2 in zone 5 (row 2), half of (2, 2).
    WriteFile(tmp.file("gcells.asc"), head + "0 1 1 -9999\n1 0.5 0 0\n-9999 0 0 0\n");
    // Cells with a glacier fraction of 0 carry nodata as their code, so codes and fractions
    // describe the same four cells.
    WriteFile(tmp.file("gcodes.asc"), head + "-9999 1 1 -9999\n2 2 -9999 -9999\n-9999 -9999 -9999 -9999\n");
    // A cold, snowy morning on 1 July, then two warm dry days.
    std::vector<std::string> t, p;
    // The 72 stamps run from 1 July 1 h to 3 July 24 h, exactly the period given in [model_time].
    for (int day = 1; day <= 3; ++day)
        for (int h = 1; h <= 24; ++h) {
            // Ten cold hours with 3 each give 30 at both stations, which leaves room above the
            // bound of 20 checked for each cell.
            const bool cold = day == 1 && h <= 10;
            const std::string stamp = "2000 7 " + std::to_string(day) + " " + std::to_string(h);
            t.push_back(stamp + (cold ? " -3 -3" : " 6 6"));
            p.push_back(stamp + (cold ? " 3 3" : " 0 0"));
        }
    WriteFile(tmp.file("temperature.txt"), Stations(t));
    WriteFile(tmp.file("precipitation.txt"), Stations(p));
    snowtest::GlacierSection g;
    g.method = 11;
    g.statcode = 0;
    std::string glacier = g.Text();
    // The storages are wanted as they stand at the end, read from the .asc files; melt and
    // evaporation get code 10 like snowfall and rain, because the balance needs their sums over
    // the run from the .sum files.
    glacier = Replace(glacier, "sg.asc\n0\n", "sg.asc\n3\n");
    glacier = Replace(glacier, "lg.asc\n0\n", "lg.asc\n3\n");
    glacier = Replace(glacier, "smg.asc\n0\n", "smg.asc\n10\n");
    glacier = Replace(glacier, "seg.asc\n0\n", "seg.asc\n10\n");
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                {"[meteo_data_count]", "2\n"},
                                {"[meteo_names]", "temperature\nprecipitation\n"},
                                {"[model_time]", "1\n1\n7\n2000\n24\n3\n7\n2000\n"},
                                {"[standard_grids]", "4\nzones.asc zonegrid_soilmodel 1 writecode = 0\n"
                                                     "landuse.asc landuse 1 writecode = 0\n"
                                                     "gcells.asc GlacierizedCells 0 writecode = 0\n"
                                                     "gcodes.asc GlacierCodes 0 writecode = 0\n"},
                                {"[variable_grids]", "1\nalbedo.asc albedo 0 0.2\n0\n0\n"},
                                {"[evapotranspiration]", kEvapotranspiration},
                                {"[snow_model]", kSnow}},
                               Input("temperature") + Input("precipitation") + glacier));
    const std::string console =
        runinputs::RunDriver(tmp, [](ModellApplication& app) { EXPECT_EQ(app.run(), 0); });
    const auto snow = ReadAscii(tmp.file("snow.sum")), rain = ReadAscii(tmp.file("rain.sum"));
    const auto melt = ReadAscii(tmp.file("smg.sum")), evap = ReadAscii(tmp.file("seg.sum"));
    const auto solid = ReadAscii(tmp.file("sg.asc")), liquid = ReadAscii(tmp.file("lg.asc"));
    // Stops the test before the cells are indexed if the snowfall sum lacks its three rows, and
    // shows the driver's output.
    ASSERT_EQ(snow.size(), 3u) << console;
    double evaporated = 0, melted = 0;
    // The four glacier cells, counted from zero: (1, 1) is the half-covered one. Its terms enter
    // without a factor of 0.5, since all of them are depths on the glacier part. The first element
    // spells out the pair type, from which the braced ones get theirs.
    for (auto [r, c] : {std::pair{0, 1}, {0, 2}, {1, 0}, {1, 1}}) {
        const double in = snow[r][c] + rain[r][c];
        EXPECT_GT(in, 20);
        // The tolerance is absolute and applies to each cell, so errors of opposite sign in two
        // cells cannot cancel.
        EXPECT_NEAR(in, solid[r][c] + liquid[r][c] + melt[r][c] + evap[r][c], 1e-3) << r << "," << c;
        evaporated += evap[r][c];
        melted += melt[r][c];
    }
    // The balance would also hold if nothing evaporated or melted; these totals over the four
    // cells show that both fluxes really took part.
    EXPECT_GT(evaporated, 0.1);
    EXPECT_GT(melted, 1);
}
