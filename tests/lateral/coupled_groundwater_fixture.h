// Soil columns coupled to groundwater flow, as the driver couples them: a small sloping
// domain of the soil fixture (cells of 100 m, the DEM rising with row and column), one or
// two aquifer layers under it (layer 1 the soil's saturated zone), no rain, no
// evaporation, and the sub-steps run soil first, then groundwater flow.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lateral/groundwater_module.h"
#include "unsatzone/soil_domain_fixture.h"

namespace gwcoupled {

// "[groundwater_flow]": point relaxation to 1e-12 m, no ponds.
inline std::string GroundwaterSection(int interval, int layers = 1) {
    std::string s = "1\n" + std::to_string(interval) + "\n1 method\n100000\n1e-12\n1\n1\n0\n" +
                    std::to_string(layers) + " layers\n0 0\ncp.txt\n0 no ponds\n";
    for (int k = 1; k <= layers; ++k) {
        const std::string n = std::to_string(k);
        s += "heads" + n + ".asc\n0\nflowx" + n + ".asc\n0\nflowy" + n + ".asc\n0\nbal" + n + ".asc\n0\n";
    }
    return s;
}

// A tracer carried as a concentration that neither decays nor has a ceiling in reach.
inline tracerrecord ConservativeTracer(const char* name) {
    tracerrecord t;
    t.name = name;
    t.evaporating = 1;
    t.max_conc = 1e12;
    t.half_time = -9999;
    t.statext = "sta";
    t.gridext = "asc";
    return t;
}

struct coupledrun {
    unsattest::domainsetup setup;
    std::unique_ptr<gwflowclass> gw;
    std::vector<hrurecord> hrus;
    std::unique_ptr<unsattest::domainrun> run;
    // Changes to the aquifer grids before groundwater flow is built on them.
    std::function<void(unsattest::domainrun&)> editGrids;

    // rows x cols cells, daily steps of `substeps` sub-steps; layers of 1 m (layer 1 takes
    // the soil's depth) at conductivity k [m/s] and storage coefficient 0.2; leakage
    // [1/s] between neighbouring layers; tracers 1..count of table (record 0 unused).
    coupledrun(int rows, int cols, int substeps, int layers, double k, double leakage, tracerrecord* table,
               int count) {
        setup.rows = rows;
        setup.cols = cols;
        setup.interval = 1440;
        setup.method = 2;
        setup.substeps = substeps;
        setup.glaciers = setup.pond = setup.drains = setup.flowTimes = false;
        setup.coupled = true;
        setup.tracers = count;
        setup.tracerTable = table;
        for (int l = 1; l <= layers; ++l) {
            const std::string n = std::to_string(l);
            for (const auto& [id, v] : std::vector<std::pair<std::string, double>>{{"aquifer_thickness_", 1},
                                                                                  {"gw_k_x_", k},
                                                                                  {"gw_k_y_", k},
                                                                                  {"gw_storage_coeff_", 0.2},
                                                                                  {"gw_boundary_fix_h_", -9999},
                                                                                  {"gw_boundary_fix_q_", -9999}})
                setup.gridsBeforeBuild.push_back({id + n, v});
        }
        for (int l = 1; l < layers; ++l)
            setup.gridsBeforeBuild.push_back({"gw_kolmation_" + std::to_string(l), leakage});
        setup.editControl = [layers, this](std::string& control) {
            const std::string off = "[groundwater_flow]\n0\n60\n";
            ASSERT_NE(control.find(off), std::string::npos);
            control.replace(control.find(off), off.size(),
                            "[groundwater_flow]\n" + GroundwaterSection(setup.interval, layers));
        };
        setup.beforeTracers = [this, table, count](unsattest::domainrun& r, const ModelSettings& settings) {
            if (editGrids) editGrids(r);
            int e = 0;
            gw = std::make_unique<gwflowclass>(&e, &r.s.ms, r.descriptors.data(), r.descriptors.usable(),
                                               "groundwater_flow", settings, &r.s.table,
                                               &r.module->SoilModelZones(), &hrus, setup.substeps);
            if (e) throw e;
            gw->SetSubsteps(setup.substeps);
            gw->threadCells = 1;
            if (count > 0) {
                gw->InitTracers(&e, count, table, r.descriptors.data(), r.descriptors.usable());
                if (e) throw e;
            }
            gw->SetInitialized(1);
        };
        run = std::make_unique<unsattest::domainrun>(setup);
    }
    // Groundwater flow goes before the registry it is built on.
    ~coupledrun() {
        if (gw) gw->ReleaseTracers();
        gw.reset();
    }
    int build() { return run->build(); }
    unsatzonmodellklasse& soil() { return *run->module; }
    bool computed(int r, int c) { return soil().InRegion(r, c) && gw->Computed(r, c); }
    // No rain and no evaporation in the step to come.
    void dry() {
        for (const char* id : {"precipitation", "pot_transpiration1", "potential_evaporation", "real_transpiration0",
                               "real_transpiration1", "real_evaporation"}) {
            gridmatrix g = run->grid(id);
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) g[r][c] = 0;
        }
    }
};

}  // namespace gwcoupled
