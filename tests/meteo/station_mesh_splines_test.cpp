// Spline methods 7 and 8: two passes of natural cubic splines over a station mesh,
// checked against scipy's CubicSpline inside the mesh and inverse distance outside;
// gradients times elevation; ragged meshes; values at points.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "meteo/tsplines.h"
#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

constexpr double kPi = 3.14159265358979;

// 4 x 4 stations, 300 m apart west-east and 200 m south-north. The 100 m cells'
// coordinates (lower-left corners) lie on the mesh rows and half a cell from the
// mesh columns, where the splines are evaluated.
const double kMeshX[4] = {930, 1230, 1530, 1830};
const double kMeshY[4] = {2010, 2210, 2410, 2610};

double Base(int c, int r) { return 10 * std::sin(0.9 * c + 0.4 * r) + c * r - 0.5 * c * c; }
double Gradient(int c, int r) { return -0.0065 + 0.0004 * (c - r) + 0.0001 * c * c; }

std::vector<Station> MeshStations(const double* xs = kMeshX) {
    std::vector<Station> s;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) s.push_back({400.0 + 10 * r, xs[c], kMeshY[r]});
    return s;
}

// A row of values (station order: row by row from the south); station "missing" NA.
std::string Row(const std::string& date, double (*f)(int, int), int missing = -1) {
    std::ostringstream o;
    o.precision(17);
    o << date;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            if (r * 4 + c == missing) o << " -99999";
            else o << " " << f(c, r);
        }
    return o.str();
}

// 12 x 12 cells of 100 m around the mesh, every cell with data.
Domain MeshDomain() {
    return Domain(12, 12, 880, 1910, 100, [](int, int) { return 1.0; },
                  [](int r, int c) { return 300.0 + 40 * r + 7 * c; });
}

Section On(const Domain& d, int method, const std::string& file, const std::string& second = "") {
    Section s;
    s.method = method;
    s.dataLine = d.File(file) + (second.empty() ? "" : "\n" + d.File(second));
    s.statistic = d.File("stat_" + std::to_string(method) + file);
    s.maxDistance = 1e7;
    return s;
}

// The two-pass natural spline at every cell's coordinates from scipy: first along
// each mesh column (over y), then along the cell's row (over x). A missing station
// splits a line into runs; a position outside every run gives nan.
std::map<std::pair<int, int>, double> ScipySplines(const Domain& d, int missing) {
    std::ostringstream py;
    py.precision(17);
    py << "import numpy as np\nfrom scipy.interpolate import CubicSpline\nimport math\n"
       << "xs=[930.,1230.,1530.,1830.]; ys=[2010.,2210.,2410.,2610.]\n"
       << "def base(c,r): return 10*math.sin(0.9*c+0.4*r)+c*r-0.5*c*c\n"
       << "V=[[None if r*4+c==" << missing << " else base(c,r) for r in range(4)] for c in range(4)]\n"
       << "def runs(k,v,t):\n"
       << "    i=0\n"
       << "    while i<len(k):\n"
       << "        if v[i] is None:\n"
       << "            i+=1; continue\n"
       << "        j=i\n"
       << "        while j+1<len(k) and v[j+1] is not None: j+=1\n"
       << "        if k[i]<=t<=k[j]:\n"
       << "            return v[i] if i==j else float(CubicSpline(k[i:j+1],v[i:j+1],bc_type='natural')(t))\n"
       << "        i=j+1\n"
       << "    return None\n"
       << "def at(x,y):\n"
       << "    r=runs(xs,[runs(ys,V[c],y) for c in range(4)],x)\n"
       << "    return 'nan' if r is None else repr(r)\n";
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) py << "print(at(" << d.cx[r][c] << "," << d.cy[r][c] << "))\n";
    testsupport::WriteFile(d.File("splines.py"), py.str());
    const testsupport::CommandResult res =
        testsupport::Run(std::string(testsupport::Python()) + " " + d.File("splines.py"));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    std::map<std::pair<int, int>, double> out;
    std::istringstream in(res.output);
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) {
            std::string w;
            in >> w;
            out[{r, c}] = w == "nan" || w.empty() ? NAN : std::stod(w);
        }
    return out;
}

