// Inverse distance and nearest-station grids against gdal_grid for the same
// stations at the same points (the cells' coordinates in "CoordX" and "CoordY").
// gdal_grid runs in double precision (its single-precision vector path is off).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

// Each test builds random stations, runs the module under test in process and gives the same
// stations to gdal_grid, then requires agreement to 1e-9. A job is a CSV of stations, an algorithm
// string and a lattice of pixel centres; GdalGrids runs a batch of jobs through one Python script
// and returns one map per job from centre to value. Cells are matched through these coordinates,
// not through row and column, so the order of the raster's rows does not matter. Where an ellipse
// is stretched or turned, stations and cells must go through the same transformation before
// gdal_grid sees them.
constexpr int kRows = 30, kCols = 40;
constexpr double kXll = 600000, kYll = 5100000, kCs = 250;

// Runs gdal_grid for each job line "csv algorithm x0 y0 dx dy nx ny" (stations x,
// y, z; pixel centres x0 + k dx, y0 + k dy) and prints "job x y value" for every
// pixel centre, read back with GDAL.
const char* kGridScript = R"(
import os, subprocess, sys
from osgeo import gdal
for k, line in enumerate(open(sys.argv[1])):
    csv, algo, x0, y0, dx, dy, nx, ny = line.split()
    x0, y0, dx, dy = map(float, (x0, y0, dx, dy)); nx, ny = int(nx), int(ny)
    vrt, out = csv + '.vrt', csv + '.tif'
    layer = os.path.splitext(os.path.basename(csv))[0]
    open(vrt, 'w').write('<OGRVRTDataSource><OGRVRTLayer name="st"><SrcDataSource>%s</SrcDataSource>'
      '<SrcLayer>%s</SrcLayer><GeometryType>wkbPoint</GeometryType>'
      '<GeometryField encoding="PointFromColumns" x="x" y="y" z="z"/></OGRVRTLayer></OGRVRTDataSource>' % (csv, layer))
    subprocess.check_call(['gdal_grid', '-q', '--config', 'GDAL_USE_AVX', 'NO', '--config', 'GDAL_USE_SSE', 'NO',
      '-a', algo, '-ot', 'Float64', '-of', 'GTiff', '-txe', repr(x0 - dx / 2), repr(x0 + (nx - 0.5) * dx),
      '-tye', repr(y0 - dy / 2), repr(y0 + (ny - 0.5) * dy), '-outsize', str(nx), str(ny), '-l', 'st', vrt, out])
    ds = gdal.Open(out)
    gt = ds.GetGeoTransform()
    a = ds.GetRasterBand(1).ReadAsArray()
    for j in range(a.shape[0]):
        for i in range(a.shape[1]):
            print(k, repr(gt[0] + (i + 0.5) * gt[1] + (j + 0.5) * gt[2]),
                  repr(gt[3] + (i + 0.5) * gt[4] + (j + 0.5) * gt[5]), repr(float(a[j, i])))
)";

// Random stations with one value each, held both as numbers and as the data row the module reads.
// Index i means the same station in stations, in values and in the columns of row after the four
// date fields.
struct Fixture {
    std::vector<Station> stations;
    std::vector<double> values;
    std::string row = "2000 1 1 0";

    // The fixed seed gives the same stations on each run. They reach 2 km beyond the grid on each
    // side, x from 598000 to 612000 and y from 5098000 to 5109500, so cells at the edges also have
    // neighbours outside.
    explicit Fixture(int n) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> px(kXll - 2000, kXll + kCols * kCs + 2000),
            py(kYll - 2000, kYll + kRows * kCs + 2000), val(-10, 30), alt(200, 2500);
        for (int i = 0; i < n; ++i) {
            stations.push_back({alt(rng), px(rng), py(rng)});
            values.push_back(val(rng));
            char b[40];
            std::snprintf(b, sizeof b, " %.10g", values.back());
            row += b;
            // The value is read back from its own text, so that gdal_grid gets the number the
            // module parses: 12.34567891234 is written as 12.34567891 and kept as that. Without
            // this the rounding to ten digits could exceed the 1e-9 tolerance.
            values.back() = std::strtod(b + 1, nullptr);
        }
    }
    // stations as gdal_grid input, with z = value or station number
    void WriteCsv(const std::string& path, bool numbers, std::function<void(double&, double&)> frame) const {
        // The header names x, y and z are the columns the script's VRT refers to. frame changes
        // its copies of the coordinates in place, and 17 digits bring each double back unchanged.
        std::string t = "x,y,z\n";
        for (size_t i = 0; i < stations.size(); ++i) {
            double x = stations[i].x, y = stations[i].y;
            frame(x, y);
            char b[160];
            std::snprintf(b, sizeof b, "%.17g,%.17g,%.17g\n", x, y, numbers ? static_cast<double>(i) : values[i]);
            t += b;
        }
        testsupport::WriteFile(path, t);
    }
};

