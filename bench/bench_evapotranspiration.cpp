// Speed of potential evapotranspiration: one step of the module on a fixed-seed
// 1000 x 1000 terrain, in ns per cell-step at one thread and at all cores, next to a
// plain loop that computes the same formulas on flat arrays:
//   Penman-Monteith, one layer, daily step (clear-sky sum of about 16 hourly terms);
//   Penman-Monteith, three layers, an hourly lit step;
//   Hamon, daily step.
//
//   bench_evapotranspiration [cells per side (1000) [first words of a case name]]
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_domain.h"
#include "settings/multilayer_landuse_table.h"
#include "surface/evapotranspiration_module.h"

namespace {

double best(int runs, const std::function<void()>& f) { return BestSeconds(runs, f); }

// The domain: an n x n grid of 100 m cells, all in zone 1, on a rolling terrain.
struct Domain : benchdomain {
    int layers;
    // Matrices that Add allocated. They stay here so the destructor can hand each one back to mem.
    std::vector<gridmatrix> grids;
    // settings holds a plain pointer to this table, so it has to live as long as any module built
    // from those settings.
    MultiLayerLanduseTable multilayer;
    // One generator feeds all random grids in the order of the Add calls. Adding, removing or
    // moving a random grid therefore changes the values of every random grid after it.
    std::mt19937 rng{20261214};

