// A run's settings object with the unsaturated zone built on it: the 4 x 3 domain of
// testsupport::WriteSmallGrids (zones 2, 5 and 7), two layered soil types, one land
// use, and stand-ins for the evapotranspiration grids the module binds.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../settings/settings_run_fixture.h"
#include "framework/statisticdescriptor.h"
#include "settings/soil_table.h"
#include "unsatzone/unsatzone_module.h"

namespace unsattest {

// Two soil types of five layers each, 0.02 to 0.3 m thick.
inline std::string SoilTable() {
    return "2\n"
           "1 loam { method = MultipleHorizons; layers = 2 2 1; ksat = 1e-5 5e-6 1e-6;\n"
           " theta_sat = 0.45 0.43 0.40; theta_res = 0.05 0.06 0.07; alpha = 3.6 2.0 1.2;\n"
           " Par_n = 1.56 1.4 1.3; thickness = 0.02 0.1 0.3; }\n"
           "2 sand { method = MultipleHorizons; layers = 1 2 2; ksat = 1e-4 5e-5 1e-5;\n"
           " theta_sat = 0.41 0.39 0.38; theta_res = 0.045 0.04 0.05; alpha = 14.5 7.5 3.0;\n"
           " Par_n = 2.68 2.0 1.8; thickness = 0.3 0.05 0.2; }\n";
}

// The values of "[unsatzon_model]" a test changes.
struct options {
    int flow = 1;
    int method = 2, swi = 0, pond = 0, drainage = 0, clay = 0;
    std::string iniGwLevel = "2";
    std::string controlCell = "0 0";
    std::string statcode = "0";
    // codes row and the six parameter rows
    std::string subbasinRows = "2 5 7\n1 1 1\n2 2 2\n0.1 0.1 0.1\n-1 -1 -1\n0.5 0.5 0.5\n0 0 0\n";
    int mode = 0;
    std::string tail;       // method 3 items and anything after
    std::string detailDir;  // put in front of the six detail file names
};

// File names of the 24 output items.
inline const std::array<std::string, OUT_COUNT>& OutputNames() {
    static const std::array<std::string, OUT_COUNT> names = {
        "sb05.asc", "sb1.asc", "wurz.asc", "theta.stk", "hh.stk", "hgeo.stk", "qunten.stk", "gwstand.asc",
        "gwtheta.asc", "gwn.asc", "gwlevel.asc", "qdrain.asc", "satt.asc", "infex.asc", "qd.asc", "qi.asc",
        "deltagw.asc", "gwin.asc", "gwex.asc", "pond.asc", "uprise.asc", "percol.asc", "macro.asc", "irrig.asc"};
    return names;
}

inline std::string Section(const options& o) {
    static const char* stats[STAT_COUNT] = {"qdrain", "gwstand", "gwn", "sb_1", "sb_2", "root", "infex", "pond",
                                            "qd", "qi", "qb", "qg", "gwin", "gwex", "macro", "infilt"};
    std::string s = std::to_string(o.flow) + "\n60\n";
    if (o.flow == 0) return s + o.tail;
    s += std::to_string(o.method) + " method\n" + std::to_string(o.swi) + "\n" + std::to_string(o.pond) + "\n" +
         std::to_string(o.drainage) + "\n" + std::to_string(o.clay) + "\n1e-9\n" + o.iniGwLevel + " ini\n";
    for (const char* st : stats) s += std::string(st) + ".stat " + o.statcode + "\n";
    for (const std::string& n : OutputNames()) s += n + "\n0\n";
    s += o.controlCell + "\n";
    for (const char* d : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
        s += o.detailDir + d + "\n";
    s += o.subbasinRows + std::to_string(o.mode) + "\nstorage.txt\n" + o.tail;
    return s;
}

// Domain grids beyond zones.asc and dem.asc: soil types, land use, albedo.
inline std::string StandardGrids(const std::string& extra = "", int extraCount = 0,
                                 const std::string& soilZones = "zones.asc") {
    return std::to_string(4 + extraCount) + "\n" + soilZones +
           " zonegrid_soilmodel 0\nsoil.asc soil_types 0\nlu.asc landuse 0\n"
           "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n" +
           extra;
}

// A complete "[heat_transfer]" with switch 1 and the freezing factor given.
inline std::string HeatSection(const std::string& heatSwitch = "1", const std::string& factor = "1.22") {
    std::string s = heatSwitch + "\n1 method\n0\n0\n";
    const char* values[19] = {"5", "-0.006", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940",
                              "2090", "334000", "1000", nullptr, "0.5", "60", "1800", "1", "1"};
    for (const char* v : values) s += std::string(v ? v : factor.c_str()) + "\n";
    return s + "temper.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\n";
}

// One land use with HReduDry 3.45 m.
inline const char* Landuse() {
    return "1\n1 meadow 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 0.1 0.02 "
           "0.5 0.8 0.9 0.5 0.2 0.3 0.3 0.2 0.3 3.45\n";
}

inline std::string Control(const options& o, std::vector<std::pair<std::string, std::string>> replace = {},
                           const std::string& extra = "") {
    std::vector<std::pair<std::string, std::string>> r = {{"[standard_grids]", StandardGrids()},
                                                          {"[soil_table]", SoilTable()},
                                                          {"[landuse_table]", Landuse()},
                                                          {"[unsatzon_model]", Section(o)}};
    // Sections the basic control file does not have are appended.
    std::string more;
    for (auto& p : replace) {
        bool found = false;
        for (auto& q : r)
            if (q.first == p.first) q.second = p.second, found = true;
        const std::string basic = testsupport::BasicControlFile();
        if (!found && basic.find(p.first + "\n") != std::string::npos) r.push_back(p), found = true;
        if (!found) more += p.first + "\n" + p.second + "\n";
    }
    return testsupport::BasicControlFile(r, more + extra);
}

struct run {
    SettingsRun s;
    memory_handling mem;
    statisticdescriptortable descriptors;
    std::vector<std::pair<int, gridmatrix>> standins;
    std::unique_ptr<unsatzonmodellklasse> module;
    int error = -1;

    run() {
        const std::string head = SettingsRun::Head();
        s.write("soil.asc", head + "1 2 1 -9999\n2 1 2 1\n-9999 2 1 2\n");
        s.write("lu.asc", head + "1 1 1 -9999\n1 1 1 1\n-9999 1 1 1\n");
        mem.msg = &s.ms;
    }
    ~run() {
        module.reset();
        for (auto& [i, g] : standins) {
            s.ini->ReleaseGrid(i);
            mem.free_matrix(g, 1, 3, 1, 4);
        }
    }
    run(const run&) = delete;
    run& operator=(const run&) = delete;

    // Registers a grid of value v under identifier (a stand-in of another module).
    void standin(const std::string& id, double v = 0) {
        gridmatrix g = mem.matrix(1, 3, 1, 4, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) g[r][c] = v;
        const int i = s.ini->FirstFreeGridIndex();
        s.ini->RegisterGrid(i, id, g, nullptr, 0, id, 0, 1, 3);
        standins.emplace_back(i, g);
    }
    // Builds the settings and the module; the module's error code (or the settings').
    // before: called after the settings, before the module (stand-ins of other modules).
    template <class F>
    int build(const std::string& control, F&& before, bool evapotranspiration = true) {
        const int e = s.run(control, [&] {
            if (evapotranspiration) {
                for (int v = 0; v <= 1; ++v) {
                    standin("pot_transpiration" + std::to_string(v));
                    standin("real_transpiration" + std::to_string(v));
                }
                standin("potential_evaporation");
                standin("real_evaporation");
            }
            before();
            ModelSettings settings;
            s.ini->GetSettings(settings);
            module = std::make_unique<unsatzonmodellklasse>(&error, &s.ms, descriptors.data(), descriptors.usable(),
                                                            "unsatzon_model", settings, &s.table,
                                                            settings.irrigation, settings.processRegions, 1);
        });
        return e ? e : error;
    }
    int build(const std::string& control, bool evapotranspiration = true) {
        return build(control, [] {}, evapotranspiration);
    }
    int build(const options& o) { return build(Control(o)); }

    // The console shows messages without their level prefix.
    bool logged(const std::string& text) const {
        for (const char* prefix : {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: "})
            if (text.rfind(prefix, 0) == 0) return s.logged(text.substr(std::string(prefix).size()));
        return s.logged(text);
    }
    std::string file(const std::string& name) const { return testsupport::ReadFile(s.tmp.file(name)); }
    // Identifiers of the registry entries from index on, up to the first free one.
    std::vector<std::string> identifiersFrom(int index) const {
        std::vector<std::string> ids;
        for (int i = index; i <= GRIDTABLE_LAST && s.table.entries[i].inUse; ++i)
            ids.push_back(s.table.entries[i].identifier);
        return ids;
    }
};

}  // namespace unsattest
