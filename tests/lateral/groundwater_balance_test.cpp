// Water balance per cell and over the domain, the storage change handed to the soil,
// leakage between layers, zone borders, tracers and results at any thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "groundwater_fixture.h"
#include "lateral/aquifer_mixing.h"

using gwtest::harness;
using gwtest::options;

namespace {

// A 15 x 15 confined layer 2 between fixed heads 10 m (west column) and 8 m (east
// column), with varying conductivity, a well and recharge.
void ConfinedCase(harness& h, double s2) {
    h.standard(2, 0, 10, 10, 1e-4, s2);
    gridmatrix kx = h.get("gw_k_x_2"), ky = h.get("gw_k_y_2");
    for (int r = 1; r <= h.nrows; ++r)
        for (int c = 1; c <= h.ncols; ++c) {
            kx[r][c] = 1e-4 * (1 + 0.5 * std::sin(r + 2.0 * c));
            ky[r][c] = 1e-4 * (1 + 0.5 * std::cos(3.0 * r - c));
        }
    for (int r = 1; r <= h.nrows; ++r) {
        h.get("gw_boundary_fix_h_2")[r][1] = 10;
        h.get("gw_boundary_fix_h_2")[r][h.ncols] = 8;
    }
    h.get("gw_boundary_fix_q_2")[8][8] = -5e-6;  // well
    for (int c = 3; c <= 6; ++c) h.get("gw_boundary_fix_q_2")[4][c] = 2e-7;  // recharge
}

// A 10 x 10 sloping DEM with layer 2 unconfined (table 3 m deep, layer top 2 m deep).
void SlopedUnconfined(harness& h) {
    h.standard(2, 50, -3, 20, 1e-4, 0.1);
    gridmatrix dem = h.get("[elevation_model]");
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 10; ++c) dem[r][c] = 50 + 0.5 * r + 0.25 * c;
}

bool Fixed(harness& h, int k, int r, int c) { return h.get("gw_boundary_fix_h_" + std::to_string(k))[r][c] != NODATA; }

}  // namespace