    Domain(int cells, int nLayers) : benchdomain("bench-et", cells, 3), layers(nLayers) {
        std::uniform_real_distribution<double> u(-1, 1);
        const double a = u(rng), b = u(rng);
        Add("[zone_grid]", [](int, int) { return 1.0; });
        Add("[elevation_model]", [&](int r, int c) {
            return 800 + 400 * std::sin(r * 0.011 + a) * std::cos(c * 0.007 + b) + 20 * u(rng);
        });
        Add("temperature", [&](int, int) { return 15 + 3 * u(rng); });
        Add("temperature_night", [&](int, int) { return 10 + 3 * u(rng); });
        Add("vapor_pressure", [&](int, int) { return 10 + 2 * u(rng); });
        Add("wind_speed", [&](int, int) { return 2.5 + 1.5 * u(rng); });
        Add("global_radiation", [&](int, int) { return 5000 + 1000 * u(rng); });
        Add("albedo", [&](int, int) { return 0.2 + 0.03 * u(rng); });
        Add("SurfaceEvaporationResistance", [](int, int) { return 150.0; });
        // Only runs with several layers need the table and the single "landuse" grid. The 0.4 must
        // equal the ke that main passes to the plain loop for such runs, or the two results drift
        // apart.
        if (layers > 1) {
            multilayer.entries.resize(2);
            multilayer.entries[0].code = 1;
            multilayer.entries[1].layerCount = layers;
            multilayer.entries[1].k_extinct = 0.4;
            settings.multiLayerLanduse = &multilayer;
            Add("landuse", [](int, int) { return 1.0; });
        }
        // Layer grids carry the layer number at the end of their name, from "leaf_area_index1"
        // upwards. Gather builds the same names, so both places must change together.
        for (int k = 1; k <= layers; ++k) {
            const std::string s = std::to_string(k);
            Add("landuse" + s, [k](int, int) { return static_cast<double>(k); });
            Add("leaf_area_index" + s, [&](int, int) { return 3 + 2 * u(rng); });
            Add("root_depth" + s, [](int, int) { return 0.5; });
            Add("vegetation_coverage_degree" + s, [&](int, int) { return 0.8 + 0.1 * u(rng); });
            Add("SurfaceCanopyResistance" + s, [&](int, int) { return 60 + 20 * u(rng); });
            Add("SurfaceIntercepResistance" + s, [](int, int) { return 20.0; });
            Add("RoughnessLength" + s, [&](int, int) { return 0.3 + 0.2 * u(rng); });
        }
        settings.latitude = 47.5;
        settings.longitude = 8.5;
        settings.referenceMeridian = 15;
        settings.endDay = 31;
        settings.endMonth = 12;
        settings.endYear = 2001;
    }
    // Entries still in use are released first, and only then is the memory behind the inputs
    // freed. The table, registrar and mem belong to the base class, so they still exist while this
    // body runs.
    ~Domain() {
        for (int i = 1; i <= GRIDTABLE_LAST; ++i)
            if (table->entries[static_cast<size_t>(i)].inUse) registrar->ReleaseGrid(i);
        for (gridmatrix g : grids) mem.free_matrix(g, 1, n, 1, n);
    }
    // Fills a matrix whose rows and columns both run from 1 to n, then registers it under the
    // first free index. The value function is called row by row, which fixes the order of the
    // random draws.
    void Add(const std::string& id, const std::function<double(int, int)>& value) {
        gridmatrix g = mem.matrix(1, n, 1, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
        grids.push_back(g);
        registrar->RegisterGrid(registrar->FirstFreeGridIndex(), id, g, nullptr, 0, id, 0, 1, n);
    }
    // The id must already be registered, because the index found is used directly as a subscript.
    gridmatrix Grid(const std::string& id) const {
        return table->entries[static_cast<size_t>(registrar->GetGridIndex(id.c_str(), false))].grid;
    }
    // Copies the grid row by row without the unused column 0. Cell (r, c) lands at (r - 1) * n + c
    // - 1, so with n = 1000 row 2, column 3 becomes element 1002. The comparison in main reverses
    // this.
    std::vector<double> Flat(const std::string& id) const {
        std::vector<double> v;
        gridmatrix g = Grid(id);
        for (int r = 1; r <= n; ++r) v.insert(v.end(), g[r] + 1, g[r] + n + 1);
        return v;
    }
    // Writes a control file for the given method and interval to the path in settings, then builds
    // the module with those settings. The order of the values is the file's format, so none can be
    // moved or dropped alone.
    std::unique_ptr<verdunstungsmodellklasse> Make(int method, int interval) {
        std::ofstream f(settings.controlFile);
        f << "[evapotranspiration]\n1\n" << interval << "\n" << method << "\n1 1 1 1 1 1 1 1 1 1 1 1\n"
          << "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1\n"
          << "etp\n0\netp.stat 0\netr\n0\netr.stat 0\nev\n0\nev.stat 0\nevr\n0\nevr.stat 0\nsev\n0\nsev.stat 0\n"
          << "eip\n0\neip.stat 0\nrgex.stat 0\n0.25 0.25 0.25 0.25\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n1000\n"
          << "0 0 0 0 0 0 0 0 0 0 0 0\n0.5 0\n";
        // The stream is buffered; closing it puts the whole text on disk before the constructor
        // gets the settings that name the file.
        f.close();
        int e = 0;
        return std::make_unique<verdunstungsmodellklasse>(&e, msg.get(), stats.data(),
                                                          statisticdescriptortable::usable(), settings, table.get());
    }
};

// ---------------------------------------------------------------- plain loops

// Inputs and the same outputs as the module's (totals k = 0, layers 1..N).
struct Flat {
    std::vector<double> zone, T, Tn, z, e, u, rad, albedo, rse, carried;
    // Element 0 of these stays empty, so that the layer number is the subscript.
    std::vector<std::vector<double>> landuse, lai, cov, rsc, z0, ri;  // per layer 1..N
    std::vector<std::vector<double>> E, EI, real;                     // 0..N
    std::vector<double> soil, realSoil, snow, R, cloud;
};

// Copies the inputs out of the grids and sizes all outputs up front, so the timed loops neither
// allocate nor look up a grid by name.
Flat Gather(const Domain& d) {
    Flat f;
    f.zone = d.Flat("[zone_grid]");
    f.T = d.Flat("temperature");
    f.Tn = d.Flat("temperature_night");
    f.z = d.Flat("[elevation_model]");
    f.e = d.Flat("vapor_pressure");
    f.u = d.Flat("wind_speed");
    f.rad = d.Flat("global_radiation");
    f.albedo = d.Flat("albedo");
    f.rse = d.Flat("SurfaceEvaporationResistance");
    const size_t cells = f.T.size();
    f.lai.resize(static_cast<size_t>(d.layers) + 1);
    // Copies the outer size only: each gets N + 1 empty vectors, which are filled below.
    f.landuse = f.cov = f.rsc = f.z0 = f.ri = f.E = f.EI = f.real = f.lai;
    f.E[0].assign(cells, 0);
    f.EI[0].assign(cells, 0);
    f.real[0].assign(cells, 0);
    for (int k = 1; k <= d.layers; ++k) {
        const std::string s = std::to_string(k);
        f.landuse[k] = d.Flat("landuse" + s);
        f.real[k].assign(cells, 0);
        f.lai[k] = d.Flat("leaf_area_index" + s);
        f.cov[k] = d.Flat("vegetation_coverage_degree" + s);
        f.rsc[k] = d.Flat("SurfaceCanopyResistance" + s);
        f.z0[k] = d.Flat("RoughnessLength" + s);
        f.ri[k] = d.Flat("SurfaceIntercepResistance" + s);
        f.E[k].assign(cells, 0);
        f.EI[k].assign(cells, 0);
    }
    f.soil = f.realSoil = f.snow = f.R = f.cloud = f.carried = std::vector<double>(cells, 0.0);
    return f;
}

// Penman-Monteith written out on flat arrays with the module's step values.
void PlainPenmanMonteith(Flat& f, int N, const pet::radiationstep& rs, const pet::pmstep& ps, double ke,
                         double laiScale) {
    const long cells = static_cast<long>(f.T.size());
#pragma omp parallel for schedule(static)
    // An iteration writes only to elements i, so the threads need no locking.
    for (long i = 0; i < cells; ++i) {
        if (f.zone[i] == NODATA) {
            for (int k = 0; k <= N; ++k) f.E[k][i] = f.EI[k][i] = NODATA;
            continue;
        }
        const double z = f.z[i];
        // radiation
        const double p0 = 1013 * std::exp(-z / (29.33 * f.T[i] + 7991));
        double R0 = 0;
        // Each term is tau raised to (p0 / 1013) / sine. With ln(tau) / sine worked out once per
        // step, a cell needs one exponential per term.
        for (int k = 0; k < rs.terms; ++k) R0 += rs.clearSkyWeight[k] * std::exp(rs.lnTauOverSine[k] * p0 / 1013);
        // R0 is 0 when the step has no term with the sun up; the ratio is then set to 0 instead of
        // dividing by zero.
        const double r = R0 > 0 ? std::clamp(f.rad[i] / R0, 0.0, 1.0) : 0.0;
        const double* cs = rs.cs;
        const double ssd = r <= rs.x0 ? 0 : std::clamp(cs[0] + r * (cs[1] + r * (cs[2] + r * cs[3])), 0.0, 1.0);
        const double R = std::min(f.rad[i], rs.limit);
        const double S = (1 - f.albedo[i]) * R;
        f.R[i] = R;
        // The parabola rises slightly above 1 for small r (about 1.03 at r = 0.16), hence the cap.
        // At r = 1 it falls to about 0.04.
        f.cloud[i] = std::min(1.0, 0.997 + 0.4473 * r - 1.4059 * r * r);
        if (ps.interval < 720) f.carried[i] += ssd;
        // Both parts of the step add to these sums, so they must start from zero in every run.
        for (int k = 1; k <= N; ++k) f.E[k][i] = f.EI[k][i] = 0;
        double soil = 0;
        // Part 0 is the dark share of the step with the night temperature, part 1 the lit share
        // with the day temperature. A share below 1 % of the step is skipped.
        for (int part = 0; part < 2; ++part) {
            const bool day = part == 1;
            const double b = day ? ps.lit : ps.dark;
            if (b < 0.01) continue;
            const double T = day ? f.T[i] : f.Tn[i];
            const double p = 1013 * std::exp(-z / (29.33 * T + 7991));
            const double es = 6.1078 * std::exp(17.269 * T / (T + 237.3));
            const double e = f.e[i];
            const double L = 694.67 - 0.6589 * T;
            const double Tk = T + 273.15;
            const double x = 237.3 + T;
            // Slope of the saturation vapour pressure curve divided by the psychrometric term.
            // Dividing the Penman-Monteith equation by that term leaves the plain 1 in the
            // denominators below.
            const double Q = 25029 * std::exp(17.26 * T / x) / (x * x) / (p * 1.6158 / (2500.8 - 2.372 * T));
            // Air holding more vapour than saturation counts as no deficit. The division by the
            // aerodynamic resistance follows per layer, since each layer has its own.
            const double aero = b * ps.interval * 60 * 0.216876 * std::max(0.0, es - e) / Tk;
            const double W = (0.48 - 0.065 * std::sqrt(e)) * (ps.a0 + (1 - ps.a0) * ssd) * b *
                             (ps.interval / 60 * 5.67e-8) * Tk * Tk * Tk * Tk;
            // At night there is only the long-wave loss, so this is negative when W is positive.
            // The top layer takes its share of the loss, and the max further down then sets the
            // rest to 0 for the layers below.
            double remaining = day ? (S - W) * 0.9 / L : -W / L;
            const double l1 = std::log(20 / f.z0[1][i]);
            // Only the roughness of layer 1 counts. For z0 = 0.3 and wind 2.5, l1 is about 4.20
            // and the resistance 4.72 * 17.64 / 2.35, about 35.
            const double ra1 = f.z0[1][i] > 2 ? 25 / (1 + 0.54 * f.u[i]) : 4.72 * l1 * l1 / (1 + 0.54 * f.u[i]);
            double laiAbove = 0;
            for (int k = 1; k <= N; ++k) {
                if (!(f.landuse[k][i] > NODATA)) continue;
                const double lai = f.lai[k][i], c = f.cov[k][i], rsc = f.rsc[k][i];
                // Lower layers are more sheltered: with laiScale 10, a leaf area index of 3 above
                // adds 30 to the resistance.
                const double ra = k == 1 ? ra1 : laiScale * laiAbove + ra1;
                // The share absorbed grows with leaf area. For ke = 0.3, lai = 3 and c = 0.8 it is
                // 0.8 * (1 - exp(-0.9)), about 47 % of what reached the layer.
                const double A = c * remaining * (1 - std::exp(-ke * lai));
                remaining = std::max(0.0, remaining - A);
                const double o = aero / ra;
                double rs;
                // Both formulas divide by a term that is 0 without leaves or cover, so that case
                // gets a fixed value. For rsc = 60, lai = 3 and c = 0.8 the day value is 60 / (1 -
                // 0.6^2.4), about 85, and the night value 1 / 0.00096, about 1042. This rs hides
                // the parameter of the same name.
                if (lai > 0 && c > 0)
                    rs = rsc <= 0 ? 0 : (day ? rsc / (1 - std::exp(std::log(0.6) * lai * c)) : 1 / (lai * c * 0.0004));
                else
                    rs = rsc > 0 ? 2500 : 0;
                const double wet = A * Q + o;
                f.E[k][i] += wet / (Q + 1 + rs / ra);
                f.EI[k][i] += wet / (Q + 1 + f.ri[k][i] / ra);
                // The soil gets the energy left below the last layer, so this must come after
                // remaining has been reduced for that layer.
                if (k == N) soil += (remaining * Q + o) / (Q + 1 + f.rse[i] / ra);
                laiAbove += lai;
            }
        }
        double sumE = 0, sumEI = 0;
        for (int k = 1; k <= N; ++k) {
            // Clamped only after both parts are summed, so a negative night amount first reduces
            // the day's.
            f.E[k][i] = std::max(0.0, f.E[k][i]);
            f.EI[k][i] = std::max(0.0, f.EI[k][i]);
            f.real[k][i] = 0;
            sumE += f.E[k][i];
            sumEI += f.EI[k][i];
        }
        f.soil[i] = soil;
        // The total of E includes the soil, while the total of EI below covers the layers only.
        f.E[0][i] = sumE + soil;
        f.EI[0][i] = sumEI;
        f.real[0][i] = f.realSoil[i] = f.snow[i] = 0;
    }
}

void PlainHamon(Flat& f, double pec, double lit, double interval) {
    const long cells = static_cast<long>(f.T.size());
#pragma omp parallel for schedule(static)
    for (long i = 0; i < cells; ++i) {
        if (f.zone[i] == NODATA) {
            f.E[0][i] = f.E[1][i] = f.EI[0][i] = f.EI[1][i] = NODATA;
            continue;
        }
        const double T = f.T[i];
        const double es = 6.1078 * std::exp(17.269 * T / (T + 237.3));
        // For T = 15, pec = 1, half the day lit and a daily interval: es is about 17.05, and 17.05
        // * 0.1651 * 216.7 / 288.3 gives about 2.1 mm. Shorter intervals get their part of 1440
        // minutes.
        const double E = std::max(0.0, es * 0.1651 * pec * 2 * lit * 216.7 / (T + 273.3) * interval / 1440);
        f.E[0][i] = f.E[1][i] = f.EI[0][i] = f.EI[1][i] = E;
        f.real[0][i] = f.real[1][i] = 0;
        f.soil[i] = f.realSoil[i] = f.snow[i] = f.R[i] = 0;
        f.cloud[i] = 0.5;
    }
}

// The module's step values, rebuilt the way the module builds them for its loop.
pet::radiationstep RadiationStep(const verdunstungsmodellklasse& et, long day, long month) {
    // Reads fields that the module fills during a step, so the module must have run for the same
    // day and hour before.
    pet::radiationstep rs;
    rs.hasRadiation = true;
    rs.clearSky = true;
    std::copy(et.a, et.a + 4, rs.a);
    std::copy(et.CS, et.CS + 4, rs.cs);
    rs.x0 = et.x0;
    rs.limit = et.timeInterval * 1260 / 60 * et.daylightFraction;
    // The cosine peaks ten days before the new year. For 15 June the angle is 177.5 / 365 of a
    // circle, so the result is close to the mean minus the amplitude.
    const double tau = et.transmissivityMean +
                       et.transmissivityAmplitude * std::cos(2 * 3.14159265359 * ((month - 1) * 30.5 + 10 + day) / 365);
    for (int k = 1; k <= et.sunSteps; ++k) {
        const double s = et.sunSine[static_cast<size_t>(k)];
        // Skips steps with the sun at or below the horizon, which also keeps the division by s
        // valid. The terms kept are packed without gaps, and rs.terms counts them.
        if (s <= 0) continue;
        rs.lnTauOverSine[rs.terms] = std::log(tau) / s;
        rs.clearSkyWeight[rs.terms] = 1367 * et.sunStepHours * s;
        ++rs.terms;
    }
    return rs;
}

struct Result {
    // Best times so far in seconds, at one thread (1) and at all threads (All).
    double module1, moduleAll, plain1, plainAll;
};

void Report(const char* name, const Result& r, int cells) {
    // Turns seconds per run into nanoseconds per cell: 1 s over a million cells is 1000 ns.
    const double scale = 1e9 / cells;
    std::printf("%-34s module %7.1f ns/cell (1 thread) %7.1f (all)   plain %7.1f (1 thread) %7.1f (all)   "
                "ratio %.2f / %.2f\n",
                name, r.module1 * scale, r.moduleAll * scale, r.plain1 * scale, r.plainAll * scale,
                r.module1 / r.plain1, r.moduleAll / r.plainAll);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const char* only = argc > 2 ? argv[2] : nullptr;  // run only the case whose name starts so
    const int cores = omp_get_max_threads();
    // The product is an int, so n can be at most 46340.
    const int cells = n * n;
    std::printf("potential evapotranspiration, %d x %d cells, %d cores\n", n, n, cores);

    struct Case {
        const char* name;
        int method, layers, interval;
        long hour;
    } cases[] = {
        {"Penman-Monteith N=1 daily", 1, 1, 1440, 24},
        {"Penman-Monteith N=3 hourly (lit)", 1, 3, 60, 13},
        {"Hamon daily", 2, 1, 1440, 24},
    };
    for (const Case& c : cases) {
        // rfind from position 0 matches only at the start of the name: "Penman" runs the first two
        // cases.
        if (only && std::string(c.name).rfind(only, 0) != 0) continue;
        Domain d(n, c.layers);
        // Declared after d and so destroyed before it, while the grid table and settings it was
        // given still exist.
        auto et = d.Make(c.method, c.interval);
        const long day = 15, month = 6;
        Flat f = Gather(d);
        pet::pmstep ps;
        pet::radiationstep rs;
        auto runModule = [&]() { et->RunPotentialEvapotranspiration(c.hour, day, month, 2001); };
        runModule();  // the step values the plain loop takes over
        ps.interval = c.interval;
        ps.a0 = et->a[0];
        ps.lit = et->daylightFraction;
        ps.dark = et->nightFraction;
        rs = RadiationStep(*et, day, month);
        const double ke = c.layers > 1 ? 0.4 : 0.3;
        auto runPlain = [&]() {
            if (c.method == 1)
                PlainPenmanMonteith(f, c.layers, rs, ps, ke, 10);
            else
                PlainHamon(f, 1, et->daylightFraction, c.interval);
        };
        // Module and plain loop alternate, so that a busy machine slows both alike;
        // the best of five runs counts.
        Result r{1e300, 1e300, 1e300, 1e300};
        for (int rep = 0; rep < 5; ++rep) {
            // The setting holds for the whole process, so it governs the parallel loops of the
            // module and the plain loop alike.
            omp_set_num_threads(1);
            r.module1 = std::min(r.module1, best(1, runModule));
            r.plain1 = std::min(r.plain1, best(1, runPlain));
            omp_set_num_threads(cores);
            r.moduleAll = std::min(r.moduleAll, best(1, runModule));
            r.plainAll = std::min(r.plainAll, best(1, runPlain));
        }

        // Both loops compute the same numbers.
        gridmatrix g = d.Grid("pot_transpiration1");
        double worst = 0;
        for (int i = 0; i < cells; ++i) {
            // Turns the flat index back into row and column from 1: with n = 1000, i = 1002 is row
            // 2, column 3. Only layer 1 is compared, and the difference is printed without
            // affecting the exit code.
            const double m = g[i / n + 1][i % n + 1];
            worst = std::max(worst, std::fabs(m - f.E[1][static_cast<size_t>(i)]));
        }
        Report(c.name, r, cells);
        std::printf("%-34s largest difference module - plain loop: %.3g mm\n", "", worst);
    }
    return 0;
}
