// Radiation correction on a fixed-seed terrain: the module's step (method 3, four
// sub-intervals per hourly step) next to a plain loop of the same formulas on flat
// arrays, at one thread and at all cores; and the serial cast-shadow sweep next to
// one row-major pass over the elevation and shadow grids. Reports ns per cell-step.
//
//   bench_radiation [cells per side (1000)] [steps (8)]
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_settings.h"
#include "surface/radiation_correction.h"
#include "surface/shadows.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Measures two kernels of the radiation module against simple loops over the same data. main
// writes a generated terrain and a control file to a temporary directory and builds an
// expokorrklasse from them, then copies its zone, slope and aspect grids to flat arrays for
// PlainStep. Sun positions for the plain loop are worked out beforehand through the module's own
// GetSunAzimuth, so both sides see the same geometry. The shadow part comes last, because it
// writes into the module's shadow grid.
double Seconds(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// Smooth hills of fixed random amplitudes, phases and wave lengths, m.
struct terrain {
    // Amplitudes lie between 40 and 200 m and wave numbers between 0.002 and 0.032 radians per
    // cell, so the shortest waves span about 196 cells. With twelve terms the elevation stays
    // within 1200 plus or minus 2400 m. The constructor draws the five values of a term in a fixed
    // order, and changing it changes the terrain.
    std::vector<double> a, kr, kc, pr, pc;
    explicit terrain(unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 12; ++i) {
            a.push_back(40 + 160 * u(rng));
            kr.push_back(0.002 + 0.03 * u(rng));
            kc.push_back(0.002 + 0.03 * u(rng));
            pr.push_back(6.283 * u(rng));
            pc.push_back(6.283 * u(rng));
        }
    }
    double operator()(int r, int c) const {
        double z = 1200;
        for (size_t i = 0; i < a.size(); ++i) z += a[i] * std::sin(kr[i] * r + pr[i]) * std::cos(kc[i] * c + pc[i]);
        return z;
    }
};

// Sun of the four sub-intervals of an hourly step ending at `hour` (clock hours).
struct sunpart {
    // Q is the beam from HorizontalBeam, cz and sz are the cosine and sine of the zenith angle,
    // and az is the azimuth in radians.
    double Q, cz, sz, az;
};

