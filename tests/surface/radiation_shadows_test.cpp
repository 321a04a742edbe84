// Cast shadows of a straight ridge on flat ground: the shadow's length in cells
// across the ridge is H·max(|cos A|, |sin A|) / (s·tan E) for a ridge of height H,
// cells of size s and a sun at azimuth A and elevation E, whatever the azimuth.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "radiation_fixture.h"
#include "surface/shadows.h"

using radiationtest::plaingrid;

namespace {

constexpr double kPi = 3.14159265358979;

TEST(CastShadows, RidgeShadowHasTheLengthOfItsGeometry) {
    const int n = 160;
    const double s = 10, H = 60;
    struct sun {
        double azimuth, elevation;  // degrees
    };
    // On the axes, near the diagonals and in every quadrant.
    const sun suns[] = {{0, 20},  {10, 15},  {40, 30},  {60, 20},  {90, 25},  {100, 12}, {135.5, 35}, {170, 18},
                        {180, 40}, {200, 15}, {250, 22}, {270, 30}, {290, 14}, {316, 20}, {340, 25}};
    for (const sun& sn : suns) {
        const double A = sn.azimuth * kPi / 180, E = sn.elevation * kPi / 180;
        const bool alongRows = std::fabs(std::cos(A)) > 0.707;
        const double d = H * std::max(std::fabs(std::cos(A)), std::fabs(std::sin(A))) / (s * std::tan(E));
        // The crest lies on the sun's side, so that its shadow falls into the grid.
        int crest;
        int away;  // +1 or -1: direction of the shadow across the ridge
        if (alongRows) {
            const bool north = std::cos(A) > 0;
            crest = north ? 20 : n - 20;
            away = north ? 1 : -1;
        } else {
            const bool east = std::sin(A) > 0;
            crest = east ? n - 20 : 20;
            away = east ? -1 : 1;
        }
        plaingrid dem(n, n, 0), zone(n, n, 1), shadow(n, n, -1);
        for (int k = 1; k <= n; ++k) {
            if (alongRows) dem.get()[crest][k] = H;
            else dem.get()[k][crest] = H;
        }
        const shadows::sweep sw = shadows::MakeSweep(A, E, s, n, n);
        EXPECT_EQ(sw.rowsPrimary, alongRows) << sn.azimuth;
        shadows::CastShadows(sw, dem.get(), zone.get(), NODATA, shadow.get(), 1, n, n);
        const int margin = static_cast<int>(std::ceil(d)) + 2;
        int checked = 0;
        for (int along = margin; along <= n - margin; ++along) {
            for (int j = 0; j <= static_cast<int>(d) + 4; ++j) {
                const int across = crest + away * j;
                const double v = alongRows ? shadow.get()[across][along] : shadow.get()[along][across];
                if (j < d - 1) {
                    EXPECT_EQ(v, j == 0 ? 0 : 1) << "A " << sn.azimuth << " E " << sn.elevation << " j " << j;
                    ++checked;
                } else if (j > d + 1) {
                    EXPECT_EQ(v, 0) << "A " << sn.azimuth << " E " << sn.elevation << " j " << j;
                    ++checked;
                }
            }
        }
        EXPECT_GT(checked, 100) << sn.azimuth;
    }
}

TEST(CastShadows, MarksOnlyReferenceCellsAndNotTheRayStarts) {
    // Sun in the north-east: rays start on row 1 and on the last column.
    const int n = 12;
    plaingrid dem(n, n, 100), zone(n, n, 1), shadow(n, n, 7);
    zone.get()[6][6] = NODATA;
    dem.get()[3][8] = 400;  // a tower that shades cells to its south-west
    const double A = 30 * kPi / 180, E = 30 * kPi / 180;
    shadows::CastShadows(shadows::MakeSweep(A, E, 10, n, n), dem.get(), zone.get(), NODATA, shadow.get(), 1, n, n);
    int shaded = 0;
    for (int r = 1; r <= n; ++r) {
        for (int c = 1; c <= n; ++c) {
            const double v = shadow.get()[r][c];
            if (r == 1 || (r == 6 && c == 6)) {
                EXPECT_EQ(v, 7) << r << " " << c;  // ray starts and cells outside keep their value
            } else if (c == n) {
                EXPECT_TRUE(v == 7 || v == 0) << r;  // start cells unless a later ray crossed them
            } else {
                EXPECT_TRUE(v == 0 || v == 1) << r << " " << c;
                shaded += v == 1;
            }
        }
    }
    EXPECT_GT(shaded, 3);
    EXPECT_EQ(shadow.get()[4][7], 1);  // south-west of the tower
    EXPECT_EQ(shadow.get()[5][7], 1);
    EXPECT_EQ(shadow.get()[2][8], 0);  // north of it, on the sun's side
}

TEST(CastShadows, RowByRowSweepMarksAsRayByRay) {
    // Rough terrain with holes on a grid that is not square, suns all round the sky,
    // low and high; the marks must be the same cell for cell.
    const int rows = 37, cols = 53;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0, 1);
    plaingrid dem(rows, cols, 0), zone(rows, cols, 1);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            dem.get()[r][c] = 300 + 40 * std::sin(0.3 * r) * std::cos(0.2 * c) + 30 * u(rng);
            if (u(rng) < 0.05) zone.get()[r][c] = NODATA;
        }
    }
    shadows::workspace work;
    for (int a = 0; a < 72; ++a) {
        for (const double elevation : {0.05, 0.3, 1.0}) {
            const double A = a * 5 * kPi / 180 + 0.01 * (a % 3);
            const shadows::sweep sw = shadows::MakeSweep(A, elevation, 25, rows, cols);
            plaingrid one(rows, cols, -1), all(rows, cols, -1);
            shadows::CastShadowsRayByRay(sw, dem.get(), zone.get(), NODATA, one.get(), 1, rows, cols);
            shadows::CastShadows(sw, dem.get(), zone.get(), NODATA, all.get(), 1, rows, cols, &work);
            ASSERT_EQ(one.cells, all.cells) << "azimuth " << A << " elevation " << elevation;
        }
    }
}

}  // namespace
