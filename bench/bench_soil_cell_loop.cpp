// One whole soil sub-step of the unsaturated zone (RunTimeStep: cell loop, statistics,
// travel-time zones, control-cell records) on a generated domain, beside a plain loop
// that calls the column kernel on the same columns. Fixed seed: three soils of 10
// layers, groundwater tables at 0.3 to 1.5 m, 8 mm of rain on half the cells, daily
// steps with one sub-step.
//
// Prints cell-substeps per second of the module (method 2 and 3) and of the plain loop
// at 1 and 8 threads, the module's overhead over the plain loop on one thread, the
// speed-up at 8 threads, and whether the results are the same bits at 1 and 8 threads;
// then the module with heat transport (explicit, method 11, method 12) on air
// temperatures from -8 to about 20 degC; then dump mode on (no event) against off,
// river links on 1% of the cells (groundwater coupling, empty rivers) computed in place
// (surface water interaction 1) against their row-0 copies (interaction 2), and method 3
// with 1, 2 and 4 tracers (kinds alternating) and the share each tracer adds to the
// sub-step's time; and with method 11 and layered snow (three snow levels, 60 mm of
// snow on every cell at the start).
//
//   bench_soil_cell_loop [rows (1000)] [columns (1000)] [steps (3)]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "bench_settings.h"
#include "framework/parallel_rows.h"
#include "settings/landuse_table.h"
#include "settings/soil_table.h"
#include "unsatzone/column_kernel.h"
#include "unsatzone/unsatzone_module.h"