// Per cell at maxerror 1e-10; over the domain, where the cells' residuals add up, at 1e-12.
TEST(GroundwaterBalance, ConfinedBalanceClosesPerCellAndOverTheDomain) {
  for (const char* maxerror : {"1e-10", "1e-12"}) {
    SCOPED_TRACE(maxerror);
    harness h(15, 15, 10);
    const double S = 1e-4, dt = 3600, A = 100;
    ConfinedCase(h, S);
    options o;
    o.maxerror = maxerror;
    o.sor = "1.5";
    ASSERT_EQ(h.build(o), 0) << h.console.str();
    const gwlayer& L = h.gw->Layer(2);
    for (int step = 1; step <= 3; ++step) {
        h.step();
        double storage = 0, sources = 0, boundary = 0, scale = 0;
        for (int r = 1; r <= 15; ++r)
            for (int c = 1; c <= 15; ++c) {
                if (Fixed(h, 2, r, c)) {
                    // Inflow through the faces to free neighbours.
                    const int nb[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
                    for (auto& n : nb) {
                        if (n[0] < 1 || n[0] > 15 || n[1] < 1 || n[1] > 15 || Fixed(h, 2, n[0], n[1])) continue;
                        const double T = n[0] != r ? L.ty[std::min(r, n[0])][c] : L.tx[r][std::min(c, n[1])];
                        const double q = T * (L.head[r][c] - L.head[n[0]][n[1]]) * dt;
                        boundary += q;
                        scale += std::fabs(q);
                    }
                    continue;
                }
                EXPECT_LE(std::fabs(L.balance[r][c]), 1e-6) << "cell " << r << " " << c << ", sub-step " << step;
                storage += S * (L.head[r][c] - L.headStart[r][c]) * A;
                const double q = L.fixQ[r][c] > NODATA ? L.fixQ[r][c] * A * dt : 0.0;
                sources += q;
                scale += std::fabs(q);
            }
        if (std::string(maxerror) == "1e-12") {
            EXPECT_NEAR(storage, sources + boundary, 1e-9 * scale) << "sub-step " << step;
        }
        EXPECT_EQ(h.gw->Layer(2).balance, h.get("gw_balance2"));
    }
  }
}

// Layer 2 below a wetting and drying soil: unconfined cells store with the top layer's
// coefficient, which the soil rewrites per cell every sub-step (here 0.01..0.3, layer 2's
// own 0.05). Recharge raises one patch across the layer top (unconfined to confined),
// then a well draws it back below (confined to unconfined) and down to the layer's
// base, where it takes what flows in; leakage to layer 1 runs throughout. Every free
// cell closes in every sub-step, both in "gw_balance" and against the faces, leakage
// and sources summed here from the heads (the flows that passed and the well's take).
TEST(GroundwaterBalance, UnconfinedAndSwitchingLowerLayerClosesPerCellAndStep) {
    harness h(10, 10, 10);
    SlopedUnconfined(h);
    const double S2 = 0.05, dt = 3600, A = 100;
    h.fill("gw_storage_coeff_2", S2);
    h.fill("gw_kolmation_1", 2e-7);
    for (int c = 1; c <= 10; ++c) h.get("gw_boundary_fix_h_2")[10][c] = 50 + 5 + 0.25 * c - 3.5;
    options o;
    o.sor = "1.5";
    ASSERT_EQ(h.build(o), 0);
    const gwlayer& L = h.gw->Layer(2);
    gridmatrix S1 = h.get("gw_storage_coeff_1"), fixQ = h.get("gw_boundary_fix_q_2");
    gridmatrix top = L.top;
    int upward = 0, downward = 0;
    for (int step = 1; step <= 8; ++step) {
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 10; ++c) S1[r][c] = 0.01 + 0.29 * (0.5 + 0.5 * std::sin(1.7 * r + 2.3 * c + step));
        for (int r = 3; r <= 5; ++r)
            for (int c = 3; c <= 5; ++c) fixQ[r][c] = step <= 3 ? 1e-4 : (r == 4 && c == 4 ? -2e-3 : NODATA);
        h.step();
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 10; ++c) {
                if (Fixed(h, 2, r, c)) continue;
                const double hs = L.headStart[r][c], hc = L.head[r][c];
                upward += hs < top[r][c] && hc >= top[r][c];
                downward += hs >= top[r][c] && hc < top[r][c];
                const double S = hs < top[r][c] ? S1[r][c] : S2;
                // Where the well drew a cell dry, the faces carry the solved heads' flows
                // times the share that passed, and the well what it really took.
                const gridmatrix H = L.drawLimited ? L.faceHead : L.head;
                auto pass = [&](gridmatrix share, int rr, int cc) { return L.drawLimited ? share[rr][cc] : 1.0; };
                const double hf = H[r][c];
                double inflow = -h.get("gw_leakage_1")[r][c] * A * dt;
                if (L.fixQApplied[r][c] > NODATA) inflow += L.fixQApplied[r][c] * A * dt;
                if (r > 1) inflow += L.ty[r - 1][c] * (H[r - 1][c] - hf) * dt * pass(L.faceY, r - 1, c);
                if (r < 10) inflow += L.ty[r][c] * (H[r + 1][c] - hf) * dt * pass(L.faceY, r, c);
                if (c > 1) inflow += L.tx[r][c - 1] * (H[r][c - 1] - hf) * dt * pass(L.faceX, r, c - 1);
                if (c < 10) inflow += L.tx[r][c] * (H[r][c + 1] - hf) * dt * pass(L.faceX, r, c);
                const std::string where = "cell " + std::to_string(r) + " " + std::to_string(c) + ", sub-step " +
                                          std::to_string(step);
                EXPECT_NEAR(S * (hc - hs) * A, inflow, 1e-9) << where;
                // The well takes at most what the cell holds above the layer's base.
                EXPECT_GE(hc, top[r][c] - 20 - 1e-9) << where;
                EXPECT_LE(std::fabs(L.balance[r][c]), 1e-6) << where;
            }
    }
    EXPECT_GT(upward, 0);
    EXPECT_GT(downward, 0);
}

