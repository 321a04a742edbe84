// Groundwater flow on a hand-made registry: zone grid, DEM and the soil's grids are
// registered as stand-ins ("groundwater_distance" constant), so a test sets any cell
// of any input grid before building the module. Layer 1 follows the stand-in soil;
// the test aquifer is usually layer 2, whose top is the DEM minus the soil depth.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/statisticdescriptor.h"
#include "lateral/groundwater_module.h"
#include "settings/soil_table.h"
#include "test_support.h"

namespace gwtest {

// The values of "[groundwater_flow]" a test changes.
struct options {
    int flow = 1;
    double interval = 60;  // min
    int method = 1, maxiter = 100000;
    std::string maxerror = "1e-12", alpha = "1", sor = "1";
    int gridRead = 0, layers = 2;
    std::string control = "0 0", controlFile = "cp.txt";
    std::string pondLine = "0 no ponds";  // empty: no Use-Pond line
    std::vector<int> codes = {};         // heads write codes per layer (0 when not given)
};

inline std::string Section(const options& o) {
    std::ostringstream s;
    s << o.flow << "\n" << o.interval << "\n";
    if (o.flow == 0) return s.str();
    s << o.method << " method\n" << o.maxiter << "\n" << o.maxerror << "\n" << o.alpha << "\n" << o.sor << "\n"
      << o.gridRead << "\n" << o.layers << " layers\n" << o.control << "\n" << o.controlFile << "\n";
    if (!o.pondLine.empty()) s << o.pondLine << "\n";
    for (int k = 1; k <= o.layers; ++k) {
        const int code = k <= static_cast<int>(o.codes.size()) ? o.codes[k - 1] : 0;
        s << "heads" << k << ".asc\n" << code << "\nflowx" << k << ".asc\n0\nflowy" << k << ".asc\n0\nbal" << k
          << ".asc\n0\n";
    }
    return s.str();
}

struct harness {
    testsupport::TempDir tmp;
    std::ostringstream console;
    std::unique_ptr<messagestream> ms;
    gridtable table;
    memory_handling mem;
    zonetable zones;
    SoilTable soil;
    statisticdescriptortable descriptors;
    ModelSettings settings;
    int nrows, ncols;
    double cellsize;
    std::vector<gridmatrix> owned;
    std::unique_ptr<gwflowclass> gw;
    int error = -1;

