// Canopy interception step on a square domain with fixed-seed zones, land uses,
// vegetation and rates, with one and with three vegetation layers (the middle one
// missing on a quarter of the cells), next to a plain loop over flat arrays doing
// the same buckets and zone sums; reports ns per cell-step and their ratio. The
// step is serial, so the thread count does not matter.
//
//   bench_interception [cells per side (1000)] [steps (10)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "settings/landuse_table.h"
#include "settings/multilayer_landuse_table.h"
#include "surface/interception.h"
#include "surface/interception_kernel.h"

namespace {

constexpr int kZoneSide = 250;  // zones are blocks of cells

// Cells lie row by row in arrays of side * side. The layered arrays keep slot 0 empty, so a layer
// number serves directly as the index.
struct fields {
    int side = 0, layers = 1;
    std::vector<int> zone;                               // per cell, 0-based cell index
    std::vector<double> weight, input, glacier, potT0;   // per cell
    std::vector<std::vector<double>> landuse, lai, cover, potT, potIE;  // per layer 1..n
};

// The seed is fixed, so equal arguments give equal fields. Drawing order is part of the result:
// one more or one fewer draw shifts the values that follow. Input and potentials stay zero until
// StepRates fills them.
fields MakeFields(int side, int layers) {
    fields f;
    f.side = side;
    f.layers = layers;
    const size_t n = static_cast<size_t>(side) * side;
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> u(0, 1);
    f.zone.resize(n);
    f.weight.resize(n);
    f.input.resize(n);
    f.glacier.resize(n);
    f.potT0.resize(n);
    // Rounded up, so a side that is not a multiple of 250 ends in narrower zones: 1000 gives 4 per
    // row, 1100 gives 5.
    const int zonesPerRow = (side + kZoneSide - 1) / kZoneSide;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const size_t i = static_cast<size_t>(r) * side + c;
            // Zone numbers start at 1 and run row by row without gaps. With side 1000, the cell r
            // = 260, c = 510 gets 1 + 1 * 4 + 2 = 7.
            f.zone[i] = 1 + (r / kZoneSide) * zonesPerRow + c / kZoneSide;
            f.weight[i] = 0.9 + 0.2 * u(rng);
            // About 2 % of the cells get a glacier share between 0 and 1, the rest get exactly 0.
            f.glacier[i] = u(rng) < 0.02 ? u(rng) : 0.0;
        }
    for (auto* v : {&f.landuse, &f.lai, &f.cover, &f.potT, &f.potIE}) v->assign(static_cast<size_t>(layers) + 1, {});
    for (int k = 1; k <= layers; ++k) {
        for (auto* v : {&f.landuse, &f.lai, &f.cover, &f.potT, &f.potIE}) (*v)[static_cast<size_t>(k)].resize(n);
        for (size_t i = 0; i < n; ++i) {
            // Land use is 1 or 2 with equal chance. NODATA marks the layer as missing at this
            // cell. The draw for that happens only for layer 2 of 3, because the conditions before
            // it short-circuit.
            f.landuse[k][i] = (layers == 3 && k == 2 && u(rng) < 0.25) ? NODATA : 1.0 + (u(rng) < 0.5);
            f.lai[k][i] = 6 * u(rng);
            f.cover[k][i] = u(rng);
        }
    }
    return f;
}

// The step's rates: precipitation and potentials, new every step.
void StepRates(fields& f, int step) {
    // Seeding with the step number makes the rates of a step reproducible on their own. Call this
    // before each step, because PlainStep lowers the potentials in place.
    std::mt19937 rng(static_cast<unsigned>(step));
    std::uniform_real_distribution<double> u(0, 1);
    for (size_t i = 0; i < f.input.size(); ++i) {
        // Each third step is dry, so the stores also get to empty. Otherwise the product of two
        // uniform numbers favours small amounts, with a mean of 2.5.
        f.input[i] = step % 3 == 0 ? 0.0 : 10 * u(rng) * u(rng);
        // The cell total is the sum over the layers plus 0.2, so it stays above zero when the
        // layers have used up their share.
        double p0 = 0.2;
        for (int k = 1; k <= f.layers; ++k) {
            f.potT[k][i] = 0.5 * u(rng);
            f.potIE[k][i] = 0.8 * u(rng);
            p0 += f.potT[k][i];
        }
        f.potT0[i] = p0;
    }
}