// Masks the cells where 3r + c is a multiple of 11. That is at most 4 of the 40 columns in a row,
// so at least 1080 of the 1200 cells stay active.
double ZoneOf(int r, int c) { return (r * 3 + c) % 11 == 0 ? NODATA : 1.0; }
double DemOf(int r, int c) { return 400.0 + 20 * r + 7 * c; }
Domain MakeDomain() { return Domain(kRows, kCols, kXll, kYll, kCs, ZoneOf, DemOf); }

// x0 and y0 are the centre of the first pixel, not its outer corner; the script moves the extent
// out by half a step. The csv path and algo must not contain blanks, because the script splits the
// job line at white space.
struct GdalJob {
    std::string csv, algo;
    double x0, y0, dx, dy;
    int nx, ny;
};
using PixelValues = std::map<std::pair<double, double>, double>;

// gdal_grid's values by pixel centre, per job.
std::vector<PixelValues> GdalGrids(const testsupport::TempDir& dir, const std::vector<GdalJob>& jobs) {
    testsupport::WriteFile(dir.file("grid.py"), kGridScript);
    std::ostringstream list;
    // With the default six digits a coordinate such as 5100250 would lose its last places and
    // shift the lattice.
    list.precision(17);
    for (const GdalJob& j : jobs)
        list << j.csv << " " << j.algo << " " << j.x0 << " " << j.y0 << " " << j.dx << " " << j.dy << " " << j.nx
             << " " << j.ny << "\n";
    testsupport::WriteFile(dir.file("jobs.txt"), list.str());
    testsupport::CommandResult r =
        testsupport::Run(std::string(testsupport::Python()) + " " + dir.file("grid.py") + " " + dir.file("jobs.txt"));
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<PixelValues> values(jobs.size());
    std::istringstream in(r.output);
    size_t k;
    double x, y, v;
    size_t read = 0, expected = 0;
    while (in >> k >> x >> y >> v) {
        // Keys are rounded to 0.001 so that a centre computed from the geotransform and one
        // computed by the test meet despite their last bits. Near must round in the same way.
        if (k < jobs.size()) values[k][{std::round(x * 1000) / 1000, std::round(y * 1000) / 1000}] = v;
        ++read;
    }
    for (const GdalJob& j : jobs) expected += static_cast<size_t>(j.nx) * static_cast<size_t>(j.ny);
    // Reading ends at the first token that is not a number, so a message mixed into the output
    // shows up here as too few values.
    EXPECT_EQ(read, expected) << r.output.substr(0, 2000);
    return values;
}

// NAN marks a point that has no pixel, which keeps it apart from gdal_grid's own nodata value.
double Near(const PixelValues& m, double x, double y) {
    auto it = m.find({std::round(x * 1000) / 1000, std::round(y * 1000) / 1000});
    return it == m.end() ? NAN : it->second;
}

}  // namespace