// The two balance statistics of "[groundwater_tuning]" over three model steps of two
// sub-steps each, on the confined case with leakage from layer 1 down into layer 2: the
// boundary exchange equals the face flows out of the fixed-head cells plus the well and
// recharge, summed here from the heads; the storage change equals the boundary exchange
// plus the layer-1 exchange the soil takes up in each sub-step (the "baseflow" rate the
// previous sub-step handed over), so the aquifers' balance closes from the files. The
// line solve (method 2, here with layer 2 storing at 0.1, where its explicit step along
// the columns is stable) takes the leakage as the relaxation does; before, it left the
// leakage out: the files missed 0.012 to 0.024 mm a step and the soil gave nothing.
TEST(GroundwaterBalance, BoundaryAndStorageStatisticsCloseTheAquifers) {
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    harness h(15, 15, 10);
    const double S2 = method == 1 ? 1e-4 : 0.1;
    ConfinedCase(h, S2);
    h.fill("gw_kolmation_1", 1e-7);
    options o;
    o.sor = "1.5";
    o.method = method;
    ASSERT_EQ(h.build(o,
                      "[groundwater_tuning]\nboundaryStatistics = bnd.stat 1001  # comment\n"
                      "storageStatistics = sto.stat 1001\n",
                      2),
              0)
        << h.console.str();
    const gwlayer& L = h.gw->Layer(2);
    const double dt = 1800, A = 100, domain = 15 * 15 * A;
    double handed = 0;  // what the soil takes up in the next sub-step [m3]
    std::vector<double> boundary, storage, uptake;
    for (int step = 1; step <= 3; ++step) {
        h.gw->BeginTimeStep(step, 1, 1, 2000);
        const double handedBefore = handed;
        double b = 0, s = 0, u = 0;
        for (int sub = 1; sub <= 2; ++sub) {
            h.gw->RunTimeStep(step, 1, 1, 2000);
            u += handed;
            handed = 0;
            for (int r = 1; r <= 15; ++r)
                for (int c = 1; c <= 15; ++c) {
                    handed += h.get("baseflow")[r][c] * dt * A;
                    if (L.fixQ[r][c] > NODATA) b += L.fixQ[r][c] * A * dt;
                    if (!Fixed(h, 2, r, c)) {
                        s += S2 * (L.head[r][c] - L.headStart[r][c]) * A;
                        continue;
                    }
                    const int nb[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
                    for (auto& n : nb) {
                        if (n[0] < 1 || n[0] > 15 || n[1] < 1 || n[1] > 15 || Fixed(h, 2, n[0], n[1])) continue;
                        const double T = n[0] != r ? L.ty[std::min(r, n[0])][c] : L.tx[r][std::min(c, n[1])];
                        b += T * (L.head[r][c] - L.head[n[0]][n[1]]) * dt;
                    }
                    b += h.get("gw_leakage_1")[r][c] * A * dt;  // leakage into the fixed cell leaves
                }
        }
        h.gw->FinishTimeStep(step, 1, 1, 2000);
        boundary.push_back(b / domain * 1000);
        // Layer 2, and the change of what layer 1 handed over and the soil still holds.
        storage.push_back((s - (handed - handedBefore)) / domain * 1000);
        uptake.push_back(u / domain * 1000);
    }
    h.gw->FlushOutputBuffers();
    auto column = [&](const std::string& name) {
        std::vector<double> v;
        std::istringstream lines(h.file(name));
        std::string line;
        for (int i = 0; std::getline(lines, line); ++i)
            if (i >= 3 && !line.empty()) v.push_back(std::stod(line.substr(line.find_last_of(" \t") + 1)));
        return v;
    };
    const std::vector<double> bnd = column("bnd.stat"), sto = column("sto.stat");
    ASSERT_EQ(bnd.size(), 3u);
    ASSERT_EQ(sto.size(), 3u);
    double taken = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_NE(bnd[i], 0);
        EXPECT_NEAR(bnd[i], boundary[i], 1e-5 * std::fabs(boundary[i]));
        EXPECT_NEAR(sto[i], storage[i], 1e-5 * std::fabs(storage[i]));
        // Each file holds six digits of its own size.
        EXPECT_NEAR(sto[i], bnd[i] + uptake[i], 1e-5 * (std::fabs(bnd[i]) + std::fabs(uptake[i])));
        taken += uptake[i];
    }
    EXPECT_GT(taken, 0);  // the soil gave water to the aquifers
  }
}

