// Speed of the meteorological inputs: one interpolation step on a 1000 x 1000 grid
// with 10, 100 and 1000 stations (fixed seed), for IDW p = 2, IDW p = 2.5, Thiessen
// and Thiessen with lapse rate, per station-cell pair at one thread and at all
// cores, next to gdal_grid on the same stations and points; and the throughput of
// reading a station file; the mesh methods (bilinear, bicubic spline) per cell.
//
//   bench_meteo [cells per side (1000)]
//
// gdal_grid is timed as a whole process (reading the points and writing its grid
// included), once as it comes (its inverse distance for p = 2 then runs in single
// precision) and once in double precision (the form whose grids the tests compare
// with ours to 1e-9).
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_domain.h"
#include "meteo/meteointerpol.h"
#include "meteo/station_file.h"

namespace {

// Times meteointerpol on synthetic stations and prints its cost in nanoseconds. Domain holds the
// registered grids and writes the control file from which each module is built; a StationSet is
// written out as the station file the module reads and, for gdal_grid, as a CSV, so both work on
// the same numbers. A first, untimed step at one thread gives a reference grid, and the grid left
// by the runs at all cores is compared with it byte by byte. The OpenMP thread count stays in
// force once set, so it is set before each group of timed runs. Parsing needs no Domain and drives
// stationdata directly.
double best(int runs, const std::function<void()>& f) { return BestSeconds(runs, f); }

// Ten significant digits are enough to write the rounded values of MakeStations in full: at 1000
// cells per side the largest coordinate, 100500.000, needs nine. Coarser formatting would move the
// stations in the files away from those in memory.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// The model domain: every cell of an n x n grid of 100 m cells holds data.
struct Domain : benchdomain {
    // All five are indexed from 1 to n in both directions, which is why the loops here and the
    // copies of resultGrid start at 1.
    gridmatrix zone, dem, rca, cx, cy;

    explicit Domain(int cells) : benchdomain("bench-meteo", cells, 3) {
        zone = mem.matrix(1, n, 1, n, n);
        dem = mem.matrix(1, n, 1, n, n);
        rca = mem.matrix(1, n, 1, n, n);
        cx = mem.matrix(1, n, 1, n, n);
        cy = mem.matrix(1, n, 1, n, n);
        for (int r = 1; r <= n; ++r)
            for (int k = 1; k <= n; ++k) {
                zone[r][k] = 1;
                dem[r][k] = 500 + 1500.0 * std::sin(r * 0.01) * std::cos(k * 0.013);
                rca[r][k] = 1;
                // Coordinates are those of cell centres with the origin at the last row and first
                // column. For n = 1000, cell (1, 1) lies at x = 0, y = 99900 and cell (1000, 1000)
                // at x = 99900, y = 0. GdalSeconds derives its extent from the same layout.
                cx[r][k] = (k - 1) * 100.0;
                cy[r][k] = (n - r) * 100.0;
            }
        registrar->RegisterGrid(1, "zones", zone, nullptr, 0, "[zone_grid]", 0, 1, n);
        registrar->RegisterGrid(2, "dem", dem, nullptr, 0, "[elevation_model]", 0, 1, n);
        registrar->RegisterGrid(3, "rca", rca, nullptr, 0, "RelCellArea", 0, 1, n);
        registrar->RegisterGrid(4, "cx", cx, nullptr, 0, "CoordX", 0, 1, n);
        registrar->RegisterGrid(5, "cy", cy, nullptr, 0, "CoordY", 0, 1, n);
        settings.startHour = 0;
        settings.startDay = settings.startMonth = 1;
        settings.startYear = 2000;
        settings.endHour = 23;
        settings.endDay = settings.endMonth = 1;
        settings.endYear = 2000;
    }
    // The registrar was handed these matrices, so its entries are released before the memory goes.
    // Modules made by Input use this object's members and must be gone by then.
    ~Domain() {
        for (int i = 1; i <= GRIDTABLE_LAST; ++i) registrar->ReleaseGrid(i);
        for (gridmatrix g : {zone, dem, rca, cx, cy}) mem.free_matrix(g, 1, n, 1, n);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }

