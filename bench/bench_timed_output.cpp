// Cost of the timed grid output per step and cell: a 2000 x 2000 grid with the
// writecodes 1 (written every step), 1333 (monthly sum, minimum and maximum, grid at
// the end) and 2228 (yearly sum, maximum, vegetation-period mean, ".filled" grid every
// step), and the zone statistics of the grid over 1000 zones.
//
//   bench_timed_output [cells per side (2000)] [steps (8)]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/modelobject.h"
#include "framework/zonalstatistic.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(const std::function<void()>& f) {
    const auto t0 = clock_type::now();
    f();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 8;
    const double cells = static_cast<double>(n) * n;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pluvo-bench-output-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    messagestream ms((dir / "diag.xml").string(), 0, nullptr);
    gridtable table;
    modelobject obj(modelobject::Context{&ms, "", false, false, false, "", dir.string() + "/"});
    obj.SetGeometry(n, n, 1, n, 0, 0, 100, NODATA);
    obj.SetGridTable(&table);
    obj.SetEndTime(2001, 1, 1, 24);

    // 1000 zones in bands of rows, a nodata border column.
    auto grid = [&](double v) {
        gridmatrix g = obj.matrix(1, n, 1, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = v;
        return g;
    };
    gridmatrix zone = grid(0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) zone[r][c] = c == 1 ? NODATA : 1 + ((r - 1) * 1000L / n * 1 + (c % 7)) % 1000;
    gridmatrix values = grid(1.5), start = grid(1), stop = grid(-1), duration = grid(120);
    obj.RegisterGrid(1, "zones", zone, nullptr, 0, "[zone_grid]", 0, 1, n);
    obj.RegisterGrid(2, "vs", start, nullptr, 0, "VegetationStart1", 0, 1, n);
    obj.RegisterGrid(3, "ve", stop, nullptr, 0, "VegetationStop1", 0, 1, n);
    obj.RegisterGrid(4, "vd", duration, nullptr, 0, "VegetationDuration1", 0, 1, n);

    std::printf("timed grid output, %d x %d cells, %d steps per writecode (binary float32 files)\n", n, n, steps);
    const int codes[] = {1, 1333, 2228};
    for (int code : codes) {
        const int i = 5;
        obj.SetDate(24, 1, 6, 2000);
        std::string name = "g";
        name += std::to_string(code);
        name += ".bin";
        obj.RegisterGrid(i, name, values, nullptr, 0, "g", code, 1, n);
        // One untimed step touches the fresh companion grids.
        obj.SetDate(24, 1, 6, 2000);
        obj.ProcessGridOutput(i, 1, 0);
        double t = 0;
        for (int s = 0; s < steps; ++s) {
            obj.SetDate(24, 2 + s, 6, 2000);  // days inside June: no period ends
            values[1 + s % n][2] = 2.5 + s;
            t += seconds([&] { obj.ProcessGridOutput(i, 1, 0); });
        }
        std::printf("writecode %-5d %8.2f ns per cell and step\n", code, t / steps / cells * 1e9);
        // the month end adds the period output
        obj.SetDate(24, 30, 6, 2000);
        const double end = seconds([&] { obj.ProcessGridOutput(i, 1, 0); });
        std::printf("writecode %-5d %8.2f ns per cell at a month end\n", code, end / cells * 1e9);
        obj.ReleaseGrid(i);
    }

    // Zone statistics: 1000 zones, one line per step.
    zonetable zt;
    zt.count = 1000;
    zt.largestCode = 1000;
    zt.records.assign(1001, zonerecord{});
    zt.codeToIndex.assign(1001, 0);
    for (int k = 1; k <= 1000; ++k) {
        zt.records[k].code = k;
        zt.records[k].share = 0.001;
        zt.codeToIndex[k] = k;
    }
    std::vector<zonerecord> records = zt.records;
    std::string statName = "bench.stat";
    int err = 0;
    zonalstatistic stat(&err, &ms, nullptr, 0, nullptr, n, n, records.data(), 1000, 2001, 5, statName,
                        (dir.string() + "/").c_str(), 0, nullptr);
    stat.WriteHeader("bench", "(default)", nullptr, 0);
    double t = 0;
    for (int s = 0; s < steps; ++s) {
        t += seconds([&] {
            stat.ResetStep();
            stat.AddGrid(values, NODATA, zone, NODATA, zt, nullptr);
            stat.CloseStep(2000, 6, 1 + s, 24);
        });
    }
    stat.Finish();
    std::printf("zone statistics (1000 zones) %8.2f ns per cell and step\n", t / steps / cells * 1e9);

    for (gridmatrix g : {zone, values, start, stop, duration}) obj.free_matrix(g, 1, n, 1, n);
    for (int i = 4; i >= 1; --i) obj.ReleaseGrid(i);
    std::filesystem::remove_all(dir);
    return 0;
}
