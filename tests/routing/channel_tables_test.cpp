// Channel water-level/discharge tables: rows against the Manning formulas and
// scipy's normal depth, the row lookup, sub-channel counts and defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "routing/channel_tables.h"
#include "test_support.h"

namespace {

channelparams Params(double kh, double bm, double bf, double depth, double Mm, double Mf, double slope, double length,
                     double area) {
    const double v[10] = {kh, kh, bm, bf, depth, Mm, Mf, slope, length, area};
    return ChannelParamsFromValues(v);
}

TEST(ChannelTables, RowsAgreeWithManningAndNormalDepth) {
    testsupport::TempDir dir;
    const std::string rowsFile = dir.file("rows.txt");
    std::FILE* f = std::fopen(rowsFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Main channels that stay in bank and ones that spill onto wide flood plains.
    const channelparams cases[] = {
        Params(5, 10, 50, 1.0, 30, 15, 0.001, 5000, 250),   Params(5, 4, 200, 0.5, 25, 10, 0.0004, 8000, 900),
        Params(5, 30, 30, 3.0, 35, 20, 0.002, 2000, 60),    Params(5, 2, 80, 0.3, 20, 8, 0.01, 1500, 1500),
        Params(5, 50, 500, 2.0, 40, 12, 0.0002, 20000, 5000)};
    const wqladder ladder{1.0, 3000.0, 40};
    for (channelparams p : cases) {
        const channelparams asRead = p;
        wqtable w;
        ASSERT_EQ(BuildChannelTable(p, ladder, 4, 60, true, 1.0, 0, w), "");
        for (int r = 1; r <= w.rows; ++r)
            std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n",
                         asRead.widthMain, asRead.widthFlood, asRead.depthMain, asRead.manningMain,
                         asRead.manningFlood, asRead.sqrtSlope, w.Q[r], w.Q_m[r], w.Q_f[r], w.d_m[r], w.d_f[r],
                         w.v_m[r], w.v_f[r]);
    }
    std::fclose(f);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                      "/tests/routing/channel_check.py " + rowsFile);
    EXPECT_EQ(res.exitCode, 0) << res.output;
    EXPECT_NE(res.output.find("OK"), std::string::npos) << res.output;
}

TEST(ChannelTables, LadderLookupAndRecessionFactors) {
    channelparams p = Params(10, 5, 20, 1, 30, 15, 0.001, 3000, 100);
    wqtable w;
    const double dt = 60;
    ASSERT_EQ(BuildChannelTable(p, wqladder{2.0, 2000.0, 10}, 2, dt, true, 1.0, 0, w), "");
    EXPECT_EQ(w.rows, 11);
    EXPECT_NEAR(w.q[1], 2.0, 1e-12);
    EXPECT_NEAR(w.q[11], 2000.0, 1e-9);
    EXPECT_DOUBLE_EQ(p.kMain, std::exp(-1.0 / 10));
    // The chosen row r has q_r < q <= q_(r+1); zero flow and flows below qmin give row 1.
    EXPECT_EQ(w.Row(0.0, dt), 1);
    EXPECT_EQ(w.Row(-5.0, dt), 1);
    EXPECT_EQ(w.Row(std::nan(""), dt), 1);  // never an index cast from NaN
    EXPECT_EQ(w.Row(1e9, dt), 11);
    for (int r = 1; r < 11; ++r) {
        const double q = std::sqrt(w.q[r] * w.q[r + 1]);
        EXPECT_EQ(w.Row(q / 16666.668 * dt, dt), r) << r;
    }
    // Equal ladder ends: one step of 0, every lookup row 1.
    channelparams p2 = Params(10, 5, 20, 1, 30, 15, 0.001, 3000, 100);
    wqtable flat;
    ASSERT_EQ(BuildChannelTable(p2, wqladder{50.0, 50.0, 10}, 2, dt, true, 1.0, 0, flat), "");
    EXPECT_EQ(flat.Row(1e6, dt), 1);
    EXPECT_EQ(flat.subchannels, 1);

    // The table file shows the row count and the storage constants back in hours.
    testsupport::TempDir dir;
    const std::string name = dir.file("wq");
    std::FILE* f = std::fopen(name.c_str(), "w");
    WriteChannelTableText(f, p, wqladder{2.0, 2000.0, 10}, w);
    std::fclose(f);
    const std::string text = testsupport::ReadFile(name);
    EXPECT_NE(text.find("intervals for w-q-table[-]        :      11\n"), std::string::npos);
    EXPECT_NE(text.find("storage constant mean channel [h] :   10.00\n"), std::string::npos);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 2 + 16 + 4 + 11);
}

TEST(ChannelTables, SubchannelsAndDelaysMatchTheirDefinition) {
    // Travel times at qmin and qmax that differ by less, or by more, than a step.
    for (double length : {10.0, 3000.0, 30000.0, 200000.0, 900000.0}) {
        for (int S : {1, 4, 24}) {
            channelparams p = Params(1, 5, 20, 1, 30, 15, 0.001, length, 300);
            wqtable w;
            const double dt = 60;
            ASSERT_EQ(BuildChannelTable(p, wqladder{1.0, 1000.0, 20}, S, dt, true, 1.0, 0, w), "");
            const double t1 = w.t[1], tq = w.t[w.rows], h = dt / 60;
            int n = 1;
            if (t1 > tq + h)
                for (n = 2; !(t1 / n <= tq / n + h); ++n) {
                }
            EXPECT_EQ(w.subchannels, n) << length;
            int D = 0;
            for (int r = 1; r <= w.rows; ++r) {
                EXPECT_EQ(w.delay[r], static_cast<int>(std::trunc(w.t[r] / n / dt * 60 * S)));
                D = std::max(D, w.delay[r]);
            }
            EXPECT_EQ(w.storageElements, (S + D) * n);
        }
    }
}

TEST(ChannelTables, DefaultsAndMainChannelOnly) {
    const double zero[10] = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    const channelparams d = ChannelParamsFromValues(zero);
    EXPECT_EQ(d.kMain, 0.01);
    EXPECT_EQ(d.widthMain, 0.1);
    EXPECT_EQ(d.manningFlood, 1.0);
    EXPECT_EQ(d.sqrtSlope, 0.0316);  // the default is the square root itself
    EXPECT_EQ(d.area, 1e-6);
    // A deep channel never spills: flood share 0, v = v_m, d_f = 0 in every row.
    channelparams p = Params(3, 20, 50, 50, 30, 15, 0.001, 3000, 100);
    wqtable w;
    ASSERT_EQ(BuildChannelTable(p, wqladder{1.0, 1000.0, 10}, 1, 1440, false, 2.0, 0, w), "");
    for (int r = 1; r <= w.rows; ++r) {
        EXPECT_EQ(w.floodShare[r], 0.0);
        EXPECT_EQ(w.v[r], w.v_m[r]);
        EXPECT_EQ(w.d_f[r], 0.0);
        EXPECT_DOUBLE_EQ(w.Q[r], w.q[r] / 1000 * 100);  // inflow channels ignore the factor
    }
}

}  // namespace