TEST(GroundwaterBalance, StorageChangeOfLayerOneGoesToTheSoil) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        harness h(1, 1, 10);
        h.standard(1, 0, -1, 10, 0, 0.2);
        h.get("gw_boundary_fix_q_1")[1][1] = -0.1 * 0.2 / 3600;  // the head falls by 0.1 m in 3600 s
        options o;
        o.layers = 1;
        o.method = method;
        ASSERT_EQ(h.build(o), 0);
        h.step();
        EXPECT_NEAR(h.head(1)[1][1], -1.1, 1e-12);
        EXPECT_NEAR(h.get("baseflow")[1][1], 5.5556e-6, 1e-10);
        EXPECT_NEAR(h.get("baseflow")[1][1], 0.1 * 0.2 / 3600, 1e-15);
    }
}

TEST(GroundwaterBalance, CellWithoutStorageOrConductingFaceKeepsItsHead) {
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        harness h(1, 2, 10);
        h.standard(1, 0, -1, 10, 0, 0);
        h.get("gw_boundary_fix_q_1")[1][1] = -1e-6;
        options o;
        o.layers = 1;
        o.method = method;
        ASSERT_EQ(h.build(o), 0);
        h.step(3);
        EXPECT_EQ(h.head(1)[1][1], -1.0);
        EXPECT_EQ(h.get("baseflow")[1][1], 0.0);
        const std::string log = h.console.str();
        size_t count = 0;
        for (size_t p = log.find("kept their heads"); p != std::string::npos; p = log.find("kept their heads", p + 1))
            ++count;
        EXPECT_EQ(count, 1u);  // one warning per step
    }
}

TEST(GroundwaterBalance, LeakageFollowsTheHeadDifferenceClippedToOneMetre) {
    struct leakcase {
        double gwd, fixedHead2, expectedDifference;
    };
    // Layer 1 head = gwd; layer 2 top -2 m.
    const leakcase cases[] = {
        {-1, 2, 1},      // 3 m up into layer 1, clipped to 1
        {-1, -0.5, 0.5}, // 0.5 m up
        {1, -10, -1},    // layer 2 unsaturated: sinks by the head above its top (3 m), clipped
        {-3, -10, 0},    // layer 1 head below the top of an unsaturated layer 2: no leakage
        {0, 5, 1},
    };
    const double c = 1e-6;
    for (const leakcase& lc : cases) {
        SCOPED_TRACE(lc.fixedHead2);
        harness h(1, 1, 10);
        h.standard(2, 0, lc.gwd, 10, 0, 0.1);
        h.fill("gw_kolmation_1", c);
        h.get("gw_boundary_fix_h_2")[1][1] = lc.fixedHead2;
        ASSERT_EQ(h.build(options{}), 0);
        h.step(2);
        EXPECT_NEAR(h.get("gw_leakage_1")[1][1], lc.expectedDifference * c, 1e-18);
    }
}

