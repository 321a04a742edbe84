// Silting-up cell loop on a square domain of tilled loam under hourly rain: methods 1
// and 3 (expressions restating method 1, compiled once per run) beside a plain loop
// doing method 1's formulas on flat arrays; and the cost of one evaluation of a
// 60-character expression.
//
//   bench_siltingup [cells per side (1000)] [hourly steps (24)]
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/statisticdescriptor.h"
#include "settings/defaultini.h"
#include "surface/silting_up.h"

namespace {

// Writes an ASCII grid with the top row first. value receives row and column counted from 1 and is
// a plain function pointer, so a lambda passed here cannot capture. The stream closes on return,
// so the file is complete before it is read.
void grid(const std::string& path, int side, double (*value)(int, int)) {
    std::ofstream f(path);
    f << "ncols " << side << "\nnrows " << side << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    for (int r = 1; r <= side; ++r)
        for (int c = 1; c <= side; ++c) f << value(r, c) << (c < side ? " " : "\n");
}

// The comparisons act as 0 or 1 and replace branches. In Z, O = 0 turns the base into 1, so the
// negative power stays finite and the factor (O>0) makes the result 0. In W, P = 0 takes LOG10(1),
// P = 10 gives 11.89 + 8.73 = 20.62, and from 76.2 on the value stays at 28.33. V combines X, Y
// and Z from the lines before it.
const char* const kRestated =
    "SiltingUpExpressions {\n X = 65;\n Y = 12.2*K^0.52*(100*L)^-0.64;\n"
    " Z = (O>0)*0.013*(100*L)^-1.03*K^0.7*(O+(O<=0))^-0.19;\n"
    " W = (P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
    " V = (EXP(-Z*Q)*(X-Y)+Y)*R/60;\n}\n";

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 24;
    // The process id in the name keeps runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("bench-siltingup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    grid((dir / "zones.asc").string(), side, [](int r, int) { return r * 2 <= 1000 ? 1.0 : 2.0; });
    // Heights from 400 to 1299: row 100, column 100 gives 400 + 1000 % 900 = 500.
    grid((dir / "dem.asc").string(), side, [](int r, int c) { return 400.0 + (r * 7 + c * 3) % 900; });
    grid((dir / "lu.asc").string(), side, [](int, int) { return 1.0; });
    grid((dir / "soil.asc").string(), side, [](int, int) { return 1.0; });
    grid((dir / "surf.asc").string(), side, [](int, int) { return 0.0; });
    // The control file names its grids without a path, so the run has to work inside dir. The old
    // directory is kept for the return at the end.
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    // Read before the first omp_set_num_threads call, because that call changes what
    // omp_get_max_threads returns.
    const int threadsAll = omp_get_max_threads();
    for (int method : {1, 3}) {
        std::ostringstream ctl;
        // The run starts on 1 April 2001, day 91 of the year, which lies between the two
        // SoilTillage days 80 and 200. No file is written for albedo.asc; its entry carries a
        // default value of 0.2.
        ctl << "[output_interval]\n24\n0\n0\n0\n[output_list]\n0\n[coordinates]\n47.5\n8.5\n15\n0\n"
               "[meteo_data_count]\n0\n[meteo_names]\n[model_time]\n1\n1\n4\n2001\n24\n2\n4\n2001\n"
               "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
               "[standard_grids]\n4\nlu.asc landuse 0\nsoil.asc soil_types 0\nsurf.asc SurfStorSiltingUp 0\n"
               "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"
               "[variable_grids]\n0\n[region_transition_distance]\n1000\n[radiation_correction]\n0\n60\n"
               "[irrigation]\n0\n60\n"
               "[soil_table]\n1\n1 loam { method = MultipleHorizons;\n layers = 4;\n ksat = 1e-5;\n"
               " theta_sat = 0.45; theta_res = 0.05;\n alpha = 2.0; Par_n = 1.4;\n thickness = 0.2;\n"
               " GrainSizeDist = 0.4 0.4 0.2 0 0 0 0;\n}\n"
               "[landuse_table]\n1\n1 arable method VariableDayCount {\n JulDays = 1, 100, 200, 366;\n"
               " Albedo = 0.2 0.2 0.2 0.2;\n rsc = 60 60 60 60;\n LAI = 1 1 1 1;\n Z0 = 0.1 0.1 0.1 0.1;\n"
               " VCF = 0.1 0.1 0.1 0.1;\n RootDepth = 0.2 0.2 0.2 0.2;\n AltDep = 0 0 0 0;\n"
               " RootDist = 1; TReduWet = 0.9; HReduDry = 3.45;\n SoilTillage = 80, 200;\n"
               " SR_ResidCovrg = 0.05 0.05 0.05 0.05;\n}\n";
        for (const char* s : {"[evapotranspiration]", "[snow_model]", "[interception_model]", "[unsatzon_model]",
                              "[SurfaceRoutingModel]", "[groundwater_flow]", "[routing_model]",
                              "[RegionalSuperposition]"})
            ctl << s << "\n0\n60\n";
        // Both methods get the same section; only method 3 has the expressions appended.
        ctl << "[SiltingUpModel]\n1\n60\n" << method
            << "\nsdisp.stat 0\nqdsu.stat 0\ndisp.asc\n0\npause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n"
               "1 2\n0.25 0.25\n0\n"
            << (method == 3 ? kRestated : "");
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the initialisation opens it.
        std::ofstream("c.ctl") << ctl.str();

        std::ostringstream console;
        messagestream msg((dir / "diag.xml").string(), 2, &console);
        gridtable table;
        statisticdescriptortable descriptors;
        int err = 0;
        // Errors arrive in two ways, through err and as a thrown int, and both end up in err. The
        // message stream, tables and descriptors are declared first, so they outlive the objects
        // that were given pointers to them.
        defaultini ini(&err, &msg, "c.ctl", descriptors.data(), statisticdescriptortable::usable(), 2, &table);
        try {
            bool done = false;
            while (!done && err == 0) ini.InitStep(&done);
        } catch (int code) {
            err = code;
        }
        ModelSettings settings;
        if (err == 0) ini.GetSettings(settings);
        const int pi = ini.FirstFreeGridIndex();
        gridmatrix P = ini.matrix(1, side, 1, side, side);
        ini.RegisterGrid(pi, "precipitation", P, nullptr, 0, "precipitation", 0, 1, side);
        std::vector<hrurecord> noUnits(1);
        std::unique_ptr<siltingupclass> su;
        if (err == 0) {
            su = std::make_unique<siltingupclass>(&err, &msg, descriptors.data(), statisticdescriptortable::usable(),
                                                  settings, &table, &noUnits);
        }
        // Catches a failure of the staged initialisation as well as one of the module's
        // constructor, which reports through the same err.
        if (err) {
            std::fprintf(stderr, "initialisation failed with %d\n%s\n", err, console.str().c_str());
            return 1;
        }
        su->SetWaterInputGrid(false);
        // Both thread counts use the same module, so the second run starts from the state the
        // first one left, while its hours count from 1 again.
        for (int threads : {1, threadsAll}) {
            omp_set_num_threads(threads);
            double seconds = 0;
            for (int h = 1; h <= steps; ++h) {
                // Every sixth hour is dry; otherwise the rain lies between 2.00 and 8.99. Row 500,
                // column 400 in hour 1 gives 2 + 0.01 * (901 % 700) = 4.01. Filling the grid stays
                // outside the measured time.
                for (int r = 1; r <= side; ++r)
                    for (int c = 1; c <= side; ++c) P[r][c] = (h % 6 == 0) ? 0.0 : 2.0 + 0.01 * ((r + c + h) % 700);
                su->SetDate(h, 1, 4, 2001);
                const auto t0 = std::chrono::steady_clock::now();
                su->SiltingUpCellLoop();
                seconds += Seconds(t0);
            }
            // For 1000 x 1000 cells and 24 steps the divisor is 24 million, so 1.2 s print as 50
            // ns. The cast to double keeps the product from overflowing an int.
            std::printf("silting-up method %d, %d x %d cells, %d hourly steps, %d thread(s): %.1f ns per cell-step\n",
                        method, side, side, steps, threads, seconds * 1e9 / (double(side) * side * steps));
        }
        // Gives the next method's set-up all threads again. The module is released and destroyed
        // before the grid P is unregistered and freed, so it cannot outlive the grid.
        omp_set_num_threads(threadsAll);
        su->ReleaseModule();
        su.reset();
        ini.ReleaseGrid(pi);
        ini.free_matrix(P, 1, side, 1, side);
    }