bool InsideMesh(double x, double y) { return x > kMeshX[0] && x < kMeshX[3] && y >= kMeshY[0] && y <= kMeshY[3]; }

}  // namespace

TEST(StationMeshSplines, ScipySplinesInsideInverseDistanceOutside) {
    Domain d = MeshDomain();
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    // second step: station 5 (column 2, row 2) has no value, so its column and the
    // fine rows beside it split into runs
    testsupport::WriteFile(d.File("s.txt"), StationFile(MeshStations(), {Row("2000 1 1 0", Base),
                                                                         Row("2000 1 1 1", Base, 5)}));
    auto m = d.Make(On(d, 7, "s.txt"));
    auto idw = d.Make(On(d, 1, "s.txt"), "reference");
    EXPECT_EQ(m->anisotropySlope, 0);
    EXPECT_EQ(m->meshRows, 4);
    EXPECT_EQ(m->meshCols, 4);
    for (int step = 0; step < 2; ++step) {
        if (step) {
            m->ReadNextTimeStep();
            idw->ReadNextTimeStep();
        }
        const auto scipy = ScipySplines(d, step ? 5 : -1);
        m->Interpolate(step, 1, 1, 2000);
        idw->Interpolate(step, 1, 1, 2000);
        int inside = 0, outside = 0;
        for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c) {
                const double want = scipy.at({r, c});
                if (!std::isnan(want)) {
                    ++inside;
                    EXPECT_NEAR(m->resultGrid[r][c], want, 1e-9) << r << " " << c << " step " << step;
                } else {
                    ++outside;
                    EXPECT_NEAR(m->resultGrid[r][c], idw->resultGrid[r][c], 1e-9) << r << " " << c << " step " << step;
                }
            }
        EXPECT_EQ(inside + outside, 144);
        EXPECT_GT(inside, step ? 25 : 60) << step;
        EXPECT_GT(outside, 30) << step;
    }
}

TEST(StationMeshSplines, TurnedMeshReproducesALinearField) {
    // A natural spline through values of a plane is that plane; the cells are off
    // their evaluation points by at most half a cell along each mesh axis.
    Domain d(24, 24, 0, 0, 100, [](int, int) { return 1.0; }, [](int, int) { return 500.0; });
    const double a = 20 * kPi / 180, gx = 0.004, gy = -0.003;
    std::vector<Station> st;
    std::ostringstream row;
    row.precision(17);
    row << "2000 1 1 0";
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 6; ++c) {
            const double x = 700 + c * 300 * std::cos(a) - r * 280 * std::sin(a);
            const double y = 300 + c * 300 * std::sin(a) + r * 280 * std::cos(a);
            st.push_back({500, x, y});
            row << " " << 5 + gx * x + gy * y;
        }
    testsupport::WriteFile(d.File("s.txt"), StationFile(st, {row.str()}));
    auto m = d.Make(On(d, 7, "s.txt"));
    Section ref = On(d, 1, "s.txt");
    ref.slope = 20;
    ref.ratio = 0.995;
    auto idw = d.Make(ref, "reference");
    EXPECT_NEAR(m->anisotropySlope, a, 1e-9);
    EXPECT_EQ(m->meshRows, 5);
    EXPECT_EQ(m->meshCols, 6);
    m->Interpolate(0, 1, 1, 2000);
    idw->Interpolate(0, 1, 1, 2000);
    const double tolerance = 50 * (std::fabs(gx) + std::fabs(gy)) * 1.5 + 1e-9;
    int planar = 0;
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) {
            const double plane = 5 + gx * d.cx[r][c] + gy * d.cy[r][c];
            const double v = m->resultGrid[r][c];
            if (std::fabs(v - plane) <= tolerance) ++planar;
            else EXPECT_NEAR(v, idw->resultGrid[r][c], 1e-9) << r << " " << c;  // outside: inverse distance
        }
    EXPECT_GT(planar, 100);
}

