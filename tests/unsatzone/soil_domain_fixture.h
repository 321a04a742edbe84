// A synthetic domain of R x C cells (three sub-basins by column thirds, two soil types,
// glacier shares 0, 0.25 and 1, ponding, tile drains, flow times of 1 to 3 steps) with
// the unsaturated zone built on it and the grids of other modules as stand-ins the
// test fills per step. The module is driven as the driver drives it.
#pragma once

#include <cmath>
#include <functional>
#include <omp.h>
#include <string>
#include <utility>
#include <vector>

#include "framework/parallel_rows.h"
#include "unsatzone_fixture.h"

namespace unsattest {

struct domainrun;

struct domainsetup {
    int rows = 12, cols = 20;
    int method = 2;
    int substeps = 1;
    int interval = 720;  // min
    bool glaciers = true, pond = true, drains = true, flowTimes = true;
    // Irrigation rules: code 1 (groundwater) in the first sub-basin, code 2 (river) in
    // the third, none in the second.
    bool irrigation = false;
    std::string statcode = "0";
    std::string controlCell = "0 0";
    int heatMethod = 0;  // heat transport off at 0
    bool coupled = false;  // groundwater coupling: "baseflow" is a rate the test sets
    int swi = 0;           // surface water interaction
    // River-link code of a cell (-9999 none); with it the river grids: a bed 3 cm deep,
    // 5 m wide, kolmation 1e-4 1/s.
    std::function<double(int, int)> riverLink;
    // Tracers 1..count of table (the table outlives the run); each gets a stand-in input
    // concentration grid "concflux_tracer_<t>_input" of value inflow[t].
    int tracers = 0;
    tracerrecord* tracerTable = nullptr;
    double inflow[10] = {};
    bool inflowGrids = true;
    // Stand-in flux-concentration grids of upstream modules ("concflux_tracer_1_<module>"
    // of the value), and whether interception runs before snow (the water input's order).
    std::vector<std::pair<std::string, double>> upstreamGrids;
    bool interceptionFirst = false;
    std::function<void(std::string&)> editControl;  // last changes to the control file text
    bool layeredSnow = false;  // with heat transport: "[LayeredSnowModel]" on, three snow levels
    // Stand-ins of other modules' grids (identifier, value) registered before the module
    // is built, so that its construction binds them.
    std::vector<std::pair<std::string, double>> gridsBeforeBuild;
    // Called after the module is built and coupled, before its tracer set-up: modules
    // the driver builds after the soil (groundwater flow) and their tracer set-up.
    std::function<void(domainrun&, const ModelSettings&)> beforeTracers;
};

// "[LayeredSnowModel]" on with the given ice effectiveness, and one snow type of three
// levels, 0.05 to 0.1 m thick at 200 to 300 kg/m3.
inline std::string LayeredSnowSection(const std::string& effectiveness = "0.5") {
    std::string s = "1\n0 method\n0\n0\n0 offset\n0.01 drainage density\n0.1 holding capacity\n" + effectiveness +
                    "\n" + effectiveness + "\n";
    for (const char* name : {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens"})
        s += std::string(name) + ".stk\n0\n";
    return s + "upper.asc\n0\n";
}
inline std::string LayeredSnowProperties() {
    return "1 snow types\n"
           "1 snow { method = MultipleHorizons; layers = 1 1 1; ksat = 1e-4 1e-4 1e-4;\n"
           " theta_sat = 0.7 0.65 0.6; theta_res = 0.02 0.02 0.02; alpha = 10 10 10; Par_n = 2.5 2.5 2.5;\n"
           " thickness = 0.05 0.08 0.1; DryDensity = 200 250 300; DryHeatCapacity = 0 0 0;\n"
           " DryThermalConduct = 0.1 0.1 0.1; }\n";
}

// Snow of amount a (mm) added as the snow model adds it: to the top level holding snow,
// or to the bottom level of an empty pack (thickness and density then derived by the
// soil's cell preparation).
inline void DepositSnow(unsatzonmodellklasse& m, int r, int c, double a) {
    layeredsnowsetup& s = m.snowSetup;
    const int M = s.m;
    double* swes = s.swes[r][c];
    int e = M;
    while (e - 1 >= 1 && swes[e - 1] > 0) --e;
    double* thick = s.thickness[r][c];
    double* dens = s.density[r][c];
    if (swes[e] <= 0) {
        thick[e] = dens[e] = s.temperature[r][c][e] = -9999;
    } else {
        thick[e] += a / s.type().DryDensity[static_cast<size_t>(e)];
        dens[e] = (swes[e] + s.swel[r][c][e] + a) / (thick[e] * 1000);
    }
    swes[e] += a;
}

// Sets the OpenMP thread count and schedule for its lifetime.
struct threadsetting {
    int oldThreads;
    omp_sched_t oldKind;
    int oldChunk;
    threadsetting(int threads, omp_sched_t kind, int chunk) : oldThreads(omp_get_max_threads()) {
        omp_get_schedule(&oldKind, &oldChunk);
        omp_set_num_threads(threads);
        omp_set_schedule(kind, chunk);
    }
    ~threadsetting() {
        omp_set_num_threads(oldThreads);
        omp_set_schedule(oldKind, oldChunk);
    }
};

// A domain of daily steps.
inline domainsetup Daily(int rows, int cols) {
    domainsetup d;
    d.rows = rows;
    d.cols = cols;
    d.interval = 1440;
    return d;
}

struct domainrun {
    domainsetup d;
    SettingsRun s{false};
    memory_handling mem;
    statisticdescriptortable descriptors;
    std::vector<std::pair<int, gridmatrix>> standins;
    std::unique_ptr<unsatzonmodellklasse> module;
    int error = -1;

    explicit domainrun(const domainsetup& setup) : d(setup) { mem.msg = &s.ms; }
    ~domainrun() {
        module.reset();
        for (auto& [i, g] : standins) {
            s.ini->ReleaseGrid(i);
            mem.free_matrix(g, 1, d.rows, 1, d.cols);
        }
    }
    domainrun(const domainrun&) = delete;
    domainrun& operator=(const domainrun&) = delete;

    std::string head() const {
        return "ncols\t" + std::to_string(d.cols) + "\nnrows\t" + std::to_string(d.rows) +
               "\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    }
    // Writes an ASCII grid of f(r, c) (rows and columns from 1).
    void writeGrid(const std::string& name, const std::function<double(int, int)>& f) {
        std::string t = head();
        for (int r = 1; r <= d.rows; ++r) {
            for (int c = 1; c <= d.cols; ++c) t += std::to_string(f(r, c)) + (c < d.cols ? " " : "\n");
        }
        s.write(name, t);
    }
    gridmatrix standin(const std::string& id, double v = 0) {
        gridmatrix g = mem.matrix(1, d.rows, 1, d.cols, d.rows);
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) g[r][c] = v;
        const int i = s.ini->FirstFreeGridIndex();
        s.ini->RegisterGrid(i, id, g, nullptr, 0, id, 0, 1, d.rows);
        standins.emplace_back(i, g);
        return g;
    }
    gridmatrix grid(const std::string& id) const { return s.grid(id.c_str()); }

    // Sub-basin of a cell by its column third; the corner cell has no zone.
    int zoneOf(int r, int c) const { return r == 1 && c == 1 ? -9999 : 1 + 3 * (c - 1) / d.cols; }

    int build() {
        writeGrid("zones.asc", [&](int r, int c) { return zoneOf(r, c); });
        writeGrid("dem.asc", [&](int r, int c) { return 500 + 3 * r + 2 * c; });
        writeGrid("soil.asc", [&](int r, int c) { return 1 + (r + c) % 2; });
        writeGrid("lu.asc", [](int, int) { return 1; });
        std::string extra;
        int count = 0;
        auto add = [&](const std::string& file, const std::string& id, const std::function<double(int, int)>& f) {
            writeGrid(file, f);
            extra += file + " " + id + " 0\n";
            ++count;
        };
        if (d.glaciers) add("ice.asc", "ice_firn", [](int r, int c) { return (r * 7 + c) % 11 == 0 ? 1.0 : (r + c) % 5 == 0 ? 0.25 : 0.0; });
        if (d.pond) add("pond.asc", "max_ponding_storage", [](int r, int) { return r % 2 ? 0.02 : 0.0; });
        if (d.drains) {
            add("dd.asc", "drainage_depth", [](int, int c) { return c % 3 == 0 ? 0.3 : -9999; });
            add("ds.asc", "drainage_distance", [](int, int c) { return c % 3 == 0 ? 15 : -9999; });
        }
        if (d.flowTimes) {
            const double step = d.interval * 60.0;
            add("ft.asc", "flow_times", [&](int r, int c) {
                const double t[4] = {1, step, step + 1, 2 * step + 1};
                return t[(r + 2 * c) % 4];
            });
        }
        if (d.riverLink) {
            // Read at the domain set-up (before the standard grids) to form the river links.
            writeGrid("rl.asc", d.riverLink);
            extra += "rl.asc river_links readcode = 1 ; defaultValue = -9999 ; fillcode = 0\n";
            ++count;
            add("rd.asc", "river_depth", [](int, int) { return 0.03; });
            add("rw.asc", "river_width", [](int, int) { return 5.0; });
            add("ko.asc", "kolmation", [](int, int) { return 1e-4; });
        }
        if (d.irrigation) add("ir.asc", "irrigation_codes", [&](int r, int c) {
            const int z = zoneOf(r, c);
            return z == 1 ? 1.0 : z == 3 ? 2.0 : 0.0;
        });
        options o;
        o.swi = d.swi;
        o.method = d.method;
        o.pond = d.pond;
        o.drainage = d.drains;
        o.statcode = d.statcode;
        o.controlCell = d.controlCell;
        o.subbasinRows = "1 2 3\n24 12 6\n48 24 96\n0.1 0.1 0.1\n1 2 0.5\n0.5 1 0.2\n0 0 0\n";
        if (d.method == 3) o.tail = "60 min step\nsubsteps.stat 0\nsubsteps.asc\n0\n";
        std::vector<std::pair<std::string, std::string>> sections = {{"[standard_grids]", StandardGrids(extra, count)}};
        if (d.irrigation) {
            sections.push_back({"[irrigation]", "1\n" + std::to_string(d.interval) + "\n"});
            sections.push_back({"[irrigation_table]", "2\n1 from_groundwater 3 1 25 5\n2 from_river 3 2 25 5\n"});
        }
        if (d.heatMethod > 0) {
            std::string h = HeatSection();
            const std::string method = "\n1 method\n";
            h.replace(h.find(method), method.size(), "\n" + std::to_string(d.heatMethod) + " method\n");
            sections.push_back({"[heat_transfer]", h});
            if (d.layeredSnow) {
                sections.push_back({"[LayeredSnowModel]", LayeredSnowSection()});
                sections.push_back({"[LayeredSnowProperties]", LayeredSnowProperties()});
            }
        }
        std::string control = Control(o, sections);
        const std::string from = "[unsatzon_model]\n1\n60\n";
        control.replace(control.find(from), from.size(), "[unsatzon_model]\n1\n" + std::to_string(d.interval) + "\n");
        if (d.editControl) d.editControl(control);
        const int e = s.run(control, [&] {
            for (int v = 0; v <= 1; ++v) {
                standin("pot_transpiration" + std::to_string(v));
                standin("real_transpiration" + std::to_string(v));
            }
            standin("potential_evaporation");
            standin("real_evaporation");
            standin("precipitation");
            if (d.heatMethod > 0) standin("temperature", 5);
            if (d.layeredSnow) standin("rain_fraction");
            for (const auto& [id, value] : d.gridsBeforeBuild) standin(id, value);
            ModelSettings settings;
            s.ini->GetSettings(settings);
            module = std::make_unique<unsatzonmodellklasse>(&error, &s.ms, descriptors.data(), descriptors.usable(),
                                                            "unsatzon_model", settings, &s.table, settings.irrigation,
                                                            settings.processRegions, d.substeps);
            if (error) throw error;
            module->SetWaterInputGrid(d.interceptionFirst);
            module->SetGroundwaterCoupling(d.coupled);
            if (d.beforeTracers) d.beforeTracers(*this, settings);
            for (int t = 1; t <= (d.inflowGrids ? d.tracers : 0); ++t)
                standin("concflux_tracer_" + std::to_string(t) + "_input", d.inflow[t]);
            for (const auto& [name, value] : d.upstreamGrids) standin("concflux_tracer_1_" + name, value);
            module->InitTracers(&error, d.tracers, d.tracerTable, descriptors.data(), descriptors.usable());
            if (error) throw error;
            module->SetInitialized(1);
        });
        return e ? e : error;
    }

    // Forcing of step t: rain pulses on half the cells, day and night potential ET.
    void force(int t) {
        gridmatrix p = grid("precipitation"), pt = grid("pot_transpiration1"), pe = grid("potential_evaporation");
        const bool day = t % 2 == 0;
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) {
                const bool wet = (r + c) % 2 == 0;
                double rain = 0;
                if (t % 9 == 0) rain = wet ? 45 : 8;
                else if (t % 4 == 1) rain = wet ? 3 : 0.5;
                if (t % 60 > 45) rain = 0;  // dry spells
                p[r][c] = rain;
                const double pet = (day ? 2.5 : 0.2) * (1 + 0.5 * std::sin(t / 116.0));
                pt[r][c] = 0.7 * pet;
                pe[r][c] = 0.3 * pet;
            }
        if (d.heatMethod > 0) {
            // Air temperature: a yearly-like swing across zero, shifted by row.
            gridmatrix ta = grid("temperature");
            for (int r = 1; r <= d.rows; ++r)
                for (int c = 1; c <= d.cols; ++c) ta[r][c] = 2 + 12 * std::sin(t / 5.0 + 0.3 * r) + 0.1 * c;
        }
        for (const char* id : {"real_transpiration0", "real_transpiration1", "real_evaporation"}) {
            gridmatrix g = grid(id);
            for (int r = 1; r <= d.rows; ++r)
                for (int c = 1; c <= d.cols; ++c) g[r][c] = 0;
        }
    }

    // Daily steps from 1 January 2001 (forcing 9 t), in the test folder; the error code.
    int steps(int count, bool finish = true) {
        return inDir([&] {
            for (int t = 0; t < count; ++t) {
                force(9 * t);
                module->BeginTimeStep(24, 1 + t, 1, 2001);
                module->RunTimeStep(24, 1 + t, 1, 2001);
                if (finish) module->FinishTimeStep(24, 1 + t, 1, 2001);
            }
        });
    }
    // Steps first..last of d.interval minutes from 1 January 2000 (forcing, the sub-steps,
    // the end of step), dated as the driver dates them; inside the test directory.
    void runSteps(int first, int last) {
        unsatzonmodellklasse& m = *module;
        for (int t = first; t <= last; ++t) {
            force(t);
            const long hours = static_cast<long>(t) * d.interval / 60, day = (hours - 1) / 24 + 1,
                       hour = hours - (day - 1) * 24;
            m.BeginTimeStep(hour, day, 1, 2000);
            for (int s = 0; s < d.substeps; ++s) m.RunTimeStep(hour, day, 1, 2000);
            m.FinishTimeStep(hour, day, 1, 2000);
        }
    }
    // Water in the travel-time zones 2.. and in the two linear stores of sub-basin i [mm].
    double heldWater(int i, double relSum) const {
        const unsatzonmodellklasse& m = *module;
        const size_t I = static_cast<size_t>(i);
        const int mz = static_cast<int>(m.maxzeit[I]);
        const int S = m.GetSubsteps();
        double held = runoff::TransitWater(m.zonesQD.basins[I], mz, S, relSum) +
                      runoff::TransitWater(m.zonesQI.basins[I], mz, S, relSum);
        const double a = runoff::RecessionFactor(m.timeInterval, m.subbasins.kelsqd[I], false);
        const double b = runoff::RecessionFactor(m.timeInterval, m.subbasins.kelsqi[I], false);
        auto& x = module->exchange;
        held += runoff::StorageContent(x.QD.at(0, i), a) + runoff::StorageContent(x.QI.at(0, i), b);
        return held;
    }

    // Water of a cell's column and pond [mm].
    double storage(int r, int c) const {
        const unsatzonmodellklasse& m = *module;
        const soiltyperecord& soil = (*m.soilTable)[static_cast<int>(m.soilTypes[r][c])];
        double w = m.pondingStorage ? m.pondingStorage[r][c] : 0;
        for (int k = 1; k <= m.layerCount; ++k) w += 1000 * m.theta[r][c][k] * soil.thickness[static_cast<size_t>(k)];
        return w;
    }
    template <class F>
    int inDir(F&& f) {
        return s.inDir(std::forward<F>(f));
    }
};

}  // namespace unsattest