TEST(GroundwaterBalance, FlowControlThreeBlocksFlowAcrossZoneBorders) {
    for (int method : {1, 2})
        for (int flow : {1, 3}) {
            SCOPED_TRACE(std::to_string(method) + " " + std::to_string(flow));
            harness h(1, 10, 10);
            for (int c = 6; c <= 10; ++c) h.get("[zone_grid]")[1][c] = 2;
            h.standard(2, 0, 10, 10, 1e-4, 0);
            h.get("gw_boundary_fix_h_2")[1][1] = 10;
            h.get("gw_boundary_fix_h_2")[1][10] = 20;
            options o;
            o.flow = flow;
            o.method = method;
            ASSERT_EQ(h.build(o), 0);
            h.step();
            for (int c = 1; c <= 10; ++c) {
                const double expected = flow == 3 ? (c <= 5 ? 10 : 20) : 10 + (c - 1) * 10.0 / 9;
                EXPECT_NEAR(h.head(2)[1][c], expected, 1e-8) << "column " << c;
            }
        }
}

namespace {

tracerrecord Tracer(double gwini, int statcode = 0) {
    tracerrecord t;
    t.name = "cl_";
    t.evaporating = 1;
    t.gwini = gwini;
    t.half_time = -9999;
    t.statext = "txt";
    t.gridext = "asc";
    t.statcode = statcode;
    return t;
}

}  // namespace

// Both kinds of tracer start at their groundwater concentration and keep it: the layers
// hold concentrations, which the mixing and the soil read as such.
TEST(GroundwaterTracers, UniformConcentrationStaysUniform) {
    harness h(15, 15, 10);
    ConfinedCase(h, 1e-4);
    h.fill("gw_storage_coeff_1", 0.2);
    h.fill("gw_kolmation_1", 1e-7);
    ASSERT_EQ(h.build(options{}), 0);
    std::vector<tracerrecord> table = {tracerrecord{}, Tracer(3), Tracer(3)};
    table[2].name = "mas";
    table[2].evaporating = 0;
    ASSERT_EQ(h.initTracers(table), 0);
    h.step(3);
    for (int j = 1; j <= 2; ++j)
        for (int k = 1; k <= 2; ++k)
            for (int r = 1; r <= 15; ++r)
                for (int c = 1; c <= 15; ++c)
                    EXPECT_NEAR(h.gw->tracers[j].conc[k][r][c], 3.0, 1e-12) << j << " " << k << " " << r << " " << c;
    h.gw->ReleaseTracers();
}

TEST(GroundwaterTracers, ClosedUnconfinedLayerKeepsTracerMass) {
    harness h(10, 10, 10);
    SlopedUnconfined(h);
    options o;
    o.sor = "1.5";
    o.maxerror = "1e-13";
    ASSERT_EQ(h.build(o), 0);
    std::vector<tracerrecord> table = {tracerrecord{}, Tracer(0)};
    ASSERT_EQ(h.initTracers(table), 0);
    gridmatrix C = h.gw->tracers[1].conc[2];
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 10; ++c) C[r][c] = r + 2.0 * c;
    const gwlayer& L = h.gw->Layer(2);
    auto mass = [&](gridmatrix heads) {
        double m = 0;
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 10; ++c)
                m += C[r][c] * 0.1 * 100 * std::max(L.thickness[r][c] + heads[r][c] - L.top[r][c], 0.0);
        return m;
    };
    const double before = mass(L.head);
    h.step();
    EXPECT_NE(L.head[1][1], L.headStart[1][1]);  // water moved
    EXPECT_NEAR(mass(L.head), before, 1e-10 * before);
    h.gw->ReleaseTracers();
}