TEST(StationMeshSplines, RefusedMeshesAndStationFiles) {
    struct Case {
        std::string name;
        int method;
        int skip;               // station left out of the mesh (-1: none)
        double secondX;         // x of station 3 in the second file
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"column 2 one short", 7, 5, 1530, 70,
         "Error converting the station coordinates into a grid:\nThe actual version of Pluvo-Vyl accepts only "
         "station meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas the "
         "total number of both, rows \nand columns, are each virtually unlimited\n"},
        {"second file with other coordinates", 8, -1, 1531, 73,
         "Altitude and/or coordinates of station 3 are different in\nmeteorological station files "},
        {"second file with one station less", 8, 15, 1530, 73, "contain a different number of stations \n(15 and 16"},
    };
    for (const Case& k : cases) {
        Domain d = MeshDomain();
        std::vector<Station> st = MeshStations();
        std::vector<Station> second = st;
        second[2].x = k.secondX;
        if (k.skip >= 0) (k.method == 7 ? st : second).erase((k.method == 7 ? st : second).begin() + k.skip);
        std::string values = "2000 1 1 0";
        for (size_t i = 0; i < st.size(); ++i) values += " 1";
        std::string values2 = "2000 1 1 0";
        for (size_t i = 0; i < second.size(); ++i) values2 += " 0.001";
        testsupport::WriteFile(d.File("a.txt"), StationFile(st, {values}));
        testsupport::WriteFile(d.File("b.txt"), StationFile(second, {values2}));
        EXPECT_EQ(d.MakeFails(On(d, k.method, "a.txt", k.method == 8 ? "b.txt" : "")), k.code) << k.name;
        EXPECT_NE(d.Messages().find(k.message), std::string::npos) << k.name << "\n" << d.Messages();
    }
}

TEST(StationMeshSplines, GradientsTimesElevationAndTheirFallback) {
    Domain d = MeshDomain();
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    testsupport::WriteFile(d.File("base.txt"),
                           StationFile(MeshStations(), {Row("2000 1 1 0", Base), Row("2000 1 1 1", Base)}));
    // second step: no gradient at all
    std::string allMissing = "2000 1 1 1";
    for (int i = 0; i < 16; ++i) allMissing += " -99999";
    testsupport::WriteFile(d.File("grad.txt"),
                           StationFile(MeshStations(), {Row("2000 1 1 0", Gradient), allMissing}));
    Section s = On(d, 8, "base.txt", "grad.txt");
    s.statcode = 2001;  // statistics on
    auto m = d.Make(s);
    auto k = d.Make(On(d, 7, "base.txt"), "k");
    auto g = d.Make(On(d, 7, "grad.txt"), "g");
    auto ik = d.Make(On(d, 1, "base.txt"), "ik");
    auto ig = d.Make(On(d, 1, "grad.txt"), "ig");
    for (auto* in : {m.get(), k.get(), g.get(), ik.get(), ig.get()}) in->Interpolate(0, 1, 1, 2000);
    int inside = 0;
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) {
            const double z = d.dem[r][c];
            if (InsideMesh(d.cx[r][c], d.cy[r][c])) {
                ++inside;
                EXPECT_NEAR(m->resultGrid[r][c], g->resultGrid[r][c] * z + k->resultGrid[r][c], 1e-9) << r << " " << c;
            } else {
                EXPECT_NEAR(m->resultGrid[r][c], ig->resultGrid[r][c] * z + ik->resultGrid[r][c], 1e-9)
                    << r << " " << c;
            }
        }
    EXPECT_EQ(inside, 9 * 7);
    // Without gradients no cell has a value, inside the mesh or outside: every cell
    // keeps its value of the previous step.
    std::vector<double> before;
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) before.push_back(m->resultGrid[r][c]);
    m->ReadNextTimeStep();
    m->Interpolate(1, 1, 1, 2000);
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c)
            EXPECT_EQ(m->resultGrid[r][c], before[static_cast<size_t>((r - 1) * d.ncols + c - 1)]) << r << " " << c;
    m->FlushOutputBuffers();
    const std::string stat = testsupport::ReadFile(d.File("stat_8base.txt"));
    EXPECT_NE(stat.find("temperature interpolated with bicubic spline interpolation of gradients (" +
                        d.File("grad.txt") + ", add. col.: 0) and residuals (" + d.File("base.txt") +
                        ", add. col.: 0), linearly combined"),
              std::string::npos)
        << stat;
}