    // Plain loop: method 1's formulas on flat arrays, with per-cell grain sizes and
    // tillage days so that nothing can be hoisted out of the loop.
    {
        const size_t n = static_cast<size_t>(side) * side;
        std::vector<double> p(n), pause(n, 0), ke(n, 0), cv(n), dr(n), s(n), sand(n), td(n);
        // Sand runs from 0.3 to 0.5 and the silt share is 0.8 less sand, so with 0.2 clay the
        // shares add up to 1. The tillage days start at 0.3 and never reach zero, which keeps
        // their power finite.
        for (size_t i = 0; i < n; ++i) {
            sand[i] = 0.3 + 0.2 * static_cast<double>(i % 101) / 100;
            td[i] = 0.3 + static_cast<double>(i % 37);
        }
        const siltingupparams prm;
        double seconds = 0;
        for (int h = 1; h <= steps; ++h) {
            for (size_t i = 0; i < n; ++i) p[i] = (h % 6 == 0) ? 0.0 : 2.0 + 0.01 * ((i / side + i % side + h) % 700);
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t i = 0; i < n; ++i) {
                const double silt = 0.8 - sand[i], clay = 0.2;
                // Averages logarithms weighted by the grain shares. For sand 0.3, silt 0.5 and
                // clay 0.2 the exponent is about 1.18 and dg about 15.15.
                const double dg = std::pow(10.0, 0.5 * (-1.0969100130080562 * clay + 2.1003620619491743 * silt +
                                                        5.100385157531412 * sand[i]));
                const double ir = p[i];
                // Counts dry time in days, one hour adding 1/24, and starts over with any rain
                // above 0.05.
                pause[i] = ir > 0.05 ? 0 : pause[i] + 1.0 / 24;
                const double iinf = prm.B * std::pow(dg, prm.C) * std::pow(100 * sand[i], prm.D);
                // The first case also protects log10 from zero rain. The rain generated here stays
                // below 9, so the upper limit of 28.33 is not reached.
                const double e = ir <= 0.05 ? 0 : (ir < 76.2 ? 11.89 + 8.73 * std::log10(ir) : 28.33);
                cv[i] = prm.E * std::pow(100 * sand[i], prm.F) * std::pow(dg, prm.G) * std::pow(td[i], prm.H);
                const double step = ir * e * 0.9;
                // The sum goes on while the pause is shorter than 0.25 days and otherwise restarts
                // with this step's energy. With one dry hour in six the pause never exceeds 1/24,
                // so ke only grows or stays the same here.
                ke[i] = 0.25 > pause[i] ? ke[i] + step : step;
                // The capacity falls from prm.A at ke = 0 towards iinf as energy builds up. Only
                // water above it becomes dr: 5 against a capacity of 3 leaves 2, against 6 leaves
                // 0.
                const double cap = std::exp(-cv[i] * ke[i]) * (prm.A - iinf) + iinf;
                s[i] = p[i];
                dr[i] = s[i] - std::min(s[i], cap);
            }
            seconds += Seconds(t0);
        }
        // Printing a sample of ke makes the loop's result count, so the compiler cannot discard
        // the calculation behind it.
        double check = 0;
        for (size_t i = 0; i < n; i += 997) check += ke[i];
        std::printf("plain loop of method 1's formulas, 1 thread: %.1f ns per cell-step (checksum %.6g)\n",
                    seconds * 1e9 / (double(n) * steps), check);
    }

    // One evaluation of a 60-character expression, as text and compiled.
    {
        ExpressionVariableList vars;
        for (const char* v : {"K", "L", "O", "P", "Q", "R"}) vars.SetVariable(v, 1.5);
        ExpressionParser parser(&vars);
        const std::string text = "Z=(O>0)*0.013*(100*L)^-1.03*K^0.7*(O+(O<=0))^-0.19+P*Q/R-1";
        ExpressionProgram program;
        // Compiled once before the clock starts, so the compiled figure covers only the runs of
        // the finished program.
        parser.Compile(text, program);
        const int n = 200000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) parser.Evaluate(text);
        const double asText = Seconds(t0) * 1e6 / n;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) parser.Run(program);
        const double compiled = Seconds(t0) * 1e6 / n;
        std::printf("expression of %zu characters: %.3f us per evaluation as text, %.3f us compiled\n", text.size(),
                    asText, compiled);
    }
    // Leaves the temporary directory before deleting it, so that the process does not remain in a
    // directory that is gone.
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    return 0;
}