TEST(GroundwaterTracers, DryCellWithoutInflowGetsZero) {
    harness h(1, 1, 10);
    h.standard(2, 0, -10, 1, 1e-4, 0.1);
    ASSERT_EQ(h.build(options{}), 0);
    std::vector<tracerrecord> table = {tracerrecord{}, Tracer(5)};
    ASSERT_EQ(h.initTracers(table), 0);
    EXPECT_EQ(h.gw->tracers[1].conc[2][1][1], 5.0);
    h.step();
    EXPECT_EQ(h.gw->tracers[1].conc[2][1][1], 0.0);
    h.gw->ReleaseTracers();
}

// Layer 1 of a pit cell under standing surface water: its head, held 20 m above its
// neighbours by the water on the surface, drives out more in a day than the layer
// holds, and the soil column fills it again. Layer 1 is the soil's saturated zone: its
// concentration is the soil's and stays as the soil wrote it, and per cell the tracer
// handed to the soil ("gw_tracer_exchange_<t>") is each face's water at the
// concentration of the cell it leaves, the pit's outflows at its own; what the cells
// give, their neighbours receive (a sum of 0 over the closed domain). It once mixed a
// concentration here, which the pit's outflow beyond its water set to 0.
TEST(GroundwaterTracers, PitCellDrainedBeyondItsWaterHandsItsTracerToItsNeighbours) {
    const struct {
        const char* name;
        double pit, rest;  // start concentrations
    } cases[] = {{"1 mg/l everywhere", 1, 1}, {"pit 2, the rest 1", 2, 1}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        harness h(3, 3, 50);
        h.standard(2, 100, -0.1, 0.2, 1e-4, 0.1);
        h.get("groundwater_distance")[2][2] = 0;
        h.add("SurfStorSiltingUp", 0)[2][2] = 20000;  // mm standing on the pit
        options o;
        o.interval = 1440;
        ASSERT_EQ(h.build(o), 0);
        std::vector<tracerrecord> table = {tracerrecord{}, Tracer(cs.rest), Tracer(cs.rest)};
        table[2].name = "mas";
        table[2].evaporating = 0;
        ASSERT_EQ(h.initTracers(table), 0);
        for (int j = 1; j <= 2; ++j) h.gw->tracers[j].conc[1][2][2] = cs.pit;
        const gwlayer& L = h.gw->Layer(1);
        const double dt = 86400, A = 50.0 * 50.0;
        for (int sub = 1; sub <= 3; ++sub) {
            h.step();
            double pitW = 0;
            for (int j = 1; j <= 2; ++j) {
                const gridmatrix conc = h.gw->tracers[j].conc[1], x = h.gw->tracers[j].exchange;
                ASSERT_EQ(x, h.get("gw_tracer_exchange_" + std::to_string(j)));
                double sum = 0, largest = 0;
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 3; ++c) {
                        const double hc = L.head[r][c], hs = L.headStart[r][c];
                        const double b = hs < L.top[r][c] ? L.thickness[r][c] + hs - L.top[r][c] : L.thickness[r][c];
                        struct face {
                            int r, c;
                            double v;
                        } faces[4] = {
                            {r - 1, c, r > 1 ? (L.head[r - 1][c] - hc) / 50 * L.ty[r - 1][c] * 50 * dt : 0},
                            {r, c + 1, c < 3 ? (L.head[r][c + 1] - hc) / 50 * L.tx[r][c] * 50 * dt : 0},
                            {r + 1, c, r < 3 ? (L.head[r + 1][c] - hc) / 50 * L.ty[r][c] * 50 * dt : 0},
                            {r, c - 1, c > 1 ? (L.head[r][c - 1] - hc) / 50 * L.tx[r][c - 1] * 50 * dt : 0}};
                        double W = 0.1 * A * std::max(b, 0.0), mass = 0;
                        for (const face& f : faces) {
                            W += f.v;
                            mass += f.v * (f.v > 0 ? conc[f.r][f.c] : conc[r][c]);
                        }
                        if (r == 2 && c == 2) pitW = W;
                        // The layer below leaks nothing here (kolmation 0).
                        EXPECT_NEAR(x[r][c], mass / A * 1000, 1e-9 * std::fabs(mass / A * 1000) + 1e-12)
                            << j << " " << r << " " << c;
                        EXPECT_EQ(conc[r][c], r == 2 && c == 2 ? cs.pit : cs.rest) << j << " " << r << " " << c;
                        sum += x[r][c];
                        largest = std::max(largest, std::fabs(x[r][c]));
                    }
                EXPECT_GT(largest, 1) << "tracer moved";
                EXPECT_NEAR(sum, 0, 1e-12 * largest) << "what the cells give their neighbours receive";
            }
            EXPECT_LT(pitW, 0) << "sub-step " << sub << ": the pit gives more than it holds";
        }
        h.gw->ReleaseTracers();
    }
}