TEST(StationMeshSplines, PointsAgreeWithTheGrid) {
    // Columns 350 m apart: the splines of the cells at x = 1280 and 1980 are
    // evaluated on the stations of columns 2 and 4.
    const double xs[4] = {930, 1280, 1630, 1980};
    for (int method : {5, 6, 7, 8}) {
        Domain d = MeshDomain();
        testsupport::WriteFile(d.File("base.txt"), StationFile(MeshStations(xs), {Row("2000 1 1 0", Base)}));
        testsupport::WriteFile(d.File("grad.txt"), StationFile(MeshStations(xs), {Row("2000 1 1 0", Gradient)}));
        Section s = On(d, method, "base.txt", method % 2 == 0 ? "grad.txt" : "");
        s.scale = 0.9;
        s.lowerLimit = -2;
        s.lowerReplacement = -2.5;
        auto m = d.Make(s);
        m->Interpolate(0, 1, 1, 2000);
        std::vector<double> work(17);
        int compared = 0;
        for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c) {
                const double x = d.cx[r][c], y = d.cy[r][c];
                // The splines answer at a point with the station nearest to the
                // containing cell's centre: the grid's value where that cell's
                // spline point is the station itself.
                if (method >= 7 && ((x != 1280 && x != 1980) || std::fmod(y - 2010, 200) != 0 ||
                                    !(y >= 2010 && y <= 2610)))
                    continue;
                ++compared;
                EXPECT_NEAR(m->InterpolateAtPoint(work.data(), x, y, d.dem[r][c]), m->resultGrid[r][c], 1e-9)
                    << method << " " << r << " " << c;
            }
        EXPECT_EQ(compared, method >= 7 ? 8 : 144) << method;
    }
}

TEST(StationMeshSplines, SameGridAtAnyThreadCount) {
    // enough fine cells for the row pass to run on several threads
    std::vector<std::vector<double>> grids;
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        Domain d(500, 500, 0, 0, 10, [](int r, int c) { return (r * c) % 23 == 0 ? NODATA : 1.0; },
                 [](int, int) { return 0.0; });
        std::vector<Station> st;
        std::ostringstream row;
        row << "2000 1 1 0";
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 7; ++c) {
                st.push_back({0, 100 + c * 800.0, 50 + r * 950.0});
                row << " " << std::sin(1.0 * c * r + c);
            }
        testsupport::WriteFile(d.File("s.txt"), StationFile(st, {row.str()}));
        auto m = d.Make(On(d, 7, "s.txt"));
        m->Interpolate(0, 1, 1, 2000);
        std::vector<double> g;
        for (int r = 1; r <= 500; ++r) g.insert(g.end(), m->resultGrid[r] + 1, m->resultGrid[r] + 501);
        grids.push_back(g);
    }
    omp_set_num_threads(2);
    EXPECT_EQ(std::memcmp(grids[0].data(), grids[1].data(), grids[0].size() * sizeof(double)), 0);
}