    // rows x cols cells of cs m; soil profile depth soilDepth m; zone code 1 everywhere.
    harness(int rows, int cols, double cs, double soilDepth = 2) : nrows(rows), ncols(cols), cellsize(cs) {
        ms = std::make_unique<messagestream>(tmp.file("diag.xml"), 4, &console);
        mem.msg = ms.get();
        soil.entries.resize(2);
        soil.entries[0].code = 1;
        soil.entries[1].code = 1;
        soil.entries[1].layerCount = 1;
        soil.entries[1].thickness = {soilDepth, soilDepth};
        add("[zone_grid]", 1);
        add("[elevation_model]", 0);
    }
    ~harness() {
        gw.reset();
        for (gridmatrix g : owned) mem.free_matrix(g, 1, nrows, 1, ncols);
    }
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    // Registers a grid of value v at the next entry (or returns the one registered).
    gridmatrix add(const std::string& id, double v) {
        gridmatrix g = mem.matrix(1, nrows, 1, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = v;
        owned.push_back(g);
        int i = 1;
        while (table.entries[i].inUse) ++i;
        gridtableentry& e = table.entries[i];
        e.inUse = true;
        e.identifier = id;
        e.fileName = id;
        e.grid = g;
        e.firstRow = 1;
        e.lastRow = nrows;
        return g;
    }
    gridmatrix get(const std::string& id) const {
        for (int i = 1; i <= GRIDTABLE_LAST && table.entries[i].inUse; ++i)
            if (table.entries[i].identifier == id) return table.entries[i].grid;
        return nullptr;
    }
    int index(const std::string& id) const {
        for (int i = 1; i <= GRIDTABLE_LAST && table.entries[i].inUse; ++i)
            if (table.entries[i].identifier == id) return i;
        return 0;
    }
    void fill(const std::string& id, double v) {
        gridmatrix g = get(id);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = v;
    }

    // The soil's stand-ins and n layers of thickness m, conductivity k [m/s] and
    // storage coefficient s, no fixed cells and no leakage.
    void standard(int n, double dem, double gwd, double m, double k, double s) {
        fill("[elevation_model]", dem);
        add("groundwater_recharge", 0);
        add("groundwater_distance", gwd);
        add("soil_types", 1);
        add("baseflow", 0);
        for (int l = 1; l <= n; ++l) {
            const std::string t = std::to_string(l);
            add("aquifer_thickness_" + t, m);
            add("gw_k_x_" + t, k);
            add("gw_k_y_" + t, k);
            add("gw_storage_coeff_" + t, s);
            add("gw_boundary_fix_h_" + t, NODATA);
            add("gw_boundary_fix_q_" + t, NODATA);
        }
        for (int l = 1; l < n; ++l) add("gw_kolmation_" + std::to_string(l), 0);
    }

    // Zone table from the zone grid's codes.
    void rankZones() {
        zones = zonetable{};
        zones.records.resize(1);
        zones.records[0].code = 1;
        gridmatrix z = get("[zone_grid]");
        std::vector<int> codes;
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (z[r][c] != NODATA) codes.push_back(static_cast<int>(z[r][c]));
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        zones.count = static_cast<int>(codes.size());
        zones.largestCode = codes.empty() ? 0 : codes.back();
        zones.codeToIndex.assign(static_cast<size_t>(zones.largestCode) + 1, 0);
        for (size_t i = 0; i < codes.size(); ++i) {
            zonerecord rec;
            rec.code = codes[i];
            rec.share = 1.0 / static_cast<double>(codes.size());
            zones.records.push_back(rec);
            zones.codeToIndex[static_cast<size_t>(codes[i])] = static_cast<int>(i) + 1;
        }
    }

    // Writes the control file and builds the module; its error code.
    int build(const std::string& section, const std::string& extra = "", int substeps = 1) {
        testsupport::WriteFile(tmp.file("c.ctl"), "[groundwater_flow]\n" + section + extra);
        rankZones();
        settings.controlFile = tmp.file("c.ctl");
        settings.zones = &zones;
        settings.ncols = ncols;
        settings.nrows = nrows;
        settings.firstRow = 1;
        settings.lastRow = nrows;
        settings.cellsize = cellsize;
        settings.nodata = NODATA;
        settings.soil = &soil;
        settings.outputDirectory = tmp.path().string() + "/";
        settings.inputDirectory = tmp.path().string() + "/";
        gw = std::make_unique<gwflowclass>(&error, ms.get(), descriptors.data(), descriptors.usable(),
                                           "groundwater_flow", settings, &table, &zones, nullptr, substeps);
        if (error == 0) gw->SetInitialized(1);
        return error;
    }
    int build(const options& o, const std::string& extra = "", int substeps = 1) {
        return build(Section(o), extra, substeps);
    }

    // Sets up the tracers 1.. of table (record 0 empty); the error code.
    int initTracers(std::vector<tracerrecord>& table) {
        int e = -1;
        gw->InitTracers(&e, static_cast<int>(table.size()) - 1, table.data(), descriptors.data(), descriptors.usable());
        return e;
    }

    // n sub-steps of one model step dated 1 January 2000, 1 h.
    void step(int n = 1) {
        gw->BeginTimeStep(1, 1, 1, 2000);
        for (int i = 0; i < n; ++i) gw->RunTimeStep(1, 1, 1, 2000);
    }
    gridmatrix head(int k) const { return gw->Layer(k).head; }
    bool logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
    std::string file(const std::string& name) const { return testsupport::ReadFile(tmp.file(name)); }
};

// Values printed by the numpy/scipy reference script, one per line.
inline std::vector<double> Reference(const std::string& args) {
    const std::string cmd = std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR "/tests/lateral/gw_reference.py " + args;
    testsupport::CommandResult r = testsupport::Run(cmd);
    std::vector<double> v;
    std::istringstream in(r.output);
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace gwtest
