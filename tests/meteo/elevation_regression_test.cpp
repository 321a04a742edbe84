// Elevation regression from station data: the per-step fit of the altitude bands and
// the trend plane, compared with an independent least-squares fit in numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "meteo/elevation_regression.h"
#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

// Fits both lines with numpy, takes their crossing, applies the two-line or the
// inversion form and fits the plane to the residuals by lstsq; prints each cell.
const char* kNumpyFit = R"(
import sys, numpy as np
lines = open(sys.argv[1]).read().split('\n')
zl, zu, tol = map(float, lines[0].split())
st = np.array([list(map(float, l.split())) for l in lines[1:] if l.startswith('s ') for l in [l[2:]]])
cells = [list(map(float, l[2:].split())) for l in lines[1:] if l.startswith('c ')]
h, x, y, v = st[:, 0], st[:, 1], st[:, 2], st[:, 3]
lo, up = h <= zl, h > zl
g1, a1 = np.polyfit(h[lo], v[lo], 1)
g2, a2 = np.polyfit(h[up], v[up], 1)
cross = (a2 - a1) / (g1 - g2)
if cross < zl - tol or cross > zu + tol:
    zlow, zup = zl, zu
    a3, g3 = a2, g2
    g2 = (g3 * zu + a3 - a1 - zl * g1) / (zu - zl)
    a2 = zl * (g1 - g2) + a1
else:
    zlow, zup = 0.0, cross
    a3, g3, a2, g2, g1 = a2, g2, a1, g1, 0.0
def band(z):
    if z > zup: return a3 + g3 * z
    if z < zlow: return a1 + g1 * z
    return a2 + g2 * z
F = np.array([a1 + vi - band(hi) if hi >= zlow else a1 + vi - (a1 + g1 * hi) for hi, vi in zip(h, v)])
A = np.column_stack([np.ones_like(x), x, y])
c0, cx, cy = np.linalg.lstsq(A, F, rcond=None)[0]
for r, c, px, py, z in cells:
    p = c0 + cx * px + cy * py
    val = p - a1 + band(z) if z >= zlow else p + g1 * z
    print(int(r), int(c), repr(float(val)))
)";

Domain MountainDomain() {
    return Domain(
        6, 7, 600000, 5200000, 100, [](int, int) { return 1.0; },
        [](int r, int c) { return 250.0 + 190.0 * r + 37.0 * c + (r * c % 3) * 11.0; });
}

const std::vector<Station> kStations = {{300, 600150, 5200420}, {450, 600610, 5200080}, {620, 600330, 5200710},
                                        {780, 600020, 5200230}, {900, 600540, 5200560}, {1100, 600080, 5200650},
                                        {1350, 600690, 5200310}, {1700, 600270, 5200120}};
const std::vector<std::string> kValues = {"14.2", "13.1", "12.9", "12.3", "11.8", "10.1", "8.7", "6.05"};

}  // namespace

TEST(ElevationRegression, MethodTenGridEqualsNumpyLeastSquares) {
    struct Case {
        const char* line;  // lower inversion, upper inversion, tolerance, overlap, cluster range
        double zl, zu, tol;
    };
    // A wide window keeps the lines' crossing (two-line form); a narrow one puts it
    // outside, so the middle band joins the lines at the inversions.
    for (const Case& k : {Case{"800 1200 2000 0 0", 800, 1200, 2000}, Case{"800 850 1 0 0", 800, 850, 1}}) {
        Domain d = MountainDomain();
        std::string row = "2000 1 1 0";
        for (const std::string& v : kValues) row += " " + v;
        testsupport::WriteFile(d.File("s.txt"), StationFile(kStations, {row}));
        Section s;
        s.method = 10;
        s.dataLine = d.File("s.txt");
        s.methodLine = k.line;
        s.statistic = d.File("stat.txt");
        auto m = d.Make(s);
        m->FitElevationRegression(0);
        m->Interpolate(0, 1, 1, 2000);

        std::ostringstream in;
        in.precision(17);
        in << k.zl << " " << k.zu << " " << k.tol << "\n";
        for (size_t i = 0; i < kStations.size(); ++i)
            in << "s " << kStations[i].altitude << " " << kStations[i].x << " " << kStations[i].y << " " << kValues[i]
               << "\n";
        for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c)
                in << "c " << r << " " << c << " " << d.cx[r][c] << " " << d.cy[r][c] << " " << d.dem[r][c] << "\n";
        testsupport::WriteFile(d.File("fit.txt"), in.str());
        testsupport::WriteFile(d.File("fit.py"), kNumpyFit);
        testsupport::CommandResult res = testsupport::Run(std::string(testsupport::Python()) + " " +
                                                          d.File("fit.py") + " " + d.File("fit.txt"));
        ASSERT_EQ(res.exitCode, 0) << res.output;
        std::istringstream out(res.output);
        int r, c, n = 0;
        double v;
        while (out >> r >> c >> v) {
            EXPECT_NEAR(m->resultGrid[r][c], v, 1e-9) << k.line << " row " << r << " col " << c;
            ++n;
        }
        EXPECT_EQ(n, d.nrows * d.ncols);
        EXPECT_GE(m->regressionSet[elevationregression::C0], -s.nodata) << "plane on";
        m->ReleaseModule();
    }
}