TEST(GdalGridComparison, InverseDistanceAndNearestStation) {
    ASSERT_TRUE(testsupport::HaveTool("gdal_grid")) << "gdal_grid (gdal-bin) is needed";
    struct Case {
        std::string name;
        int method;
        double p, maxDistance, ratio;
        std::string algo;
    };
    const std::vector<Case> cases = {
        {"idw p=2", 1, 2, 1e7, 1, "invdist:power=2:smoothing=0"},
        {"idw p=2 within 2 km", 1, 2, 2000, 1, "invdist:power=2:smoothing=0:radius1=2000:radius2=2000:nodata=-10000"},
        {"idw p=2.5 within 3 km", 1, 2.5, 3000, 1,
         "invdist:power=2.5:smoothing=0:radius1=3000:radius2=3000:nodata=-10000"},
        {"idw p=1", 1, 1, 1e7, 1, "invdist:power=1:smoothing=0"},
        {"idw anisotropic b/a 0.4", 1, 2, 1e7, 0.4, "invdist:power=2:smoothing=0"},
        {"thiessen", 4, 2, 0, 1, "nearest"},
    };
    Fixture f(57);
    testsupport::TempDir work;
    // Declared before inputs, so the domains are destroyed after the inputs made from them. Both
    // stay alive until the second loop, because all jobs go to gdal_grid in one call between the
    // loops.
    std::vector<std::unique_ptr<Domain>> domains;
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    std::vector<GdalJob> jobs;
    std::vector<bool> stopped;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        domains.push_back(std::make_unique<Domain>(kRows, kCols, kXll, kYll, kCs, ZoneOf, DemOf));
        Domain& d = *domains.back();
        testsupport::WriteFile(d.File("s.txt"), StationFile(f.stations, {f.row}));
        Section s;
        s.method = c.method;
        s.dataLine = d.File("s.txt");
        s.p = c.p;
        s.maxDistance = c.maxDistance;
        s.ratio = c.ratio;
        inputs.push_back(d.Make(s));
        // A cell out of reach of every station at the first step stops the run; the
        // kernel's values are then compared directly.
        try {
            inputs.back()->Interpolate(0, 1, 1, 2000);
            stopped.push_back(false);
        } catch (int code) {
            EXPECT_EQ(code, 49) << c.name;
            stopped.push_back(true);
        }
        // With the main axis along x the stretched frame is the plain one with x
        // multiplied by b/a, and the cells stay a lattice.
        const double r = c.ratio;
        const std::string csv = work.file("st" + std::to_string(k) + ".csv");
        f.WriteCsv(csv, false, [&](double& x, double&) { x = kXll + (x - kXll) * r; });
        // With ratio 0.4 the pixel step along x is 100: a cell at x = 600500 is looked up at
        // 600200, the third pixel centre.
        jobs.push_back({csv, c.algo, kXll, kYll, kCs * r, kCs, kCols, kRows});
    }
    const std::vector<PixelValues> g = GdalGrids(work, jobs);
    ASSERT_EQ(g.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const Domain& d = *domains[k];
        meteointerpol& m = *inputs[k];
        std::vector<double> w(f.stations.size() + 1);
        int compared = 0, missing = 0;
        for (int row = 1; row <= kRows; ++row)
            for (int col = 1; col <= kCols; ++col) {
                if (d.zone[row][col] == NODATA) continue;
                const double expect = Near(g[k], kXll + (d.cx[row][col] - kXll) * c.ratio, d.cy[row][col]);
                ASSERT_FALSE(std::isnan(expect)) << c.name;
                if (expect == -10000) ++missing;
                // After a stopped run the kernel is called for the cell itself. Where gdal_grid
                // reports -10000 the kernel has to return that number too.
                const double got = stopped[k] ? m.IdwIsotropic(0, w.data(), d.cx[row][col], d.cy[row][col])
                                              : m.resultGrid[row][col];
                EXPECT_NEAR(got, expect, 1e-9) << c.name << " row " << row << " col " << col;
                ++compared;
            }
        EXPECT_GT(compared, 1000);
        // The run must stop exactly when gdal_grid finds at least one active cell without a
        // station in reach.
        EXPECT_EQ(stopped[k], missing > 0) << c.name;
        if (c.maxDistance == 2000) {
            EXPECT_GT(missing, 0) << "no cell out of reach: the case does not test the radius";
        }
    }
}