// The plain loop: same buckets, totals and zone sums, on flat arrays.
struct plainstate {
    // Index 0 holds the cell totals, 1..n the layers. Storage is carried from step to step, while
    // the other two are overwritten.
    std::vector<std::vector<double>> storage, evaporation, throughfall;  // 0..n
    // For layer k the sums at 3k, 3k + 1 and 3k + 2 belong to evaporation, storage and
    // throughfall. Inside a sum, zone z starts at position 3z.
    std::vector<std::vector<double>> sums;  // 3 per layer 0..n: per zone weight, weight2, value
};

// Takes one step through the layers from 1 to n, with the throughfall of one as the input of the
// next. It changes s and also reduces potT and potT0 in f, so anything that needs the original
// potentials has to copy them first.
void PlainStep(fields& f, plainstate& s, int method, double thickness, const double* capPerLai) {
    const int n = f.layers;
    for (auto& z : s.sums) std::fill(z.begin(), z.end(), 0.0);
    // Adds one cell share to a zone: with g = 1.1, x = 2 and b = 1 the three slots grow by 1, 1.1
    // and 2.2. The weighted zone mean would be the third slot over the second.
    auto add = [](std::vector<double>& z, int zone, double g, double x, double b) {
        z[3 * zone] += b;
        z[3 * zone + 1] += g * b;
        z[3 * zone + 2] += x * g * b;
    };
    const size_t cells = f.input.size();
    for (size_t i = 0; i < cells; ++i) {
        const double e = f.glacier[i];
        const int zone = f.zone[i];
        const double g = f.weight[i];
        // v is the water arriving at the current layer. T0 starts as the input, so a cell whose
        // layers are all missing passes its precipitation on unchanged.
        double v = f.input[i], S0 = 0, E0 = 0, T0 = f.input[i], P0 = f.potT0[i];
        for (int k = 1; k <= n; ++k) {
            double& S = s.storage[k][i];
            double& E = s.evaporation[k][i];
            double& T = s.throughfall[k][i];
            // A missing layer reports zeros but leaves v and T0 alone, so the water goes on to the
            // next layer. The zeros still enter the zone sums below.
            if (f.landuse[k][i] == NODATA) {
                S = E = T = 0;
            } else {
                // A negative entry means no capacity of its own, and the film thickness is used
                // instead. With a leaf area of 4, land use 2 gives 0.3 * 4 = 1.2 and land use 1
                // gives 0.2 * 4 = 0.8.
                const double cap = capPerLai[static_cast<int>(f.landuse[k][i])];
                double H = cap >= 0 ? cap * f.lai[k][i] : f.lai[k][i] * thickness;
                H = H > 0 ? H : 0;
                const double c = f.cover[k][i];
                // The uncovered share falls through, the covered share is stored, and what exceeds
                // H overflows. With v = 10, c = 0.6, an empty store and H = 1.2: T = 4, S = 6,
                // then 4.8 spills over, leaving T = 8.8 and S = 1.2.
                T = (1 - c) * v;
                S += c * v;
                if (S > H) {
                    T += S - H;
                    S = H;
                }
                double& P = f.potT[k][i];
                const double Q = f.potIE[k][i];
                double used = 0;
                // Methods 1 and 11 evaporate up to P and charge all of it to P. The others
                // evaporate up to Q and charge at most P. With S = 1.2, P = 0.3 and Q = 0.5 the
                // first case gives E = 0.3, the second E = 0.5, and both use 0.3.
                if (method == 1 || method == 11) {
                    E = S < P ? S : P;
                    used = E;
                } else {
                    E = S < Q ? S : Q;
                    used = P < E ? P : E;
                }
                // E is at most S and used at most P, so neither goes below zero. P refers into
                // f.potT, so the caller's field shrinks here.
                S -= E;
                P -= used;
                P0 -= used;
                E0 += E;
                S0 += S;
                // The cell's throughfall is that of the lowest layer present, not a sum, unlike
                // evaporation and storage.
                T0 = T;
                v = T;
            }
            add(s.sums[3 * k], zone, g, E, 1 - e);
            add(s.sums[3 * k + 1], zone, g, S, 1 - e);
            add(s.sums[3 * k + 2], zone, g, T, 1 - e);
        }
        s.storage[0][i] = S0;
        s.evaporation[0][i] = E0;
        s.throughfall[0][i] = T0;
        f.potT0[i] = P0;
        add(s.sums[0], zone, g, E0, 1 - e);
        add(s.sums[1], zone, g, S0, 1 - e);
        add(s.sums[2], zone, g, T0, 1 - e);
        // The glacier share counts with value 0 in all sums. Together with the 1 - e added above,
        // the cell enters with its full weight: 0.75 + 0.25 for e = 0.25. Cells without ice skip
        // the extra pass.
        if (e > 0)
            for (auto& z : s.sums) add(z, zone, g, 0.0, e);
    }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The module on the same fields, its grids registered in a registry of its own.
struct modulerun {
    std::filesystem::path dir;
    std::ostringstream console;
    std::unique_ptr<messagestream> msg;
    gridtable table;
    std::unique_ptr<modelobject> registrar;
    memory_handling mem;
    std::vector<gridmatrix> grids;
    zonetable zones;
    std::vector<rowextent> extents;
    statisticdescriptortable stats;
    LanduseTable landuse;
    MultiLayerLanduseTable multilayer;
    ModelSettings settings;
    int side;

    // Allocates a grid, notes it in grids for the destructor and enters it in the registry under
    // id. Values come from Fill, here or before a step.
    gridmatrix Register(const std::string& id) {
        gridmatrix g = mem.matrix(1, side, 1, side, side);
        grids.push_back(g);
        registrar->RegisterGrid(registrar->FirstFreeGridIndex(), id, g, nullptr, 0, id, 0, 1, side);
        return g;
    }
    // Copies flat values into a grid.
    void Fill(gridmatrix g, const std::vector<double>& v) {
        // Flat arrays count from 0, grid rows and columns from 1: for side 1000, row 2 takes the
        // values 1000 to 1999 and puts them at columns 1 to 1000.
        for (int r = 1; r <= side; ++r)
            std::copy(v.begin() + static_cast<long>(r - 1) * side, v.begin() + static_cast<long>(r) * side, g[r] + 1);
    }

    // Prepares grids, tables and the control file, but not the module itself. The settings point
    // to members of this object, so it has to outlive a module built with them.
    modulerun(const fields& f, int layers) : side(f.side) {
        dir = std::filesystem::temp_directory_path() / ("bench-interception-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        msg = std::make_unique<messagestream>((dir / "diag.xml").string(), 1, &console);
        modelobject::Context context;
        context.msg = msg.get();
        registrar = std::make_unique<modelobject>(context);
        registrar->SetGeometry(side, side, 1, side, 0, 0, 100, NODATA);
        registrar->SetGridTable(&table);
        gridmatrix zone = Register("[zone_grid]");
        std::vector<double> z(f.zone.begin(), f.zone.end());
        Fill(zone, z);
        Fill(Register("[elevation_model]"), std::vector<double>(f.zone.size(), 500.0));
        Fill(Register("RelCellArea"), f.weight);
        Fill(Register("GlacierizedCells"), f.glacier);
        extents.assign(static_cast<size_t>(side) + 1, rowextent{1, side});
        // Zones are numbered without gaps, so the largest number is also the count.
        const int count = *std::max_element(f.zone.begin(), f.zone.end());
        zones.count = count;
        zones.largestCode = count;
        zones.records.assign(static_cast<size_t>(count) + 1, zonerecord{});
        zones.codeToIndex.resize(static_cast<size_t>(count) + 1);
        // Codes and indices are the same here. All zones get the same share, 0.0625 for 16 zones.
        for (int i = 0; i <= count; ++i) {
            zones.codeToIndex[static_cast<size_t>(i)] = i;
            zones.records[static_cast<size_t>(i)].code = i;
            zones.records[static_cast<size_t>(i)].share = 1.0 / count;
        }
        landuse.entries.resize(3);
        landuse.entries[0].code = 2;
        // capPerLai in Compare repeats this value for land use 2. Change both together, or the two
        // calculations no longer fill the same buckets.
        landuse.entries[2].IntercepCap = 0.3;
        multilayer.entries.resize(2);
        multilayer.entries[0].code = 1;
        multilayer.entries[1].layerCount = layers;

        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            Fill(Register("landuse" + n), f.landuse[k]);
            Fill(Register("leaf_area_index" + n), f.lai[k]);
            Fill(Register("vegetation_coverage_degree" + n), f.cover[k]);
        }
        for (int k = 0; k <= layers; ++k)
            for (const char* stem : {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"})
                Register(stem + std::to_string(k));
        Register("precipitation");

        settings.controlFile = (dir / "c.ctl").string();
        settings.zones = &zones;
        settings.extents = &extents;
        settings.ncols = settings.nrows = side;
        settings.firstRow = 1;
        settings.lastRow = side;
        settings.cellsize = 100;
        settings.landuse = &landuse;
        // With a single layer the pointer is null, and only the table of single land uses is
        // passed.
        settings.multiLayerLanduse = layers > 1 ? &multilayer : nullptr;
        settings.outputDirectory = dir.string() + "/";
        // Written as a temporary stream, so the file is closed before Compare constructs the
        // module. The 11 and 0.2 in this text recur as arguments of PlainStep and have to stay
        // equal to them.
        std::ofstream(settings.controlFile) << "[interception_model]\n1\n1440\n11\ntf.asc\n0\ntf.txt 2001\nei.asc\n0\n"
                                               "ei.txt 2001\nsi.asc\n0\nsi.txt 2001\n0.2\n0\n";
    }
    // The registry lets go of its entries first, then the matrices are freed through grids, which
    // owns them.
    ~modulerun() {
        for (int i = 1; i <= GRIDTABLE_LAST; ++i) registrar->ReleaseGrid(i);
        for (gridmatrix g : grids) mem.free_matrix(g, 1, side, 1, side);
        std::filesystem::remove_all(dir);
    }
    gridmatrix Grid(const std::string& id) { return table.entries[registrar->GetGridIndex(id.c_str(), true)].grid; }
};

void Compare(int side, int steps, int layers) {
    fields f = MakeFields(side, layers);
    // Declared before the module, so it is destroyed after it and the grids stay valid for the
    // module's whole life.
    modulerun run(f, layers);
    int error = 0;
    auto m = std::make_unique<interzeptionsmodellklasse>(&error, run.msg.get(), run.stats.data(),
                                                         statisticdescriptortable::usable(), "interception_model",
                                                         run.settings, &run.table);
    if (error) {
        std::fprintf(stderr, "construction failed with %d\n%s\n", error, run.console.str().c_str());
        std::exit(1);
    }
    const size_t cells = f.input.size();
    plainstate s;
    for (auto* v : {&s.storage, &s.evaporation, &s.throughfall})
        v->assign(static_cast<size_t>(layers) + 1, std::vector<double>(cells, 0.0));
    const int zoneCount = run.zones.count;
    // Three sums for each layer and for the totals, with three slots per zone and an unused zone
    // 0: 16 zones need 51 values per sum.
    s.sums.assign(3 * (static_cast<size_t>(layers) + 1), std::vector<double>(3 * (static_cast<size_t>(zoneCount) + 1)));
    const double capPerLai[3] = {-1, -1, 0.3};

    double tModule = 0, tPlain = 0;
    double checksum = 0;
    for (int step = 1; step <= steps; ++step) {
        // The order is fixed: draw the rates, copy them into the module's grids, then run both
        // versions. PlainStep lowers the potentials in f, so copying after it would hand the
        // module different input. The copying lies outside both timings.
        StepRates(f, step);
        run.Fill(run.Grid("precipitation"), f.input);
        run.Fill(run.Grid("pot_transpiration0"), f.potT0);
        for (int k = 1; k <= layers; ++k) {
            run.Fill(run.Grid("pot_transpiration" + std::to_string(k)), f.potT[k]);
            run.Fill(run.Grid("potential_InterceptionEvap" + std::to_string(k)), f.potIE[k]);
        }
        auto t0 = std::chrono::steady_clock::now();
        m->RunTimeStep(0, step, 6, 2001);
        tModule += Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        PlainStep(f, s, 11, 0.2, capPerLai);
        tPlain += Seconds(t0);
        // The same middle cell in both layouts: for side 1000, flat index 500500 is row 501,
        // column 501 of the module. A checksum near zero means the throughfall agrees there, and
        // reading the value keeps the plain loop from being optimised away.
        const size_t mid = static_cast<size_t>(side / 2) * side + side / 2;
        checksum += s.throughfall[0][mid] - m->layers[0].throughfall[side / 2 + 1][side / 2 + 1];
    }
    // Turns total seconds into ns per cell and step: for 1e6 cells and 10 steps the factor is 100,
    // so 0.05 s becomes 5 ns.
    const double per = 1e9 / (static_cast<double>(cells) * steps);
    std::printf("interception, %d layer%s, %d x %d cells, %d steps: module %.2f ns, plain loop %.2f ns per cell-step, "
                "ratio %.2f (check %g)\n",
                layers, layers > 1 ? "s" : "", side, side, steps, tModule * per, tPlain * per, tModule / tPlain,
                checksum);
    m->ReleaseModule();
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 10;
    // The two comparisons must run one after the other, since both use the same directory and the
    // first removes it at its end.
    Compare(side, steps, 1);
    Compare(side, steps, 3);
    return 0;
}