// With two sub-steps per model step, each layer's tracer statistic writes one row per
// model step (the values of its last sub-step), not only its header.
TEST(GroundwaterTracers, StatisticsWriteARowPerStepAtTwoSubsteps) {
    harness h(15, 15, 10);
    ConfinedCase(h, 1e-4);
    ASSERT_EQ(h.build(options{}, "", 2), 0);
    std::vector<tracerrecord> table = {tracerrecord{}, Tracer(3, 5001)};
    ASSERT_EQ(h.initTracers(table), 0);
    for (int day = 1; day <= 3; ++day) {
        h.gw->BeginTimeStep(24, day, 1, 2000);
        for (int i = 0; i < 2; ++i) h.gw->RunTimeStep(24, day, 1, 2000);
        h.gw->FinishTimeStep(24, day, 1, 2000);
    }
    h.gw->FlushOutputBuffers();
    for (int k = 1; k <= 2; ++k) {
        std::istringstream in(h.file("cl_grou" + std::to_string(k) + ".txt"));
        int rows = 0;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("2000", 0) == 0) {
                ++rows;
                EXPECT_NE(line.find("\t3"), std::string::npos) << line;
            }
        EXPECT_EQ(rows, 3) << "layer " << k;
    }
    h.gw->ReleaseTracers();
}

