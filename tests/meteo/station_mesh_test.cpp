// Station meshes: orientation of the mesh and the bilinear methods 5 and 6 against
// scipy's linear grid interpolator inside the mesh and inverse distance outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

constexpr double kPi = 3.14159265358979;

// 4 columns x 3 rows of stations, 300 m apart west-east and 250 m south-north.
const double kMeshX[4] = {1000, 1300, 1600, 1900};
const double kMeshY[3] = {2000, 2250, 2500};

double FieldValue(int c, int r) { return 3 + 0.7 * c * c - 1.3 * r + 0.4 * c * r; }

std::vector<Station> MeshStations() {
    std::vector<Station> s;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) s.push_back({500.0 + r, kMeshX[c], kMeshY[r]});
    return s;
}

// The row of values (station order: row by row from the south), one replaced.
std::string ValueRow(const std::string& date, int missing = -1, double offset = 0) {
    std::ostringstream o;
    o << date;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            if (r * 4 + c == missing) o << " -99999";
            else o << " " << FieldValue(c, r) + offset;
        }
    return o.str();
}

// 10 x 14 cells of 100 m around the mesh, every cell with data.
Domain MeshDomain() {
    return Domain(10, 14, 880, 1910, 100, [](int, int) { return 1.0; }, [](int r, int c) { return 300.0 + 10 * r + c; });
}

Section On(const Domain& d, int method, const std::string& file) {
    Section s;
    s.method = method;
    s.dataLine = d.File(file);
    s.statistic = d.File("stat_" + file);
    s.p = 2;
    s.maxDistance = 1e7;
    return s;
}

// scipy's RegularGridInterpolator (linear) at every cell centre of the domain;
// "nan" outside the mesh.
std::map<std::pair<int, int>, double> Scipy(const Domain& d) {
    std::ostringstream py;
    py << "import numpy as np\nfrom scipy.interpolate import RegularGridInterpolator\n"
       << "xs=np.array([1000,1300,1600,1900.]); ys=np.array([2000,2250,2500.])\n"
       << "v=np.array([[3+0.7*c*c-1.3*r+0.4*c*r for r in range(3)] for c in range(4)])\n"
       << "f=RegularGridInterpolator((xs,ys),v,method='linear',bounds_error=False,fill_value=np.nan)\n"
       << "pts=[]\n";
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) py << "pts.append((" << d.cx[r][c] << "," << d.cy[r][c] << "))\n";
    py << "for p,val in zip(pts,f(np.array(pts))): print(repr(float(val)))\n";
    testsupport::WriteFile(d.File("rgi.py"), py.str());
    const testsupport::CommandResult res = testsupport::Run(std::string(testsupport::Python()) + " " + d.File("rgi.py"));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    std::map<std::pair<int, int>, double> out;
    std::istringstream in(res.output);
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) {
            std::string w;
            in >> w;
            out[{r, c}] = w == "nan" ? NAN : std::stod(w);
        }
    return out;
}

}  // namespace

TEST(StationMesh, OrientationOfTheMesh) {
    struct Case {
        double angle;        // direction of the mesh rows, degrees
        double rowSpacing;   // along the rows
        double colSpacing;   // along the columns
        double alpha;        // expected anisotropy angle, degrees
    };
    for (const Case& k : std::vector<Case>{{0, 300, 250, 0},
                                           {20, 200, 260, 20},
                                           {20, 260, 200, 20},  // nearest along the 110-degree columns
                                           {60, 200, 260, -30}}) {
        Domain d = MeshDomain();
        const double a = k.angle * kPi / 180;
        std::vector<Station> st;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                st.push_back({500, 1200 + c * k.rowSpacing * std::cos(a) - r * k.colSpacing * std::sin(a),
                              2100 + c * k.rowSpacing * std::sin(a) + r * k.colSpacing * std::cos(a)});
        testsupport::WriteFile(d.File("s.txt"), StationFile(st, {ValueRow("2000 1 1 0")}));
        auto m = d.Make(On(d, 5, "s.txt"));
        EXPECT_NEAR(m->anisotropySlope, k.alpha * kPi / 180, 1e-9) << k.angle;
        EXPECT_EQ(m->anisotropyRatio, k.alpha == 0 ? 1.0 : 0.995) << k.angle;
        EXPECT_EQ(m->coordXRot != nullptr, k.alpha != 0) << k.angle;
        // the spacings are measured in a frame whose axes run along the mesh lines
        EXPECT_NEAR(std::min(m->meshDX, m->meshDY), std::min(k.rowSpacing, k.colSpacing), 1e-6) << k.angle;
        EXPECT_NEAR(std::max(m->meshDX, m->meshDY), std::max(k.rowSpacing, k.colSpacing), 1e-6) << k.angle;
    }
}