TEST(TSplinesDirect, TwoByTwoMeshIsBilinearAndCoincidentColumnsAreRefused) {
    memory_handling mem;
    const int n = 6;  // model grid n x n, cell size 10, coordinates at the fine columns' middles
    gridmatrix cx = mem.matrix(1, n, 1, n, n), cy = mem.matrix(1, n, 1, n, n), out = mem.matrix(1, n, 1, n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            cx[i][j] = 5 + (j - 1) * 10;
            cy[i][j] = (n - i) * 10;
        }
    gridmatrix nx = mem.matrix(1, 2, 1, 2, 2), ny = mem.matrix(1, 2, 1, 2, 2);
    gridmatrix v = mem.matrix(1, 2, 1, 2, 2), y2 = mem.matrix(1, 2, 1, 2, 2);
    auto mesh = [&](double eastX) {
        nx[1][1] = nx[2][1] = 0;
        nx[1][2] = nx[2][2] = eastX;
        ny[1][1] = ny[1][2] = 50;
        ny[2][1] = ny[2][2] = 0;
        v[1][1] = 4;   // north-west
        v[1][2] = 10;  // north-east
        v[2][1] = 0;   // south-west
        v[2][2] = 2;   // south-east
    };
    mesh(50);
    {
        TSplines s(nx, ny, cx, cy, 2, 0, 0, 50, 50, -9999, 0, 0, 10, 2, n, n, -9999, 0, 1, nullptr);
        s.PrepareColumnSplines(v, y2);
        s.InterpolateMesh(v, y2, out);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                const double tx = cx[i][j] / 50, ty = cy[i][j] / 50;
                if (tx > 1 || ty > 1) {
                    EXPECT_EQ(out[i][j], -9999) << i << " " << j;
                    continue;
                }
                const double want = (1 - tx) * (1 - ty) * 0 + tx * (1 - ty) * 2 + (1 - tx) * ty * 4 + tx * ty * 10;
                EXPECT_NEAR(out[i][j], want, 1e-12) << i << " " << j;
            }
    }
    mesh(0);
    testing::internal::CaptureStdout();
    int code = 0;
    try {
        TSplines s(nx, ny, cx, cy, 2, 0, 0, 50, 50, -9999, 0, 0, 10, 2, n, n, -9999, 0, 1, nullptr);
        s.PrepareColumnSplines(v, y2);
        s.InterpolateMesh(v, y2, out);
    } catch (int c) {
        code = c;
    }
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 82);
    EXPECT_NE(said.find("The two input coordinates 0 (index 1) \nand 0 (index 2) for the 1-D-Splineevaluation are the "
                        "same!"),
              std::string::npos)
        << said;
    for (gridmatrix g : {cx, cy, out}) mem.free_matrix(g, 1, n, 1, n);
    for (gridmatrix g : {nx, ny, v, y2}) mem.free_matrix(g, 1, 2, 1, 2);
}

TEST(StationMeshSplines, SingleStationAndRowsOutsideTheActiveOnes) {
    // Rows 1, 2, 11 and 12 hold no data: the input's grids cover rows 3 to 10 only.
    auto zone = [](int r, int) { return r < 3 || r > 10 ? NODATA : 1.0; };
    {
        Domain d(12, 12, 880, 1910, 100, zone, [](int, int) { return 0.0; });
        d.settings.firstRow = 3;
        d.settings.lastRow = 10;
        testsupport::WriteFile(d.File("one.txt"), StationFile({{500, 1400, 2400}}, {"2000 1 1 0 7.25"}));
        auto m = d.Make(On(d, 7, "one.txt"));
        EXPECT_EQ(m->anisotropySlope, 0);
        EXPECT_EQ(m->anisotropyRatio, 1);
        m->Interpolate(0, 1, 1, 2000);
        for (int r = 3; r <= 10; ++r)
            for (int c = 1; c <= 12; ++c) EXPECT_NEAR(m->resultGrid[r][c], 7.25, 1e-12) << r << " " << c;
    }
    // A turned mesh: the rotated coordinates exist for the active rows only.
    for (int method : {5, 7}) {
        Domain d(12, 12, 880, 1910, 100, zone, [](int, int) { return 0.0; });
        d.settings.firstRow = 3;
        d.settings.lastRow = 10;
        const double a = 15 * kPi / 180;
        std::vector<Station> st;
        std::ostringstream row;
        row.precision(17);
        row << "2000 1 1 0";
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                st.push_back({0, 1000 + c * 300 * std::cos(a) - r * 220 * std::sin(a),
                              2000 + c * 300 * std::sin(a) + r * 220 * std::cos(a)});
                row << " " << Base(c, r);
            }
        testsupport::WriteFile(d.File("s.txt"), StationFile(st, {row.str()}));
        auto m = d.Make(On(d, method, "s.txt"));
        ASSERT_NE(m->coordXRot, nullptr);
        m->Interpolate(0, 1, 1, 2000);
        for (int r = 3; r <= 10; ++r)
            for (int c = 1; c <= 12; ++c) EXPECT_GT(m->resultGrid[r][c], -20) << method << " " << r << " " << c;
        // a point in a row without data is outside the mesh
        std::vector<double> work(17);
        // the point lies in cell (2, 1), whose centre (930, 2960) is nearest to the
        // second station of the northern mesh row (1120, 2715)
        const double nearest = Base(1, 3);
        const double v = m->InterpolateAtPoint(work.data(), 829, 2937, 0);
        if (method == 7) EXPECT_NEAR(v, nearest, 1e-12);
        else EXPECT_GT(v, -20);
    }
}
