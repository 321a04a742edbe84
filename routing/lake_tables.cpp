/*
 * Converts between a lake's volume and water level through a table built from the cells' grounds,
 * and moves the lake's water and tracers to and from its grid cells. LakeTableLevels proposes the
 * levels, BuildLevelVolumeTable adds their volumes, and the two lookups interpolate between the
 * rows. Sum reads volume and mean concentrations from the cells, while SetLevels writes a volume
 * back as depths. Both work on the shared ponding grid, as does WetArea, which therefore reflects
 * the depths written last.
 */
#include "routing/lake_tables.h"
#include "framework/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {
// Row k (1..N-1) of the segment that holds x in a falling column a: the first row
// from 2 whose value is not above x, row 1 at or above a[1], N-1 below all.
int Segment(const std::vector<double>& a, double x) {
    const int N = static_cast<int>(a.size());
    if (N <= 2 || x >= a[1]) return 1;
    // The binary search relies on a falling column. In {10, 8, 5, 0}, x = 6 stops at row 2, the
    // segment from 8 to 5.
    const auto it = std::partition_point(a.begin() + 2, a.end(), [x](double v) { return v > x; });
    const int k = static_cast<int>(it - a.begin());
    return k >= N ? N - 1 : k;
}

double Interpolate(const std::vector<double>& from, const std::vector<double>& to, double x) {
    if (from.empty()) return 0;
    if (from.size() == 1) return to[0];
    const int k = Segment(from, x);
    // Beyond the column's ends the last segment is extended, not clamped: volumes {300, 100} with
    // levels {12, 11} give 11.5 for 200 and 12.5 for 400.
    return ((from[k - 1] - x) * to[k] + (x - from[k]) * to[k - 1]) / (from[k - 1] - from[k]);
}
}  // namespace

double levelvolumetable::VolumeToLevel(double v) const { return Interpolate(volume, level, v); }
double levelvolumetable::LevelToVolume(double h) const {
    if (level.size() == 1) return 0;
    return Interpolate(level, volume, h);
}

std::vector<double> LakeTableLevels(double zmin, double zmax) {
    std::vector<double> L;
    const double D = zmax - zmin;
    if (D >= 4) {
        // A depth of 16 m gives 400 rows, then 500, then 40, and the closing zmin.
        for (int i = 0; i < 400; ++i) L.push_back(zmax - i * 0.01);
        const double l = D - 4, h = std::min(l, 10.0);
        const int nh = l >= 10 ? 500 : static_cast<int>(h / 0.02);
        for (int i = 0; i < nh; ++i) L.push_back(zmax - 4 - i * 0.02);
        const int nr = static_cast<int>(std::ceil((l - h) / 0.05));
        for (int i = 0; i < nr; ++i) L.push_back(zmax - 4 - h - i * 0.05);
    } else {
        const int n = std::max(1, static_cast<int>(D / 0.01));
        for (int i = 0; i < n; ++i) L.push_back(zmax - i * 0.01);
    }
    L.push_back(zmin);
    return L;
}

levelvolumetable BuildLevelVolumeTable(const std::vector<lakecell>& cells, double zmin, double zmax,
                                       double cellArea) {
    const std::vector<double> L = LakeTableLevels(zmin, zmax);
    levelvolumetable t;
    for (size_t r = 0; r < L.size(); ++r) {
        double v = 0;
        if (r + 1 < L.size())
            for (const lakecell& c : cells)
                if (c.ground < L[r]) v += cellArea * (L[r] - c.ground);
        // Equal neighbours would make Interpolate divide by zero, and Segment needs the strict
        // fall.
        if (!t.level.empty() && (L[r] >= t.level.back() || v >= t.volume.back())) continue;
        t.level.push_back(L[r]);
        t.volume.push_back(v);
    }
    return t;
}

bool WriteLevelVolumeTable(const std::string& path, int number, const levelvolumetable& t) {
    // One owner for every lake table, as for the channel tables.
    ClaimOutputFile(path, "lake table", "the lake tables of [routing_model]");
    FILE* f = OpenOutputFile(path, "w", "lake table");
    if (!f) return false;
    std::fprintf(f, "waterlevel-volume-table lake %d\nLevel[m a.s.l.]\tVolume[m^3]\n", number);
    for (int r = 0; r < t.Rows(); ++r) std::fprintf(f, "%g\t%g\n", t.level[r], t.volume[r]);
    int error = 0;
    if (CloseOutputFile(f, &error)) return true;
    // Hands the close error to the caller, which builds its message from errno.
    errno = error;
    return false;
}

double lakecells::Sum(std::vector<double>& s) const {
    std::fill(s.begin(), s.end(), 0.0);
    const size_t n = s.size() - 1;
    for (const lakecell& c : cells) {
        const double p = ponding[c.row][c.col];
        if (p <= 0) continue;
        const double w = p / 1000 * cellArea;
        s[0] += w;
        for (size_t k = 1; k <= n && k < tracer.size(); ++k) {
            if (!tracer[k]) continue;
            const double v = tracer[k][c.row][c.col][0];  // the ponded water's tracer
            // Weighted by volume: 50 m3 at 2 and 100 m3 at 5 average to 4. An amount is first
            // divided by the depth.
            s[k] += amount[k] ? v / p * w : v * w;
        }
    }
    for (size_t k = 1; k <= n; ++k) s[k] = s[0] > 0 ? s[k] / s[0] : 0.0;
    return s[0];
}

void lakecells::SetLevels(const levelvolumetable& t, double V, const std::vector<double>& c) {
    level = t.VolumeToLevel(V);
    placed = 0;
    for (const lakecell& cell : cells) {
        const bool wet = level > cell.ground;
        const double p = wet ? (level - cell.ground) * 1000 : 0.0;
        ponding[cell.row][cell.col] = p;
        // Summed from the depths, as Sum does, because interpolation can make it differ from V;
        // BalanceStep subtracts it from the next Sum to find the exchange with the ground.
        if (wet) placed += p / 1000 * cellArea;
        for (size_t k = 1; k < tracer.size() && k < c.size(); ++k)
            if (tracer[k]) tracer[k][cell.row][cell.col][0] = wet ? (amount[k] ? c[k] * p : c[k]) : 0.0;
    }
}

double lakecells::WetArea() const {
    int wet = 0;
    for (const lakecell& c : cells) wet += ponding[c.row][c.col] > 0;
    return wet * cellArea;
}