TEST(StationMesh, BilinearInsideIdwOutsideAndMissingCorners) {
    Domain d = MeshDomain();
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    testsupport::WriteFile(d.File("s.txt"),
                           StationFile(MeshStations(), {ValueRow("2000 1 1 0"), ValueRow("2000 1 1 1", 5)}));
    auto m = d.Make(On(d, 5, "s.txt"));
    auto idw = d.Make(On(d, 1, "s.txt"), "reference");
    EXPECT_NE(d.Messages().find("avg. horizontal distance: 300 m"), std::string::npos);
    EXPECT_NE(d.Messages().find("avg. vertical   distance: 250 m"), std::string::npos);
    const auto scipy = Scipy(d);
    for (int step = 0; step < 2; ++step) {
        if (step) {
            m->ReadNextTimeStep();
            idw->ReadNextTimeStep();
        }
        m->Interpolate(step, 1, 1, 2000);
        idw->Interpolate(step, 1, 1, 2000);
        int inside = 0, outside = 0;
        for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c) {
                const double x = d.cx[r][c], y = d.cy[r][c], want = scipy.at({r, c});
                // in the second step station 5 (1300/2250) has no value: the cells
                // of the four mesh cells around it fall back to inverse distance
                const bool nearMissing = step == 1 && std::fabs(x - 1300) < 300 && std::fabs(y - 2250) < 250;
                if (!std::isnan(want) && !nearMissing) {
                    ++inside;
                    EXPECT_NEAR(m->resultGrid[r][c], want, 1e-9) << r << " " << c << " step " << step;
                } else {
                    ++outside;
                    EXPECT_NEAR(m->resultGrid[r][c], idw->resultGrid[r][c], 1e-9) << r << " " << c << " step " << step;
                }
            }
        EXPECT_GT(inside, 10);
        EXPECT_GT(outside, 20);
    }
}

TEST(StationMesh, GradientsTimesElevation) {
    Domain d = MeshDomain();
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    const std::vector<Station> st = MeshStations();
    testsupport::WriteFile(d.File("base.txt"), StationFile(st, {ValueRow("2000 1 1 0"), ValueRow("2000 1 1 1")}));
    std::ostringstream g0, g1;
    g0 << "2000 1 1 0";
    g1 << "2000 1 1 1";
    for (size_t i = 0; i < st.size(); ++i) {
        g0 << " 0.01";
        g1 << (i == 6 ? " -99999" : " 0.01");
    }
    testsupport::WriteFile(d.File("grad.txt"), StationFile(st, {g0.str(), g1.str()}));
    Section s = On(d, 6, "base.txt");
    s.dataLine = d.File("base.txt") + "\n" + d.File("grad.txt");
    auto m = d.Make(s);
    auto plain = d.Make(On(d, 5, "base.txt"), "plain");
    m->Interpolate(0, 1, 1, 2000);
    plain->Interpolate(0, 1, 1, 2000);
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c)
            EXPECT_NEAR(m->resultGrid[r][c], plain->resultGrid[r][c] + 0.01 * d.dem[r][c], 1e-9) << r << " " << c;
    // a missing gradient: the cells that need it (inside the mesh) have no value, the
    // others take inverse distance of both parts
    m->ReadNextTimeStep();
    m->Interpolate(1, 1, 1, 2000);
    int missing = 0;
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) missing += m->resultGrid[r][c] == -10000 ? 1 : 0;
    EXPECT_EQ(missing, 0);  // inverse distance fills in the gradient around the gap
}