// One cell's mixing over a sub-step: the concentration stays between those that mixed
// and, where the cell held what left it, equals the mass mixed over the water left.
// Where the water left is just above 0, the mass over it once gave -5e11 (outflows
// beyond what the cell held at its own concentration) or lost the concentration to
// round-off (a large held mass less a nearly equal outflow).
TEST(GroundwaterTracers, NearlyEmptyCellMixesWithinTheConcentrationsThatMixed) {
    const struct {
        const char* name;
        double V, own;
        std::vector<double> v, c;
        double expected;  // < -1: the mass over the water
    } cases[] = {
        {"held, inflow and outflow", 10, 2, {5, -3, 0, 0, 0, 0}, {1, 2, 2, 2, 2, 2}, -2},
        {"two inflows from above and a neighbour", 4, 0.5, {1, 0, -2, 0, 3, 0}, {3, 0.5, 0.5, 0.5, 1.5, 0.5}, -2},
        {"outflows beyond what it held, inflow leaves 1e-12 m3", 1, 2, {-1.5, 0.5 + 1e-12, 0, 0, 0, 0},
         {2, 1, 2, 2, 2, 2}, 1},
        {"held less a nearly equal outflow", 1e6, 0.3, {-(1e6 - 1e-7), 0, 0, 0, 0, 0}, {0.3, 0.3, 0.3, 0.3, 0.3, 0.3},
         0.3},
        {"outflows beyond the water held and the inflows", 1, 2, {-3, 1, 0, 0, 0, 0}, {2, 1, 2, 2, 2, 2}, 2},
        {"nothing held or exchanged", 0, 2, {0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const double X = aquifermix::MixCell(k.V, k.v.data(), k.c.data(), 6, k.own);
        double lo = k.own, hi = k.own, W = k.V, mass = k.own * k.V;
        for (size_t i = 0; i < 6; ++i) {
            W += k.v[i];
            mass += k.v[i] * k.c[i];
            if (k.v[i] > 0) lo = std::min(lo, k.c[i]), hi = std::max(hi, k.c[i]);
        }
        if (W > 0) {  // nothing held: 0
            EXPECT_GE(X, lo);
            EXPECT_LE(X, hi);
        }
        if (k.expected < -1) {
            EXPECT_NEAR(X * W, mass, 1e-12 * std::fabs(mass));
        } else {
            EXPECT_EQ(X, k.expected);
        }
    }
}

TEST(GroundwaterThreads, SameBitsAtAnyThreadCount) {
    struct result {
        std::vector<double> values;
        std::string statistic, control;
    };
    auto runWith = [](int threads) {
        omp_set_num_threads(threads);
        harness h(70, 70, 10);
        h.standard(2, 0, 10, 10, 1e-4, 1e-3);
        gridmatrix dem = h.get("[elevation_model]");
        for (int r = 1; r <= 70; ++r)
            for (int c = 1; c <= 70; ++c) dem[r][c] = 0.01 * r * c;
        h.fill("gw_kolmation_1", 1e-7);
        h.fill("gw_storage_coeff_1", 0.1);
        for (int r = 1; r <= 70; ++r) h.get("gw_boundary_fix_h_2")[r][1] = 12;
        h.get("gw_boundary_fix_q_2")[35][40] = -1e-5;
        h.get("gw_boundary_fix_q_2")[20][20] = 1e-6;
        options o;
        o.sor = "0";
        o.maxiter = 3;  // few parallel regions: 8 threads may share fewer cores
        o.control = "35 40";
        EXPECT_EQ(h.build(o), 0);
        h.gw->threadCells = 0;  // the grid is below the size that runs on threads
        std::vector<tracerrecord> table = {tracerrecord{}, Tracer(0, 2001)};
        EXPECT_EQ(h.initTracers(table), 0);
        gridmatrix C = h.gw->tracers[1].conc[2], C1 = h.gw->tracers[1].conc[1];
        for (int r = 1; r <= 70; ++r)
            for (int c = 1; c <= 70; ++c) C[r][c] = r, C1[r][c] = c;
        h.step(2);
        h.gw->FinishTimeStep(1, 1, 1, 2000);
        result out;
        for (int k = 1; k <= 2; ++k) {
            const gwlayer& L = h.gw->Layer(k);
            for (gridmatrix g : {L.head, L.flowX, L.flowY, L.balance, L.leakage, h.gw->tracers[1].conc[k]})
                for (int r = 1; r <= 70; ++r) out.values.insert(out.values.end(), g[r] + 1, g[r] + 71);
        }
        for (gridmatrix g : {h.get("baseflow"), h.gw->tracers[1].exchange, h.gw->tracers[1].boundary})
            for (int r = 1; r <= 70; ++r) out.values.insert(out.values.end(), g[r] + 1, g[r] + 71);
        h.gw->FlushOutputBuffers();
        h.gw->ReleaseTracers();
        out.statistic = h.file("cl_grou2.txt");
        out.control = h.file("cp.txt");
        return out;
    };
    const int before = omp_get_max_threads();
    const result one = runWith(1);
    EXPECT_FALSE(one.statistic.empty());
    EXPECT_NE(one.control.find("\n2000\t1\t1\t1\t"), std::string::npos);
    for (int t : {2, 8}) {
        const result other = runWith(t);
        ASSERT_EQ(other.values.size(), one.values.size());
        EXPECT_EQ(std::memcmp(other.values.data(), one.values.data(), one.values.size() * sizeof(double)), 0)
            << t << " threads";
        EXPECT_EQ(other.statistic, one.statistic) << t << " threads";
        EXPECT_EQ(other.control, one.control) << t << " threads";
    }
    omp_set_num_threads(before);
}