TEST(ElevationRegression, DegenerateStationSets) {
    using namespace elevationregression;
    const double N = 9999;
    fitsettings fs;
    fs.zl = 800;
    fs.zu = 1200;
    fs.tolerance = 100;
    double p[SETSIZE];
    // No valid station: the set is invalid and every value is -N - 1.
    {
        const double v[] = {0, -9999.5, -10000}, h[] = {0, 500, 1000}, x[] = {0, 1, 2}, y[] = {0, 1, 2};
        FitElevationRegression(p, fs, N, 2, v, h, x, y, nullptr, "t");
        EXPECT_EQ(RegressionValue(p, N, -9999, 1, 1, 700), -N - 1);
    }
    // One valid station below the inversion: constant everywhere.
    {
        const double v[] = {0, 7.5, -10000}, h[] = {0, 500, 1000}, x[] = {0, 1, 2}, y[] = {0, 1, 2};
        FitElevationRegression(p, fs, N, 2, v, h, x, y, nullptr, "t");
        for (double z : {-10.0, 300.0, 900.0, 3000.0}) EXPECT_DOUBLE_EQ(RegressionValue(p, N, -9999, 1, 1, z), 7.5);
    }
    // A single lower station exactly at the inversion: no division by zero.
    {
        const double v[] = {0, 10, 9, 8}, h[] = {0, 800, 1000, 1200}, x[] = {0, 0, 1, 2}, y[] = {0, 0, 1, 2};
        FitElevationRegression(p, fs, N, 3, v, h, x, y, nullptr, "t");
        for (int k = 0; k < SETSIZE; ++k) EXPECT_FALSE(std::isnan(p[k]) || std::isinf(p[k])) << k;
    }
    // Four stations on one line: the plane is switched off with a WARNING.
    {
        testsupport::TempDir dir;
        std::ostringstream console;
        messagestream msg(dir.file("diag.xml"), 4, &console);
        const double v[] = {0, 10, 9, 5, 4}, h[] = {0, 300, 500, 1000, 1200}, x[] = {0, 0, 100, 200, 300},
                     y[] = {0, 0, 200, 400, 600};
        FitElevationRegression(p, fs, N, 4, v, h, x, y, &msg, "temperature");
        EXPECT_LT(p[C0], -N);
        EXPECT_NE(console.str().find("one line"), std::string::npos) << console.str();
        EXPECT_DOUBLE_EQ(RegressionValue(p, N, -9999, 50, 50, 1000), 5);
    }
}

// Method 11 mixes the bands and inverse distance by the fraction of IDW; with no
// valid regression it is inverse distance alone.
TEST(ElevationRegression, MethodElevenMixesBandsAndInverseDistance) {
    std::string row = "2000 1 1 0";
    for (const std::string& v : kValues) row += " " + v;
    auto make = [&](Domain& d, int method, const std::string& values) {
        testsupport::WriteFile(d.File("s.txt"), StationFile(kStations, {values}));
        Section s;
        s.method = method;
        s.dataLine = d.File("s.txt");
        s.methodLine = "800 1200 2000 0 0";
        s.fraction = 0.25;
        s.statistic = d.File("stat.txt");
        auto m = d.Make(s);
        if (method >= 10) m->FitElevationRegression(0);
        m->Interpolate(0, 1, 1, 2000);
        return m;
    };
    Domain d1 = MountainDomain(), d10 = MountainDomain(), d11 = MountainDomain();
    auto idw = make(d1, 1, row), reg = make(d10, 10, row), mix = make(d11, 11, row);
    for (int r = 1; r <= d1.nrows; ++r)
        for (int c = 1; c <= d1.ncols; ++c)
            EXPECT_NEAR(mix->resultGrid[r][c], 0.75 * reg->resultGrid[r][c] + 0.25 * idw->resultGrid[r][c], 1e-12);
    std::vector<double> work(kStations.size() + 1);
    const double x = 600333, y = 5200222, z = 900;
    EXPECT_NEAR(mix->InterpolateAtPoint(work.data(), x, y, z),
                0.75 * reg->InterpolateAtPoint(work.data(), x, y, z) + 0.25 * idw->InterpolateAtPoint(work.data(), x, y, z),
                1e-12);
    // A file with every value of the period missing drives neither.
    std::string missing = "2000 1 1 0";
    for (size_t k = 0; k < kValues.size(); ++k) missing += " -99999";
    for (int method : {1, 11}) {
        Domain e = MountainDomain();
        try {
            make(e, method, missing);
            ADD_FAILURE() << method;
        } catch (int code) {
            EXPECT_EQ(code, 49) << method;
        }
    }
    for (auto* m : {idw.get(), reg.get(), mix.get()}) m->ReleaseModule();
}