namespace {

// These are globals because WriteGrid and Run read them directly. main overwrites them from the
// arguments before it sizes the first grid.
int R = 1000, C = 1000, Steps = 3;

// Expects v row by row and zero-based, with R * C values. Numbers go out with the stream's default
// six significant digits, so a height of 412.34567 lands in the file as 412.346 and the module
// works on the rounded value.
void WriteGrid(const std::string& name, const std::vector<double>& v) {
    std::ofstream f(name);
    f << "ncols " << C << "\nnrows " << R << "\nxllcorner 500000\nyllcorner 5200000\ncellsize 50\nnodata_value -9999\n";
    for (int r = 0; r < R; ++r) {
        // The last value of a row is followed by a line break instead of a blank, so each grid row
        // is one text line.
        for (int c = 0; c < C; ++c) f << v[static_cast<size_t>(r * C + c)] << (c + 1 < C ? ' ' : '\n');
    }
}

// Builds one line of the soil table. The code must match the values main writes to soil.asc (1 to
// 3). Ten layers of 0.15 m make a column of 1.5 m, which is also the lower limit of the
// groundwater depths main draws.
std::string Soil(int code, const char* name, double ksat, double ts, double alpha, double n) {
    char t[512];
    std::snprintf(t, sizeof t,
                  "%d %s { method = MultipleHorizons; layers = 10; ksat = %g; theta_sat = %g; theta_res = 0.05; "
                  "alpha = %g; Par_n = %g; thickness = 0.15; }\n",
                  code, name, ksat, ts, alpha, n);
    return t;
}

// "[heat_transfer]" with the given method (0: no section).
std::string HeatSection(int heat) {
    // With no text returned, the control text simply ends after the soil table and carries no heat
    // section.
    if (heat == 0) return "";
    std::string s = "[heat_transfer]\n1\n" + std::to_string(heat) + "\n0\n0\n";
    // The values stand one per line without keys, so position alone tells them apart. Inserting or
    // dropping one shifts all that follow.
    for (const char* v : {"5", "-0.006", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940", "2090",
                          "334000", "1000", "1.22", "0.5", "60", "1800", "1", "1"})
        s += std::string(v) + "\n";
    return s + "temper.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\n";
}

// "[LayeredSnowModel]" on, one snow type of three levels.
std::string SnowSections() {
    // As in the heat section the entries are positional. The loop below adds two lines for each
    // name: a .stk file name and a 0.
    std::string s = "[LayeredSnowModel]\n1\n0\n0\n0\n0\n0.01\n0.1\n0.5\n0.5\n";
    for (const char* name : {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens"})
        s += std::string(name) + ".stk\n0\n";
    // Each property list holds three entries, one per snow level. A change in the number of levels
    // has to be made in every list of this record.
    return s + "upper.asc\n0\n[LayeredSnowProperties]\n1\n"
               "1 snow { method = MultipleHorizons; layers = 1 1 1; ksat = 1e-4 1e-4 1e-4;\n"
               " theta_sat = 0.7 0.65 0.6; theta_res = 0.02 0.02 0.02; alpha = 10 10 10; Par_n = 2.5 2.5 2.5;\n"
               " thickness = 0.05 0.08 0.1; DryDensity = 200 250 300; DryHeatCapacity = 0 0 0;\n"
               " DryThermalConduct = 0.1 0.1 0.1; }\n";
}

// swi: surface water interaction; with it above 0 the river grids (links from rl.asc).
std::string Control(int method, int heat, int swi = 0, bool snow = false) {
    // The number after [standard_grids] has to equal the grid lines that follow: five here, plus
    // the four river lines added below when swi is above 0, which makes nine. Adding a grid means
    // changing the matching number too.
    std::string s = "[output_interval]\n24\n0\n0\n0\n[output_list]\n0\n[coordinates]\n47.5\n8.5\n15\n0\n"
                    "[meteo_data_count]\n0\n[meteo_names]\n\n[model_time]\n24\n1\n1\n2000\n24\n31\n12\n2000\n"
                    "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
                    "[standard_grids]\n" + std::string(swi ? "9" : "5") +
                    "\nzones.asc zonegrid_soilmodel 0\nsoil.asc soil_types 0\nlu.asc landuse 0\n"
                    "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"
                    "slope.asc slope_angle readcode = 0 ; defaultValue = 2 ; fillcode = 0\n";
    // Of these four grids main writes only rl.asc, the one with readcode = 1. Depth, width and
    // kolmation have no file and carry their value as defaultValue, which makes the river uniform
    // over all links.
    if (swi)
        s += "rl.asc river_links readcode = 1 ; defaultValue = -9999 ; fillcode = 0\n"
             "rd.asc river_depth readcode = 0 ; defaultValue = 0.5 ; fillcode = 0\n"
             "rw.asc river_width readcode = 0 ; defaultValue = 5 ; fillcode = 0\n"
             "ko.asc kolmation readcode = 0 ; defaultValue = 1e-6 ; fillcode = 0\n";
    s += "[radiation_correction]\n0\n60\n[evapotranspiration]\n0\n60\n[snow_model]\n0\n60\n"
         "[interception_model]\n0\n60\n[SiltingUpModel]\n0\n60\n";
    // The soil model's own section starts here and runs on through the next appends. Method and
    // surface water interaction are the two entries that vary between runs.
    s += "[unsatzon_model]\n1\n1440\n" + std::to_string(method) + "\n" + std::to_string(swi) + "\n0\n0\n0\n1e-9\n2\n";
    for (const char* st : {"qdrain", "gwstand", "gwn", "sb_1", "sb_2", "root", "infex", "pond", "qd", "qi", "qb",
                           "qg", "gwin", "gwex", "macro", "infilt"})
        s += std::string(st) + ".stat 5001\n";
    // This list includes gwstand.asc, the name under which main writes the random groundwater
    // depths.
    for (const char* o : {"sb05", "sb1", "wurz", "theta", "hh", "hgeo", "qunten", "gwstand", "gwtheta", "gwn",
                          "gwlevel", "qdrain", "satt", "infex", "qd", "qi", "deltagw", "gwin", "gwex", "pond",
                          "uprise", "percol", "macro", "irrig"})
        s += std::string(o) + ".asc\n0\n";
    s += "10 10\nqbottom.txt\ntheta.txt\nhhyd.txt\nother.txt\netr.txt\ninterflow.txt\n"
         "1 2 3\n24 24 24\n120 120 120\n1 1 1\n1 1 1\n2 2 2\n0 0 0\n2\nstorage.txt\n";
    // These lines belong to the end of the soil model's section, so they must be added before the
    // next section header is appended.
    if (method == 3) s += "600\nsubsteps.stat 5001\nsubsteps.asc\n0\n";
    // The 3 after [soil_table] counts the Soil records that follow. The one land use has code 1,
    // the value main gives to all cells of lu.asc.
    s += "[SurfaceRoutingModel]\n0\n60\n[irrigation]\n0\n60\n[groundwater_flow]\n0\n60\n[routing_model]\n0\n60\n"
         "[RegionalSuperposition]\n0\n60\n[precipitation_correction]\n0\n0\n1\n0\n1\n0\n[variable_grids]\n0\n"
         "[region_transition_distance]\n1000\n[substance_transport]\n0\n"
         "[landuse_table]\n1\n1 meadow 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 "
         "0.1 0.02 0.5 0.8 0.9 0.5 0.2 0.3 0.3 0.2 0.3 3.45\n[soil_table]\n3\n" +
         Soil(1, "loam", 2.9e-6, 0.43, 3.6, 1.56) + Soil(2, "sand", 8.2e-5, 0.43, 14.5, 2.68) +
         Soil(3, "siltloam", 1.2e-6, 0.45, 2.0, 1.41) + HeatSection(heat);
    if (snow) s += SnowSections();
    return s;
}

// A steady clock does not jump when the system time is adjusted, so the difference is a true
// duration.
double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// If the setup fails, Run returns this with both rates 0 and bits empty. Otherwise bits holds the
// final state in a fixed cell order, so two runs can be compared byte by byte.
struct result {
    double moduleRate = 0, plainRate = 0;
    std::vector<double> bits;
};

// dump: dump mode on (no limit, no repair); swi: river links with groundwater coupling.
result Run(int method, int threads, const std::filesystem::path& dir, int heat = 0, bool dump = false, int swi = 0,
           int tracers = 0, bool snow = false) {
    benchsettings b(dir, Control(method, heat, swi, snow));
    result out;
    if (b.error) return out;
    memory_handling mem;
    mem.msg = &b.msg;
    std::vector<std::pair<int, gridmatrix>> standins;
    // Creates a one-based R x C grid with a constant value and registers it under the id, as if
    // another model had produced it. The returned handle refers to the registered grid, so callers
    // can still fill in values that vary by cell. Index and grid are kept in a list for release at
    // the end of Run.
    auto standin = [&](const std::string& id, double v) {
        gridmatrix g = mem.matrix(1, R, 1, C, R);
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) g[r][c] = v;
        const int i = b.ini.FirstFreeGridIndex();
        b.ini.RegisterGrid(i, id, g, nullptr, 0, id, 0, 1, R);
        standins.emplace_back(i, g);
        return g;
    };
    // The potential rates of 1.5 and 0.5 mm are repeated as constants in the plain loop's inputs.
    // Change both places together, or the two rates no longer describe the same work.
    for (int v = 0; v <= 1; ++v) {
        standin("pot_transpiration" + std::to_string(v), 1.5);
        standin("real_transpiration" + std::to_string(v), 0);
    }
    standin("potential_evaporation", 0.5);
    standin("real_evaporation", 0);
    gridmatrix rain = standin("precipitation", 0);
    if (heat) {
        gridmatrix air = standin("temperature", 0);
        // The temperature depends on the grid size. Cell (1, 1) gets -7.97 degC and cell (1000,
        // 1000) gets 22 degC, but on a 100 x 100 grid the warmest cell has -5 degC and no air
        // temperature rises above freezing.
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) air[r][c] = -8 + 0.02 * r + 0.01 * c;  // frozen to thawing
    }
    // A chequerboard: cells with an odd r + c get 8 mm, the others none. Wet and dry columns thus
    // alternate within each row, which spreads the work evenly over the rows.
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) rain[r][c] = (r + c) % 2 ? 8 : 0;
    // Tracers are numbered from 1 and entry 0 is left as it is, so the table has room for at most
    // nine.
    tracerrecord tracerTable[10];
    for (int t = 1; t <= tracers; ++t) {
        tracerrecord& tr = tracerTable[t];
        tr.name = "tr" + std::to_string(t);
        // Odd tracers evaporate and even ones do not: four tracers give two of each kind.
        tr.evaporating = t % 2;
        tr.max_conc = 1e9;
        tr.soilini = 1;
        tr.gwini = 2;
        tr.statext = "sta";
        tr.gridext = "asc";
        standin("concflux_tracer_" + std::to_string(t) + "_input", 3);
    }
    gridmatrix rainFraction = snow ? standin("rain_fraction", 0) : nullptr;
    if (snow)
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) rainFraction[r][c] = rain[r][c];
    ModelSettings settings;
    b.ini.GetSettings(settings);
    statisticdescriptortable descriptors;
    // Carries the first error through the setup. Each call below runs only while e is 0, so the
    // code printed is that of the step that failed.
    int e = 0;
    auto m = std::make_unique<unsatzonmodellklasse>(&e, &b.msg, descriptors.data(), descriptors.usable(),
                                                    "unsatzon_model", settings, &b.table, nullptr, nullptr, 1);
    if (e == 0) m->SetWaterInputGrid(false);
    if (e == 0) m->SetGroundwaterCoupling(swi > 0);
    if (e == 0) m->InitTracers(&e, tracers, tracerTable, descriptors.data(), descriptors.usable());
    if (e == 0 && swi > 0) {
        // This call reports failure by throwing an int. Turning it into e lets it take the same
        // exit as the other setup errors.
        try {
            m->prepareMPIReinfiltration();
        } catch (int code) {
            e = code;
        }
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                if (m->InRegion(r, c)) m->baseflow[r][c] = 0;  // the groundwater model's rate
    }
    if (e == 0 && dump) m->SetDumpOptions(1, 0, 0, 0);
    if (e) {
        std::fprintf(stderr, "module failed with %d\n%s\n", e, b.console.str().c_str());
        return out;
    }
    m->SetInitialized(1);
    omp_set_num_threads(threads);
    // Rates count only cells inside the region, since both loops skip the rest.
    long cells = 0;
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) cells += m->InRegion(r, c);

    // The plain loop: the same columns through the kernel, one inner step each.
    const int n = m->layerCount;
    // One workspace per thread, picked by thread number in the loop below, so no two threads share
    // scratch arrays and none is built while the clock runs.
    std::vector<ColumnWorkspace> ws;
    for (int t = 0; t < threads; ++t) ws.emplace_back(n);
    // One flat block with room for index 0 in each dimension, so the module's one-based indices
    // fit unchanged. At the default size with 10 layers it holds 1001 * 1001 * 11 values, about 88
    // MB.
    std::vector<double> thetaCopy(static_cast<size_t>(R + 1) * (C + 1) * (n + 1));
    // The plain loop runs first and works on this copy. Writing to the module's own water contents
    // would give the module a different start state for its timed run.
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c)
            if (m->InRegion(r, c))
                std::memcpy(&thetaCopy[(static_cast<size_t>(r) * (C + 1) + c) * (n + 1)], m->theta[r][c],
                            sizeof(double) * (n + 1));
    auto t0 = std::chrono::steady_clock::now();
    // Each row is handled by one call, and a call writes only to its own row of thetaCopy and its
    // thread's workspace, so no locking is needed.
    for (int s = 0; s < Steps; ++s)
        ParallelRows(1, R, C, [&](int r) {
            ColumnWorkspace& w = ws[static_cast<size_t>(omp_get_thread_num())];
            for (int c = 1; c <= C; ++c) {
                if (!m->InRegion(r, c)) continue;
                const soiltyperecord& soil = (*m->soilTable)[static_cast<int>(m->soilTypes[r][c])];
                double* th = &thetaCopy[(static_cast<size_t>(r) * (C + 1) + c) * (n + 1)];
                w.z[0] = m->geodeticHeads[r][c][0];
                w.q[0] = 0;
                for (int k = 1; k <= n; ++k) {
                    w.dz[k] = soil.thickness[static_cast<size_t>(k)];
                    w.thetaSat[k] = soil.theta_sat[static_cast<size_t>(k)];
                    w.thetaRes[k] = soil.theta_res[static_cast<size_t>(k)];
                    w.theta[k] = th[k];
                    // Heads come from the module's unchanged start state in every step; of the
                    // column's state, only the water contents are carried on, through thetaCopy.
                    w.h[k] = m->hydraulicHeads[r][c][k];
                    w.z[k] = m->geodeticHeads[r][c][k];
                    w.q[k] = 0;
                }
                soilcolumn::ColumnInputs in;
                in.soil = &soil;
                // Equal lengths mean that a single inner step covers the whole day, so water_mm is
                // the full daily rain.
                in.dt_s = in.stepLength_s = 86400;
                in.water_mm = rain[r][c];
                in.potentialEvaporation_mm = 0.5;
                in.vegetationLayers = 1;
                in.vegetation[0].present = true;
                in.vegetation[0].potentialTranspiration_mm = 1.5;
                // The module's stacks count vegetation layers from 1 and the kernel's inputs from
                // 0, so layer 1 here feeds entry 0.
                in.vegetation[0].rootDepth_m = m->rootDepth[1][r][c];
                in.vegetation[0].coverage = m->vegetationCover[1][r][c];
                in.vegetation[0].hReduDry_m = 3.45;
                in.qbRedFactor_mm = 2;
                in.invKelsqlat = 1;
                soilcolumn::ColumnState st;
                // State and fluxes are built anew for every cell and step, so nothing passes from
                // one column to the next on the same thread.
                st.groundwaterLevel = m->groundwaterLevel[r][c];
                st.groundwaterDistance = m->groundwaterDistance[r][c];
                soilcolumn::ColumnFluxes f;
                soilcolumn::RunColumnInnerStep(w, in, st, f);
                for (int k = 1; k <= n; ++k) th[k] = w.theta[k];
            }
        });
    out.plainRate = cells * Steps / Seconds(t0);

    // Relative file names in the control text now resolve inside the benchmark directory. Run
    // leaves the process there; main switches back at its end.
    std::filesystem::current_path(dir);
    layeredsnowsetup& sn = m->snowSetup;
    if (snow)
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                if (m->InRegion(r, c)) sn.swes[r][c][sn.m] = 60;  // thickness and density derived
    // Restarting the clock here keeps construction, the plain loop and the snow start values out
    // of the module's time.
    t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < Steps; ++s) {
        if (snow)  // the snow model's part: the pack's outflow of the step starts at 0
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c)
                    if (m->InRegion(r, c)) sn.swel[r][c][0] = 0;
        // The three calls form one step and are timed together. With s = 0, 1, 2 they get 1, 2 and
        // 3 January 2000 at hour 24, following on from the start date in the control text.
        m->BeginTimeStep(24, 1 + s, 1, 2000);
        m->RunTimeStep(24, 1 + s, 1, 2000);
        m->FinishTimeStep(24, 1 + s, 1, 2000);
    }
    out.moduleRate = cells * Steps / Seconds(t0);
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c)
            if (m->InRegion(r, c)) {
                // Collected by one thread in row order, so a value's position does not depend on
                // the thread count. Without heat and snow a cell adds 11 values: direct flow and
                // ten water contents.
                out.bits.push_back(m->directflow[r][c]);
                for (int k = 1; k <= n; ++k) out.bits.push_back(m->theta[r][c][k]);
                if (heat)
                    for (int k = 1; k <= n; ++k) out.bits.push_back(m->soilTemperature[r][c][k]);
                if (snow)
                    for (gridstack st : {sn.swes, sn.swel, sn.temperature})
                        for (int i = 0; i <= sn.m; ++i) out.bits.push_back(st[r][c][i]);
            }
    // Adds the exchange totals for zones 1 to 3, the codes main writes to zones.asc. Index 0 is
    // included even without tracers. Sums over many cells are where a changed order of addition
    // would show up in the last bits.
    for (int t = 0; t <= tracers; ++t)
        for (int i = 1; i <= 3; ++i) out.bits.push_back(m->exchange.Qg.at(t, i));
    // The module is finalized and destroyed before the registered grids are released, because it
    // was built while they were its inputs.
    m->FinalizeModel(false);
    m.reset();
    for (auto& [i, g] : standins) {
        b.ini.ReleaseGrid(i);
        mem.free_matrix(g, 1, R, 1, C);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) R = std::atoi(argv[1]);
    if (argc > 2) C = std::atoi(argv[2]);
    if (argc > 3) Steps = std::atoi(argv[3]);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pluvo_bench_soil_cell_loop";
    std::filesystem::create_directories(dir);
    // The fixed seed repeats the domain only as long as the draws keep their order: per cell first
    // height, then soil, then groundwater depth. An extra draw in the loop changes every value
    // after it.
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> zones(static_cast<size_t>(R) * C), dem(zones.size()), soil(zones.size()), lu(zones.size(),
                                                                                                        1.0),
        table(zones.size());
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            const size_t i = static_cast<size_t>(r * C + c);
            // Integer division cuts the columns into three vertical strips. With C = 1000, column
            // 333 gives 1 + 999 / 1000 = 1, column 334 gives 1 + 1002 / 1000 = 2, and column 667
            // starts zone 3.
            zones[i] = 1 + 3 * c / C;
            dem[i] = 400 + 0.2 * r + 0.1 * c + 5 * u(rng);
            // The remainder is taken before 1 is added, so the codes stay within the three soil
            // records.
            soil[i] = 1 + static_cast<int>(3 * u(rng)) % 3;
            // Negative because the depth is measured downwards from the surface.
            table[i] = -(0.3 + 1.2 * u(rng));
        }
    // River links: every hundredth cell, grouped in links of ten cells per sub-basin.
    std::vector<double> links(zones.size(), -9999);
    // The link code is the cell's zone number. With 1000 columns the links fall on columns 0, 100,
    // up to 900 of every row; other column counts shift them from row to row.
    for (size_t i = 0; i < links.size(); i += 100) links[i] = zones[i];
    const auto old = std::filesystem::current_path();
    // WriteGrid gets bare file names, so the directory is switched around the calls.
    std::filesystem::current_path(dir);
    WriteGrid("rl.asc", links);
    WriteGrid("zones.asc", zones);
    WriteGrid("dem.asc", dem);
    WriteGrid("soil.asc", soil);
    WriteGrid("lu.asc", lu);
    WriteGrid("gwstand.asc", table);
    std::filesystem::current_path(old);
    std::printf("soil sub-step on %d x %d cells, %d steps\n", R, C, Steps);
    for (int method : {2, 3}) {
        // The two runs follow one another, each with its own module built from the same files, so
        // they do not compete for the processor.
        result one = Run(method, 1, dir), eight = Run(method, 8, dir);
        std::printf("method %d: module %.0f / %.0f cell-substeps/s at 1 / 8 threads (x%.1f); plain kernel loop %.0f / %.0f",
                    method, one.moduleRate, eight.moduleRate, eight.moduleRate / one.moduleRate, one.plainRate,
                    eight.plainRate);
        // Both rates are per cell, so their ratio is the extra time. For example, 1.2 million for
        // the plain loop against 1.0 million for the module prints 20%.
        if (method == 2) std::printf("; module overhead on 1 thread %.0f%%", 100 * (one.plainRate / one.moduleRate - 1));
        // Sizes are compared first so that memcmp stays within both arrays. Comparing bytes is
        // stricter than ==, since 0.0 and -0.0 count as different.
        const bool same = one.bits.size() == eight.bits.size() &&
                          std::memcmp(one.bits.data(), eight.bits.data(), one.bits.size() * sizeof(double)) == 0;
        std::printf("; results %s at 1 and 8 threads\n", same ? "identical" : "DIFFER");
    }
    // Heat transport beside heat off (method 2); the plain loop carries no heat.
    for (int heat : {1, 11, 12}) {
        result one = Run(2, 1, dir, heat), eight = Run(2, 8, dir, heat);
        const bool same = one.bits.size() == eight.bits.size() &&
                          std::memcmp(one.bits.data(), eight.bits.data(), one.bits.size() * sizeof(double)) == 0;
        std::printf("method 2 with heat method %d: module %.0f / %.0f cell-substeps/s at 1 / 8 threads (x%.1f); "
                    "results %s at 1 and 8 threads\n",
                    heat, one.moduleRate, eight.moduleRate, eight.moduleRate / one.moduleRate,
                    same ? "identical" : "DIFFER");
    }
    // Dump mode watching without an event, and the river-link copies in row 0.
    {
        result off = Run(2, 8, dir), on = Run(2, 8, dir, 0, true);
        // The sign follows the rate: a negative percentage means that dump mode slows the step
        // down.
        std::printf("method 2, 8 threads: dump mode off %.0f, on (no event) %.0f cell-substeps/s (%+.1f%%)\n",
                    off.moduleRate, on.moduleRate, 100 * (on.moduleRate / off.moduleRate - 1));
        // Apart from the interaction number both runs have the same settings, so the results are
        // expected to agree bit for bit, not just closely.
        result inPlace = Run(2, 8, dir, 0, false, 1), copies = Run(2, 8, dir, 0, false, 2);
        const bool same = inPlace.bits.size() == copies.bits.size() &&
                          std::memcmp(inPlace.bits.data(), copies.bits.data(), inPlace.bits.size() * sizeof(double)) == 0;
        std::printf("method 2, 8 threads, 1%% river-link cells, empty rivers: in place %.0f, row-0 copies %.0f "
                    "cell-substeps/s (%+.1f%%); results %s\n",
                    inPlace.moduleRate, copies.moduleRate, 100 * (copies.moduleRate / inPlace.moduleRate - 1),
                    same ? "identical" : "DIFFER");
    }
    // Tracers (method 3): cost of each tracer beside none.
    const result none = Run(3, 1, dir);
    for (int tracers : {1, 2, 4}) {
        result one = Run(3, 1, dir, 0, false, 0, tracers), eight = Run(3, 8, dir, 0, false, 0, tracers);
        const bool same = one.bits.size() == eight.bits.size() &&
                          std::memcmp(one.bits.data(), eight.bits.data(), one.bits.size() * sizeof(double)) == 0;
        // The added time is divided evenly among the tracers. If the rate falls from 1.2 to 1.0
        // million with two tracers, the step takes 20% longer and 10% per tracer is printed.
        std::printf("method 3 with %d tracers: module %.0f / %.0f cell-substeps/s at 1 / 8 threads; %.1f%% per tracer "
                    "on 1 thread; results %s at 1 and 8 threads\n",
                    tracers, one.moduleRate, eight.moduleRate, 100 * (none.moduleRate / one.moduleRate - 1) / tracers,
                    same ? "identical" : "DIFFER");
    }
    {
        result one = Run(2, 1, dir, 11, false, 0, 0, true), eight = Run(2, 8, dir, 11, false, 0, 0, true);
        // The test for empty bits keeps two runs that failed in setup from being reported as
        // identical.
        const bool same = !one.bits.empty() && one.bits.size() == eight.bits.size() &&
                          std::memcmp(one.bits.data(), eight.bits.data(), one.bits.size() * sizeof(double)) == 0;
        std::printf("method 2 with heat method 11 and layered snow: module %.0f / %.0f cell-substeps/s at 1 / 8 "
                    "threads (x%.1f); results %s at 1 and 8 threads\n",
                    one.moduleRate, eight.moduleRate, eight.moduleRate / one.moduleRate, same ? "identical" : "DIFFER");
    }
    std::filesystem::current_path(old);
    return 0;
}