    // Rewrites the control file for each call and constructs the module from its section [t]. The
    // temporary stream is closed at the end of the statement, so the text is complete on disk
    // before the constructor runs. Only method 12 gets three numbers on its parameter line; the
    // other methods get "none". The order of the lines is a format that the reader relies on.
    std::unique_ptr<meteointerpol> Input(int method, double p, const std::string& stationFile) {
        std::ofstream(settings.controlFile) << "[t]\n"
                                            << method << "\n"
                                            << stationFile << "\n"
                                            << (method == 12 ? "-0.0065 900 0.002" : "none") << "\n"
                                            << "result.asc\n0\n1\nstat.txt 1000\n9999\n"
                                            << p << "\n0\n1e12\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        int e = 0;
        return std::make_unique<meteointerpol>(&e, msg.get(), stats.data(), 200, "t", settings, table.get(),
                                               registrar->FirstFreeGridIndex());
    }
};

// Parallel vectors: index i is the same station in all four, with z its altitude and v its
// measured value.
struct StationSet {
    std::vector<double> x, y, z, v;
};

StationSet MakeStations(int count, int cells) {
    // The seed depends on the count, so each station count has its own set, the same on every run
    // with the same standard library. The order of the draws matters as well: swapping two lines
    // in the loop gives other stations.
    std::mt19937 rng(20240 + count);
    // Positions reach 500 m beyond the outer cell coordinates at the low end, so some stations may
    // lie outside the grid.
    std::uniform_real_distribution<double> pos(-500, cells * 100.0 + 500), val(-10, 30), alt(200, 2500);
    StationSet s;
    for (int i = 0; i < count; ++i) {
        s.x.push_back(std::round(pos(rng) * 1000) / 1000);
        s.y.push_back(std::round(pos(rng) * 1000) / 1000);
        s.z.push_back(std::round(alt(rng)));
        s.v.push_back(std::round(val(rng) * 10000) / 10000);
    }
    return s;
}

// Writes a title line, then one header row each for altitude, x and y, a row of names and a single
// data row. That row's stamp, 2000 1 1 0, is the start time set in Domain and the time the
// Interpolate calls ask for. Changing one of the three means changing the others.
void WriteStationFile(const std::string& path, const StationSet& s) {
    std::ofstream f(path);
    f << "bench stations\nYY MM DD HH";
    for (double z : s.z) f << " " << num(z);
    f << "\nYY MM DD HH";
    for (double x : s.x) f << " " << num(x);
    f << "\nYY MM DD HH";
    for (double y : s.y) f << " " << num(y);
    f << "\nnames\n2000 1 1 0";
    for (double v : s.v) f << " " << num(v);
    f << "\n";
}

// gdal_grid over the same points (pixel centres on the cells' coordinates).
double GdalSeconds(const Domain& d, const StationSet& s, const std::string& algo, bool doublePath, int threads) {
    {
        // The inner block closes the CSV before gdal_grid starts; otherwise the process could read
        // a file whose last part is still in the buffer.
        std::ofstream csv(d.file("st.csv"));
        csv << "x,y,z\n";
        // The third column is the measured value, not the altitude, so gdal_grid interpolates the
        // same quantity as the module.
        for (size_t i = 0; i < s.x.size(); ++i) csv << num(s.x[i]) << "," << num(s.y[i]) << "," << num(s.v[i]) << "\n";
        std::ofstream(d.file("st.vrt"))
            << "<OGRVRTDataSource><OGRVRTLayer name=\"st\"><SrcDataSource>" << d.file("st.csv")
            << "</SrcDataSource><GeometryType>wkbPoint</GeometryType><GeometryField encoding=\"PointFromColumns\" "
               "x=\"x\" y=\"y\" z=\"z\"/></OGRVRTLayer></OGRVRTDataSource>";
    }
    // The extent is half a cell wider than the cell centres on each side. With n = 1000 it runs
    // from -50 to 99950, which gives 1000 pixels of 100 m with centres at 0, 100, ..., 99900.
    const double c = 100, n = d.n;
    std::ostringstream cmd;
    cmd << "GDAL_NUM_THREADS=" << (threads == 1 ? std::string("1") : std::string("ALL_CPUS")) << " gdal_grid -q "
        << (doublePath ? "--config GDAL_USE_AVX NO --config GDAL_USE_SSE NO " : "") << "-a " << algo
        << " -ot Float64 -of GTiff -txe " << -c / 2 << " " << (n - 0.5) * c << " -tye " << -c / 2 << " "
        << (n - 0.5) * c << " -outsize " << d.n << " " << d.n << " " << d.file("st.vrt") << " " << d.file("g.tif")
        << " > /dev/null 2>&1";
    // Holds the exit status of the timed command. A failed run gives NAN instead of a time, which
    // Line then carries through to the table.
    int status = 0;
    const double t = best(1, [&] { status = std::system(cmd.str().c_str()); });
    return status == 0 ? t : NAN;
}

void Line(const char* what, int stations, double pairs, double t1, double tn, double g1, double gn) {
    // Converts seconds to nanoseconds per pair and passes a missing time on as NAN. With 1000
    // stations on 1000 x 1000 cells there are 1e9 pairs, so 2 s become 2 ns.
    auto ns = [&](double t) { return std::isnan(t) ? NAN : t / pairs * 1e9; };
    std::printf("%-22s %5d %9.3f %9.3f %7.1fx   %9.3f %9.3f", what, stations, ns(t1), ns(tn), t1 / tn, ns(g1),
                ns(gn));
    if (!std::isnan(g1)) std::printf("   %6.2fx", g1 / t1);
    std::printf("\n");
}

void Interpolation(int cells) {
    const bool haveGdal = std::system("command -v gdal_grid > /dev/null 2>&1") == 0;
    const int cores = omp_get_num_procs();
    std::printf("one step on %d x %d cells; ns per station-cell pair; threads 1 and %d\n", cells, cells, cores);
    std::printf("%-22s %5s %9s %9s %8s   %9s %9s   %s\n", "kernel", "stns", "1 thread", "all", "scaling",
                "gdal 1", "gdal all", "ours/gdal at 1 thread");
    Domain d(cells);
    // The cast comes before the product, so that the cell count and the pair counts derived from
    // it are formed in double and cannot overflow an int.
    const double cellCount = static_cast<double>(cells) * cells;
    struct Kernel {
        const char* name;
        int method;
        double p;
        const char* gdalAlgo;
        bool doublePath;
    };
    // The second entry differs from the first only in its name and doublePath; the loop finds
    // "gdal float" in the name and skips the module for it. Both Thiessen entries carry p = 2,
    // which keeps them clear of the slowGdal test below.
    const Kernel kernels[] = {{"IDW p=2", 1, 2, "invdist:power=2:smoothing=0", true},
                              {"IDW p=2 (gdal float)", 1, 2, "invdist:power=2:smoothing=0", false},
                              {"IDW p=2.5", 1, 2.5, "invdist:power=2.5:smoothing=0", true},
                              {"Thiessen", 4, 2, "nearest", true},
                              {"Thiessen + lapse rate", 12, 2, "nearest", true}};
    bool identical = true;
    for (int count : {10, 100, 1000}) {
        StationSet s = MakeStations(count, cells);
        const std::string file = d.file("stations.txt");
        WriteStationFile(file, s);
        for (const Kernel& k : kernels) {
            double t1 = NAN, tn = NAN;
            if (std::strstr(k.name, "gdal float") == nullptr) {
                auto m = d.Input(k.method, k.p, file);
                omp_set_num_threads(1);
                // This call is not timed, so first-call costs stay out of t1. Its grid is copied
                // row by row into one, where cell (r, k) ends up at (r - 1) * cells + k - 1.
                m->Interpolate(0, 1, 1, 2000);
                std::vector<double> one;
                for (int r = 1; r <= cells; ++r) one.insert(one.end(), m->resultGrid[r] + 1, m->resultGrid[r] + cells + 1);
                // Large cases run once. On 1000 x 1000 cells, 100 stations make 1e8 pairs and get
                // three runs, while 1000 stations make 1e9 and get one.
                const int runs = count * cellCount > 5e8 ? 1 : 3;
                t1 = best(runs, [&] { m->Interpolate(0, 1, 1, 2000); });
                omp_set_num_threads(cores);
                tn = best(runs, [&] { m->Interpolate(0, 1, 1, 2000); });
                // memcmp asks for equal bits, not equality within a tolerance, so a sum taken in
                // another order by the threads would show up here. One differing row clears the
                // flag for the whole table.
                for (int r = 1; r <= cells; ++r)
                    if (std::memcmp(m->resultGrid[r] + 1, one.data() + static_cast<size_t>(r - 1) * cells,
                                    sizeof(double) * cells) != 0)
                        identical = false;
                // The module is released while the Domain, whose registrar and settings it was
                // built with, still exists.
                m->ReleaseModule();
            }
            double g1 = NAN, gn = NAN;
            // gdal_grid's general power takes minutes at 1000 stations; left out there.
            const bool slowGdal = k.p != 2 && count >= 1000;
            if (haveGdal && !slowGdal) {
                g1 = GdalSeconds(d, s, k.gdalAlgo, k.doublePath, 1);
                gn = GdalSeconds(d, s, k.gdalAlgo, k.doublePath, cores);
            }
            Line(k.name, count, count * cellCount, t1, tn, g1, gn);
        }
    }
    std::printf("grids at 1 and %d threads %s\n", cores, identical ? "identical" : "DIFFER");
    if (!haveGdal) std::printf("(gdal_grid not installed: its columns are empty)\n");
}

// Station meshes: a regular 21 x 21 mesh over the domain, bilinear (method 5) and
// bicubic spline (method 7) grids, ns per cell at one thread and at all cores.
void Meshes(int cells) {
    const int cores = omp_get_num_procs();
    std::printf("\nstation mesh of 21 x 21 stations over %d x %d cells; ns per cell; threads 1 and %d\n", cells, cells,
                cores);
    std::printf("%-22s %9s %9s %8s\n", "method", "1 thread", "all", "scaling");
    Domain d(cells);
    StationSet s;
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> val(-10, 30);
    // The outer mesh stations fall exactly on the outer cell centres: for 1000 cells the step is
    // 99900 / 20 = 4995 m, and the last station lies at 20 * 4995 = 99900. The mesh thus reaches
    // every cell without extrapolation.
    const double step = (cells - 1) * 100.0 / 20;
    for (int r = 0; r <= 20; ++r)
        for (int c = 0; c <= 20; ++c) {
            s.x.push_back(c * step);
            s.y.push_back(r * step);
            s.z.push_back(500);
            s.v.push_back(std::round(val(rng) * 10000) / 10000);
        }
    const std::string file = d.file("mesh.txt");
    WriteStationFile(file, s);
    bool identical = true;
    const double cellCount = static_cast<double>(cells) * cells;
    // The first pair is spelled out so that the type of the list can be deduced; the second is
    // converted to it.
    for (const auto& [name, method] : {std::pair<const char*, int>{"bilinear", 5}, {"bicubic spline", 7}}) {
        auto m = d.Input(method, 2, file);
        omp_set_num_threads(1);
        m->Interpolate(0, 1, 1, 2000);
        std::vector<double> one;
        for (int r = 1; r <= cells; ++r) one.insert(one.end(), m->resultGrid[r] + 1, m->resultGrid[r] + cells + 1);
        const double t1 = best(3, [&] { m->Interpolate(0, 1, 1, 2000); });
        omp_set_num_threads(cores);
        const double tn = best(3, [&] { m->Interpolate(0, 1, 1, 2000); });
        for (int r = 1; r <= cells; ++r)
            if (std::memcmp(m->resultGrid[r] + 1, one.data() + static_cast<size_t>(r - 1) * cells,
                            sizeof(double) * cells) != 0)
                identical = false;
        m->ReleaseModule();
        std::printf("%-22s %9.3f %9.3f %7.1fx\n", name, t1 / cellCount * 1e9, tn / cellCount * 1e9, t1 / tn);
    }
    std::printf("grids at 1 and %d threads %s\n", cores, identical ? "identical" : "DIFFER");
}

// Builds a whole series file in memory, writes it once and then times only the reading.
void Parsing() {
    // A writable array is needed because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/bench-meteo-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::string path = (dir / "series.txt").string();
    const int stations = 200, rows = 40000;
    {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> tenth(-150, 350);
        std::string text = "parsing benchmark\nYY MM DD HH";
        for (int i = 0; i < stations; ++i) text += " 500";
        text += "\nYY MM DD HH";
        for (int i = 0; i < stations; ++i) {
            text += ' ';
            text += std::to_string(1000 * i);
        }
        text += "\nYY MM DD HH";
        for (int i = 0; i < stations; ++i) {
            text += ' ';
            text += std::to_string(700 * i);
        }
        text += "\nnames\n";
        char b[32];
        for (int k = 0; k < rows; ++k) {
            // Days stop at 28, so each stamp is a valid date in whatever month it falls. Row k =
            // 8760, for example, becomes 1991 1 2 0.
            std::snprintf(b, sizeof b, "%d %d %d %d", 1990 + k / 8760, 1 + (k / 720) % 12, 1 + (k / 24) % 28, k % 24);
            text += b;
            for (int i = 0; i < stations; ++i) {
                const int t = tenth(rng);
                std::snprintf(b, sizeof b, "\t%.1f", t / 10.0);
                text += b;
            }
            text += "\n";
        }
        std::ofstream(path) << text;
    }
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::ostringstream console;
    messagestream msg((dir / "diag.xml").string(), 0, &console);
    stationdata::readcontext ctx;
    ctx.msg = &msg;
    ctx.inputName = "bench";
    ctx.bound = 9999;
    long read = 0;
    const double t = best(3, [&] {
        stationfile f;
        f.name = path;
        stationdata::ReadHeader(ctx, f);
        // The order here is hour first and year last, the reverse of the stamps in the file. It
        // names the first data row, 1990 1 1 0, so the whole series is read.
        const long start[4] = {0, 1, 1, 1990};
        stationdata::FindStartRow(ctx, f, start);
        // The capacity depends on the station count in f, so it is set after ReadHeader and before
        // the first FillBlock.
        f.capacity = stationdata::BlockCapacity(f.count);
        // Reset in each run; otherwise the three runs would add up and the printed row count would
        // be wrong.
        read = 1;
        while (stationdata::FillBlock(ctx, f)) read += f.fill;
    });
    std::printf("\nstation file: %d stations x %ld rows, %.1f MB read in %.3f s: %.0f MB/s\n", stations, read, mb, t,
                mb / t);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const int cells = argc > 1 ? std::atoi(argv[1]) : 1000;
    Interpolation(cells);
    Meshes(cells);
    Parsing();
    return 0;
}
