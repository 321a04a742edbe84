// Daily update of the per-layer vegetation parameter grids: a settings object on a square
// domain with a two-layer multilayer land-use table (a fixed-course and a dynamic
// phenology land use), timed over day ends; reports ns per cell and layer.
//
//   bench_vegetation [cells per side (1000)] [day ends (20)]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_settings.h"

namespace {

// Writes an ASCII grid with its six header lines, then one text line per row. The value comes from
// a plain function pointer, so the lambdas passed in must not capture anything.
void grid(const std::string& path, int side, double (*value)(int, int)) {
    std::ofstream f(path);
    f << "ncols " << side << "\nnrows " << side << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    for (int r = 1; r <= side; ++r) {
        for (int c = 1; c <= side; ++c) f << value(r, c) << (c < side ? " " : "\n");
    }
}

// Shared by both land uses. Each seasonal parameter has five values, one for each of the five
// JulDays.
const char* kBlock =
    " RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 30 110 180 250 340;\n"
    " Albedo = 0.15 0.18 0.2 0.17 0.15; rsc = 120 80 60 70 110; rs_interception = 25 20 15 18 25;\n"
    " rs_evaporation = 300 250 200 220 280; LAI = 0.5 3 6 5 0.5; Z0 = 0.5 1 1.5 1.5 0.5;\n"
    " VCF = 0.3 0.9 1 0.9 0.1; RootDepth = 0.5 0.8 1 1 0.5; AltDep = 0.01 0.01 0 -0.01 -0.01;\n";

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int days = argc > 2 ? std::atoi(argv[2]) : 20;
    // The process id in the name keeps runs at the same time from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("bench-vegetation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    grid((dir / "zones.asc").string(), side, [](int, int) { return 1.0; });
    grid((dir / "dem.asc").string(), side, [](int r, int c) { return 400.0 + (r * 7 + c * 3) % 900; });
    // A checkerboard of the two multilayer codes: cell (1, 1) gets 12 and cell (1, 2) gets 11. The
    // codes list land uses 1 and 2 in opposite order, so both occur in each layer.
    grid((dir / "lu.asc").string(), side, [](int r, int c) { return (r + c) % 2 ? 11.0 : 12.0; });
    std::ostringstream ctl;
    // The grid names here must match the files written above. No albedo.asc is written; its entry
    // has readcode 0 and a default value instead.
    ctl << "[output_interval]\n24\n0\n0\n1440\n[output_list]\n0\n[coordinates]\n47.5\n8.5\n15\n0\n"
           "[meteo_data_count]\n0\n[meteo_names]\n[model_time]\n0\n1\n3\n2001\n0\n31\n12\n2001\n"
           "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
           "[standard_grids]\n2\nlu.asc landuse 0\nalbedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"
           "[variable_grids]\n0\n[region_transition_distance]\n1000\n"
           "[radiation_correction]\n0\n60\n[irrigation]\n0\n60\n"
           "[soil_table]\n1\n1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1\n"
           "[landuse_table]\n2\n"
           "1 crop method VariableDayCount {\n"
        << kBlock
        << "}\n2 forest method DynamicPhenology_1 {\n"
           " JulDays = 30 -1 30 250 340; AltDep = 0 0 0 0 0;\n"
           " F* = 150; DP1_t1_dorm = 32; DP1_T_Bf = 0; JDReset_TStart = 5; maxStartJDforDP1 = 160;\n"
        << kBlock << "}\n"
           "[multilayer_landuse]\n2\n11 mixed { Landuse_Layers = 2, 1; }\n12 open { Landuse_Layers = 1, 2; }\n";
    for (const char* s : {"[evapotranspiration]", "[snow_model]", "[interception_model]", "[SiltingUpModel]",
                          "[unsatzon_model]", "[SurfaceRoutingModel]", "[groundwater_flow]", "[routing_model]",
                          "[RegionalSuperposition]"})
        ctl << s << "\n0\n60\n";
    benchsettings settings(dir, ctl.str());
    if (settings.error) return 1;
    defaultini& ini = settings.ini;
    // The temperature grid is registered by name under a free index, which the update can then
    // use. The memory still belongs to this function.
    const int ti = ini.FirstFreeGridIndex();
    gridmatrix T = ini.matrix(1, side, 1, side, side);
    ini.RegisterGrid(ti, "temperature", T, nullptr, 0, "temperature", 0, 1, side);

    const int layers = ini.LanduseLayerCount();
    double seconds = 0;
    for (int d = 1; d <= days; ++d) {
        // Refilled outside the timed part. The field warms by 0.5 a day, from about 5.5 on day 1
        // to 15 on day 20, and rises slightly with the column.
        for (int r = 1; r <= side; ++r)
            for (int c = 1; c <= side; ++c) T[r][c] = 5 + 0.5 * d + 0.001 * c;
        const auto t0 = std::chrono::steady_clock::now();
        ini.UpdateVegetationParameters(0, d, 4, 2001, 1440);  // daily steps: every step ends its day
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // One second for 1000 x 1000 cells, 2 layers and 20 days would be 25 ns per cell and layer.
    const double cells = static_cast<double>(side) * side;
    std::printf("vegetation day end: %d x %d cells, %d layers, %d days: %.3f s, %.1f ns per cell and layer\n", side,
                side, layers, days, seconds, seconds * 1e9 / (cells * layers * days));
    // The registration goes before the memory, so the settings object does not keep a freed grid.
    ini.ReleaseGrid(ti);
    ini.free_matrix(T, 1, side, 1, side);
    // Leaves the working directory before deleting it, as the process may be inside it and some
    // systems refuse to remove a current directory.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
    return 0;
}