// The plain loop: the same per-cell formulas over row-major flat arrays.
void PlainStep(const std::vector<sunpart>& parts, const std::vector<double>& zone, const std::vector<double>& slope,
               const std::vector<double>& aspect, std::vector<double>& acc, std::vector<double>& ieff, int side,
               double nodata) {
    // Sum of the beam on a horizontal surface, the divisor of the correction factor. For a flat
    // cell with the sun up, m equals cz, each part adds Q * cz, and the factor comes out as 1
    // apart from rounding.
    double H = 0;
    for (const sunpart& p : parts) H += p.Q * p.cz;
    const double toRad = 3.141592653 / 180;
#pragma omp parallel for schedule(static)
    // Each row belongs to one thread, which writes only that row's part of acc and ieff, so no
    // locking is needed.
    for (int r = 0; r < side; ++r) {
        const size_t o = static_cast<size_t>(r) * side;
        // The parts are the outer loop so that the inner one runs along contiguous cells of a row.
        for (size_t k = 0; k < parts.size(); ++k) {
            const sunpart& p = parts[k];
            for (int c = 0; c < side; ++c) {
                const size_t i = o + c;
                if (zone[i] == nodata) continue;
                const double sl = slope[i] * toRad;
                // Cosine of the angle between the sun and the slope's normal. It turns negative
                // when the sun stands behind the slope, and the next line makes that zero.
                double m = std::cos(sl) * p.cz + std::sin(sl) * p.sz * std::cos(p.az - aspect[i] * toRad);
                if (m < 0) m = 0;
                // Limits a part to five times its horizontal value. With cz = 0.1 and m = 0.9, the
                // cell is credited with 0.5, not 0.9.
                const double add = std::min(m, 5 * p.cz) * p.Q;
                // The first part overwrites instead of adding, because acc still holds the factor
                // of the previous step.
                acc[i] = k == 0 ? add : acc[i] + add;
            }
        }
        for (int c = 0; c < side; ++c) {
            const size_t i = o + c;
            if (zone[i] == nodata) continue;
            // The sum is kept in ieff before acc is turned into the factor. This has to wait until
            // all parts of the row are added.
            ieff[i] = acc[i];
            // Without sun H is 0; the test avoids the division and gives a factor of 0.
            acc[i] = H > 0 ? acc[i] / H : 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 8;
    const auto dir = std::filesystem::temp_directory_path() / ("bench-radiation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const terrain hills(20261214);
    {
        // The block closes both grids before the settings and the module read them.
        std::ofstream z((dir / "zones.asc").string()), d((dir / "dem.asc").string());
        const std::string head = "ncols " + std::to_string(side) + "\nnrows " + std::to_string(side) +
                                 "\nxllcorner 0\nyllcorner 0\ncellsize 25\nnodata_value -9999\n";
        z << head;
        d << head;
        char b[32];
        for (int r = 1; r <= side; ++r) {
            for (int c = 1; c <= side; ++c) {
                // Scatters missing cells evenly, about one in 101, without drawing random numbers.
                // In row 1 the first is column 27, since 13 + 189 = 202. Both kernels must skip
                // these cells.
                z << ((r * 13 + c * 7) % 101 == 0 ? "-9999" : "1") << (c < side ? " " : "\n");
                std::snprintf(b, sizeof b, "%.3f", hills(r, c));
                d << b << (c < side ? " " : "\n");
            }
        }
    }
    std::ostringstream ctl;
    ctl << "[output_interval]\n24\n0\n0\n0\n[output_list]\n0\n[coordinates]\n47.5\n8.5\n15\n0\n"
           "[meteo_data_count]\n0\n[meteo_names]\n[model_time]\n0\n1\n6\n2001\n0\n30\n6\n2001\n"
           "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n[variable_grids]\n0\n"
           "[region_transition_distance]\n1000\n[substance_transport]\n0\n"
           "[radiation_correction]\n1\n60\n3\ntk.asc\n0\n1\nex.asc\n0\nsh.asc\n0\n1\n4\n"
           "[soil_table]\n1\n1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1\n"
           "[landuse_table]\n1\n1 meadow 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 "
           "0.1 0.02 0.5 0.8 0.9 0.5 0.2 0.3 0.3 0.2 0.3 150\n";
    // These sections hold just 0 and 60, whereas [radiation_correction] above begins with 1 and
    // 60.
    for (const char* s : {"[evapotranspiration]", "[snow_model]", "[interception_model]", "[SiltingUpModel]",
                          "[unsatzon_model]", "[SurfaceRoutingModel]", "[irrigation]", "[groundwater_flow]",
                          "[routing_model]", "[RegionalSuperposition]"})
        ctl << s << "\n0\n60\n";
    benchsettings bs(dir, ctl.str());
    if (bs.error) return 1;
    defaultini& ini = bs.ini;
    gridtable& table = bs.table;
    messagestream& msg = bs.msg;
    int err = 0;
    ModelSettings settings;
    ini.GetSettings(settings);
    std::unique_ptr<expokorrklasse> rc;
    rc = std::make_unique<expokorrklasse>(&err, &msg, "radiation_correction", settings, &table, 0);
    if (err) {
        std::fprintf(stderr, "radiation correction failed with %d\n%s\n", err, bs.console.str().c_str());
        return 1;
    }

    // Flat copies for the plain loop, and the sun of each step's four parts.
    const size_t cells = static_cast<size_t>(side) * side;
    std::vector<double> zone(cells), slope(cells), aspect(cells), acc(cells), ieff(cells);
    gridmatrix zg = table.entries[1].grid, sg = rc->slopeAngle, ag = rc->slopeAspect;
    for (int r = 1; r <= side; ++r)
        for (int c = 1; c <= side; ++c) {
            // Maps the module's 1-based indices to the flat 0-based ones: with side = 1000, cell
            // (2, 3) becomes 1002.
            const size_t i = static_cast<size_t>(r - 1) * side + (c - 1);
            zone[i] = zg[r][c];
            slope[i] = sg[r][c];
            aspect[i] = ag[r][c];
        }
    // Filled outside the timed section, so the plain loop's time contains no sun geometry.
    std::vector<std::vector<sunpart>> sun(static_cast<size_t>(steps));
    for (int s = 0; s < steps; ++s) {
        const double end = 9 + s;  // lit hours of a June day
        for (int k = 0; k < 4; ++k) {
            double az, el;
            // Takes the midpoint of each quarter hour: for end = 9 the times are 8.125, 8.375,
            // 8.625 and 8.875. The four parts have to match the sub-intervals set in the control
            // text.
            rc->GetSunAzimuth(21, 6, az, el, rc->latitude, rc->longitude, end - 1 + (k + 0.5) / 4);
            const double z = rc->pi / 2 - el;
            sun[s].push_back({radiationkernel::HorizontalBeam(std::cos(z), 0.25, 1), std::cos(z), std::sin(z), az});
        }
    }

    // Read before the loop, because omp_set_num_threads(1) would change what it returns.
    const int all = omp_get_max_threads();
    for (const int threads : {1, all}) {
        omp_set_num_threads(threads);
        auto t0 = clock_type::now();
        for (int s = 0; s < steps; ++s) rc->RunTimeStep(9 + s, 21, 6, 2001);
        const double module = Seconds(t0);
        t0 = clock_type::now();
        for (int s = 0; s < steps; ++s) PlainStep(sun[s], zone, slope, aspect, acc, ieff, side, NODATA);
        const double plain = Seconds(t0);
        // Missing cells count too. For 1000 x 1000 cells and 8 steps, one second corresponds to
        // 125 ns per cell-step.
        const double per = 1e9 / (static_cast<double>(cells) * steps);
        std::printf("radiation correction, method 3, 4 parts, %d x %d, %d thread(s): module %.1f ns, plain loop "
                    "%.1f ns per cell-step (ratio %.2f)\n",
                    side, side, threads, module * per, plain * per, module / plain);
    }

    // Cast shadows: one sweep per sun position against one pass over both grids.
    gridmatrix dem = rc->elevation, shadow = rc->shadowGrid;
    const double suns[][2] = {{1.1, 0.3}, {2.0, 0.5}, {3.0, 0.9}, {4.2, 0.4}, {5.5, 0.2}, {0.3, 0.6}};
    // One workspace is handed to all six sweeps.
    shadows::workspace work;
    auto t0 = clock_type::now();
    for (const auto& p : suns)
        shadows::CastShadows(shadows::MakeSweep(p[0], p[1], 25, side, side), dem, zg, NODATA, shadow, 1, side, side,
                             &work);
    const double sweep = Seconds(t0);
    t0 = clock_type::now();
    // The threshold rises from 1000 to 1100 over the six passes, so that no pass repeats the work
    // of the one before.
    double level = 1000;
    for (size_t k = 0; k < std::size(suns); ++k, level += 20)
        for (int r = 1; r <= side; ++r) {
            const double* z = dem[r];
            double* s = shadow[r];
            for (int c = 1; c <= side; ++c) s[c] = z[c] > level ? 1 : 0;
        }
    const double pass = Seconds(t0);
    const double per = 1e9 / (static_cast<double>(cells) * std::size(suns));
    std::printf("cast shadows, %d x %d: sweep %.2f ns, row-major pass %.2f ns per cell (ratio %.1f)\n", side, side,
                sweep * per, pass * per, sweep / pass);

    // The module was given pointers to the table and message stream held by bs, so it is released
    // and destroyed first.
    rc->ReleaseModule();
    rc.reset();
    ini.ReleaseModule();
    // Moves the working directory out of the tree that is about to be deleted.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
    return 0;
}