// A turned ellipse: stations and points in the rotated, stretched frame, one
// gdal_grid point at a time.
TEST(GdalGridComparison, InverseDistanceInATurnedEllipse) {
    ASSERT_TRUE(testsupport::HaveTool("gdal_grid"));
    Fixture f(23);
    Domain d = MakeDomain();
    testsupport::WriteFile(d.File("s.txt"), StationFile(f.stations, {f.row}));
    Section s;
    s.method = 1;
    s.dataLine = d.File("s.txt");
    s.ratio = 0.5;
    s.slope = 30;
    auto m = d.Make(s);
    m->Interpolate(0, 1, 1, 2000);
    const double alpha = 30 * 0.017453292519944444;
    // Turns a point about the grid's corner and then shrinks x by the ratio 0.5, so that plain
    // distances in the new frame stand for the elliptical ones. The angle and factor have to match
    // s.slope and s.ratio.
    auto frame = [&](double& x, double& y) {
        double rx, ry, rr;
        stationkernels::RotatePoint(x, y, kXll, kYll, alpha, rx, ry, rr);
        x = rx * 0.5;
        y = ry;
    };
    f.WriteCsv(d.File("st.csv"), false, frame);
    // None of these cells is masked by ZoneOf: (1,1) gives 4 and (12,40) gives 76, neither a
    // multiple of 11.
    const std::vector<std::pair<int, int>> cells = {{1, 1}, {5, 17}, {12, 40}, {30, 2}, {21, 29}, {17, 9}};
    std::vector<GdalJob> jobs;
    for (auto [row, col] : cells) {
        double x = d.cx[row][col], y = d.cy[row][col];
        frame(x, y);
        // Turned cells no longer lie on a lattice parallel to the axes, hence one 1 x 1 job per
        // cell. The jobs share one CSV and so the same output raster, which works because the
        // script reads each result before it starts the next job.
        jobs.push_back({d.File("st.csv"), "invdist:power=2:smoothing=0", x, y, 1, 1, 1, 1});
    }
    const std::vector<PixelValues> g = GdalGrids(d.dir, jobs);
    for (size_t k = 0; k < cells.size(); ++k) {
        ASSERT_EQ(g[k].size(), 1u);
        EXPECT_NEAR(m->resultGrid[cells[k].first][cells[k].second], g[k].begin()->second, 1e-9) << k;
    }
}

// Method 12: the nearest station as gdal_grid finds it (its number as z), moved
// to the cell's elevation by the lapse rate.
TEST(GdalGridComparison, NearestStationWithLapseRate) {
    ASSERT_TRUE(testsupport::HaveTool("gdal_grid"));
    Fixture f(31);
    Domain d = MakeDomain();
    testsupport::WriteFile(d.File("s.txt"), StationFile(f.stations, {f.row}));
    Section s;
    s.method = 12;
    s.dataLine = d.File("s.txt");
    s.methodLine = "-0.0065 900 0.002";
    auto m = d.Make(s);
    m->Interpolate(0, 1, 1, 2000);
    f.WriteCsv(d.File("st.csv"), true, [](double&, double&) {});
    const PixelValues g = GdalGrids(d.dir, {{d.File("st.csv"), "nearest", kXll, kYll, kCs, kCs, kCols, kRows}})[0];
    for (int row = 1; row <= kRows; ++row)
        for (int col = 1; col <= kCols; ++col) {
            if (d.zone[row][col] == NODATA) continue;
            // The nearest algorithm does not blend stations, so z comes back as a whole number and
            // serves as the station's index.
            const int k = static_cast<int>(Near(g, d.cx[row][col], d.cy[row][col]));
            const double h = f.stations[k].altitude, z = d.dem[row][col], v = f.values[k];
            double expect;
            // The change is added up in two parts when station and cell lie on different sides of
            // 900 m. From h = 500 to z = 1000 it is -0.0065 * 400 + 0.002 * 100 = -2.4; from h =
            // 1200 to z = 700 it is 0.002 * -300 + 0.0065 * 200 = 0.7.
            if (h <= 900) expect = z <= 900 ? v - 0.0065 * (z - h) : v - 0.0065 * (900 - h) + 0.002 * (z - 900);
            else expect = z > 900 ? v + 0.002 * (z - h) : v + 0.002 * (900 - h) - 0.0065 * (z - 900);
            EXPECT_NEAR(m->resultGrid[row][col], expect, 1e-9) << row << " " << col;
        }
}
