/*
 * Drives the routing statistic through short runs and compares its text file, descriptors and zone
 * records with values worked out apart from it. In a full run a Routing object builds the
 * statistic, WriteHeader publishes it in the descriptor table, Step feeds one discharge per
 * sub-basin, WriteQualityCriteria takes the sums of simulated and observed pairs, and Finish comes
 * before the file is read. Test and statistic share the zone records and the buffer of observed
 * values. Sub-basins count from 1 in these shared arrays, but from 0 in the tests' own series.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include "framework/sigint_guard.h"
#include "framework/messagestream.h"
#include "framework/routstatistic.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// getline drops the line ends and a final newline adds no empty element, so back() is the last
// line written.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The sub-basin records and shares river routing keeps, and its statistic.
struct Routing {
    // tmp and console come before ms, whose initializer uses them, and stat comes after the table,
    // records and shares whose addresses it is given. Members are destroyed in reverse order, so
    // stat goes before them.
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    statisticdescriptortable table;
    std::vector<zonerecord> records;
    std::vector<double> shares;
    std::unique_ptr<routstatistic> stat;
    std::string path;
    int error = -1;

    Routing(int statcode, std::vector<int> codes, std::vector<int> list = {}) {
        const int n = static_cast<int>(codes.size());
        records.resize(n + 1);
        shares.assign(n + 1, 0);
        shares[0] = 123.5;  // domain area in km2
        for (int k = 1; k <= n; ++k) {
            records[k].code = codes[k - 1];
            // The shares are k over the sum of 1 to n, so they add up to 1: four sub-basins give
            // the divisor 10 and 0.1, 0.2, 0.3 and 0.4.
            shares[k] = static_cast<double>(k) / (n * (n + 1) / 2);
        }
        // The code list is shifted by one as well. An empty list still leaves one element, so
        // data() points at real storage while the count passed is 0.
        std::vector<int> oneBased(list.size() + 1, 0);
        std::copy(list.begin(), list.end(), oneBased.begin() + 1);
        // The bare name goes in and the full path is expected back in the same variable, joined to
        // dir, hence the slash at its end.
        path = "q.stat";
        const std::string dir = tmp.path().string() + "/";
        stat = std::make_unique<routstatistic>(&error, &ms, table.data(), table.usable(), nullptr, 1, 1,
                                               records.data(), n, statcode, 5, path, dir.c_str(),
                                               static_cast<int>(list.size()), oneBased.data(), shares.data());
    }
    // One routing step with the discharge of each sub-basin.
    void Step(const std::vector<double>& q, long step) {
        // The records are added to with +=, so they have to be cleared first or earlier steps
        // would stay in the sums. A weight of 1 makes the weighted mean equal to q itself.
        stat->ResetStep();
        for (size_t k = 1; k < records.size(); ++k) {
            records[k].weightSum += 1;
            records[k].weightSum2 += 1;
            records[k].cellCount += q[k - 1];
        }
        // Step 0 is 1 May 2003, hour 0, and step 25 is day 2, hour 1. Nothing carries into June,
        // so a run may have at most 744 steps.
        stat->CloseStepRouting(2003, 5, 1 + step / 24, step % 24);
    }
};

// The routing's sums: the pair of step t at shift s is (sim[t], obs[t + s]).
void AccumulateSums(const std::vector<std::vector<double>>& sim, const std::vector<std::vector<double>>& obs,
                    qualitysumtable& lin, qualitysumtable& log) {
    const int steps = static_cast<int>(sim.size());
    for (int t = 0; t < steps; ++t)
        for (int i = 0; i < qualitysumtable::kShifts; ++i) {
            // Index 10 is shift 0, and index 0 pairs a step with the observation ten steps
            // earlier. For t = 3 and i = 5, u is -2 and the pair is dropped.
            const int u = t + i - 10;
            if (u < 0 || u >= steps) continue;
            for (int k = 1; k <= lin.Subbasins(); ++k) {
                const double s = sim[t][k - 1], o = obs[u][k - 1];
                // Zero and negative observations count as gaps and enter neither table.
                if (o <= 0) continue;
                auto add = [](qualitysums& q, double a, double b) {
                    q.pairs += 1;
                    q.differenceSum += a - b;
                    q.squaredDifferenceSum += (a - b) * (a - b);
                    q.observedCount += 1;
                    q.observedSum += b;
                    q.squaredObservedSum += b * b;
                };
                add(lin.at(i, k), s, o);
                // o is already positive here. A simulated zero counts in the linear sums but has
                // no place in the logarithmic ones.
                if (s > 0) add(log.at(i, k), std::log(s), std::log(o));
            }
        }
}

}  // namespace

// The criteria blocks against numpy on the file's simulated columns and the observed
// series: Nash-Sutcliffe and the bias-free variant, linear and logarithmic, every shift.
TEST(RoutStatistic, CriteriaMatchNumpyOnTheFilesColumns) {
    Routing r(2001, {1, 4, 9, 11});
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.path, r.tmp.file("q.stat"));
    const int observedEntry =
        r.stat->WriteHeader("routed discharge [ m3 per sec ] ", "routing", r.table.data(), r.table.usable());
    // The table starts empty: the statistic's own descriptor takes entry 0, the observed one entry
    // 1.
    EXPECT_EQ(observedEntry, 1);

    const int steps = 60;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> milli(0, 40000);
    std::vector<std::vector<double>> sim(steps, std::vector<double>(4)), obs = sim;
    for (int t = 0; t < steps; ++t) {
        // Three decimals, so that the file's five-decimal columns hold the values exactly.
        for (int k = 0; k < 4; ++k) sim[t][k] = std::round(milli(rng) + 1000 * std::sin(t / 5.0 + k)) / 1000.0 + 1;
        sim[t][1] = t % 7 == 0 ? 0.0 : sim[t][1];          // no logarithm for these steps
        obs[t][0] = sim[t][0] * 0.9 + (milli(rng) % 3000) / 1000.0;
        // Where sim is 0 the cosine can make the value negative, about -1.38 at t = 7;
        // AccumulateSums skips it like the zeros.
        obs[t][1] = t % 5 == 0 ? 0.0 : sim[t][1] + 2.0 * std::cos(t / 3.0);  // gaps
        obs[t][2] = 0.3;                                    // constant: no variance
        obs[t][3] = (t == 7 || t == 30) ? 4.2 : 0.0;        // two observations only
        std::copy(obs[t].begin(), obs[t].end(), r.stat->ObservedValues() + 1);
        r.Step(sim[t], t);
    }
    EXPECT_EQ(r.table[observedEntry].currentValues[2], obs[steps - 1][1]);

    qualitysumtable lin(4), log(4);
    AccumulateSums(sim, obs, lin, log);
    r.stat->WriteQualityCriteria(lin, log);
    r.stat->Finish();

    std::FILE* f = std::fopen(r.tmp.file("obs.txt").c_str(), "w");
    // Seventeen significant digits bring each double back unchanged, so the script works on the
    // same observations as AccumulateSums.
    for (auto& row : obs) std::fprintf(f, "%.17g %.17g %.17g %.17g\n", row[0], row[1], row[2], row[3]);
    std::fclose(f);
    auto run = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                "/tests/framework/routstat_check.py " + r.path + " " + r.tmp.file("obs.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The exit code alone would also accept a script that ended before printing its verdict.
    EXPECT_NE(run.output.find("OK"), std::string::npos) << run.output;

    const auto lines = Lines(ReadFile(r.path));
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"1\"\t\"4\"\t\"9\"\t\"11\"");
    EXPECT_EQ(lines[1], "routed discharge [ m3 per sec ] _submodel:routing");
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t0.1000000\t0.2000000\t0.3000000\t0.4000000");
    EXPECT_EQ(lines[3].substr(0, 14), "2003\t 5\t 1\t 0\t");
    // Before shift 0 come three header lines, the steps, the line that opens the block and ten
    // negative shifts. The right side reuses the line's own tail, so only the 16 characters of
    // name and shift are compared.
    EXPECT_EQ(lines[3 + steps + 11], "LIN. R-SQUARE\t0\t" + lines[3 + steps + 11].substr(16));
    // The bias-free linear criterion of shift 0 is left in the zone records.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(r.records[k].cellCount, routstatistic::CoefficientOfVariation(lin.at(10, k))) << k;
        EXPECT_EQ(r.records[k].weightSum, 1.0);
    }
    // Sub-basin 3 has the constant observed series, whose variance of zero leaves the criterion
    // without a divisor.
    EXPECT_EQ(r.records[3].cellCount, routstatistic::kUndefined);
}

TEST(RoutStatistic, PublishesOwnAndObservedDescriptors) {
    Routing r(2001, {2, 5, 8});
    double taken[2] = {0, 0};
    // A non-null currentValues marks an entry as taken, so the two descriptors go into entries 1
    // and 2.
    r.table[0].currentValues = taken;
    EXPECT_EQ(r.stat->WriteHeader("routed discharge (unknown measure)", "routing", r.table.data(),
                                  r.table.usable()),
              2);
    const statisticdescriptor &own = r.table[1], &observed = r.table[2];
    // three sub-basins: columns 1 to 3 are published
    EXPECT_EQ(own.columnCount, 4);
    EXPECT_EQ(observed.columnCount, 4);
    EXPECT_STREQ(own.title, "routed discharge (unknown measure)_submodel:routing");
    EXPECT_STREQ(observed.title, "observed Runoff");
    EXPECT_EQ(observed.codes[3], 8);
    EXPECT_DOUBLE_EQ(observed.shares[2], r.shares[2]);
    r.Step({1.5, 2.5, 3.5}, 0);
    EXPECT_EQ(own.currentValues[3], 3.5);

    // No two free entries in a row: the observed descriptor stays unpublished.
    Routing late(2001, {2, 5, 8});
    // Just the last usable entry stays free. The own descriptor goes there, and the entry behind
    // it, beyond usable(), has to stay null.
    for (int i = 0; i < late.table.usable() - 1; ++i) late.table[i].currentValues = taken;
    EXPECT_EQ(late.stat->WriteHeader("q", "routing", late.table.data(), late.table.usable()), -1);
    EXPECT_NE(late.table[late.table.usable() - 1].currentValues, nullptr);
    EXPECT_EQ(late.table[late.table.usable()].currentValues, nullptr);

    // This code switches the statistic off: WriteHeader returns 0, unlike the -1 of a full table,
    // and there is no buffer for observations.
    Routing off(1000, {2, 5, 8});
    EXPECT_EQ(off.stat->WriteHeader("q", "routing", off.table.data(), off.table.usable()), 0);
    EXPECT_EQ(off.stat->ObservedValues(), nullptr);
    r.stat->Finish();
    late.stat->Finish();
    ResetCtrlC();
}

// Aggregation and columns per mode, against values worked out by hand.
TEST(RoutStatistic, LinesPerModeAndAggregation) {
    // The thousands digit of statcode picks the mode, the rest the number of steps per line. Code
    // 2003 averages 1, 2 and 3 to 2.00000 and dates the line with the last step; 4003 sums them to
    // 6.00000. Code 5002 averages pairs, 10 and 20 to 15.00000, for the listed sub-basin codes.
    // Code 1001 writes dates without values.
    struct Case {
        int statcode;
        std::vector<int> list;
        std::vector<std::string> lines;
    };
    // Discharges of step t: sub-basin 1 t + 1, sub-basin 2 10 (t + 1).
    const Case cases[] = {
        {2003, {}, {"2003\t 5\t 1\t 2\t2.00000\t20.00000", "2003\t 5\t 1\t 5\t5.00000\t50.00000"}},
        {4003, {}, {"2003\t 5\t 1\t 2\t6.00000\t60.00000", "2003\t 5\t 1\t 5\t15.00000\t150.00000"}},
        {5002, {7}, {"2003\t 5\t 1\t 1\t15.00000", "2003\t 5\t 1\t 3\t35.00000", "2003\t 5\t 1\t 5\t55.00000"}},
        {1001, {}, {"2003\t 5\t 1\t 0", "2003\t 5\t 1\t 1", "2003\t 5\t 1\t 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statcode);
        Routing r(c.statcode, {3, 7}, c.list);
        ASSERT_EQ(r.error, 0);
        r.stat->WriteHeader("q", "routing", r.table.data(), r.table.usable());
        const int steps = c.statcode == 1001 ? 3 : 6;
        for (int t = 0; t < steps; ++t) r.Step({t + 1.0, 10.0 * (t + 1)}, t);
        qualitysumtable lin(2), log(2);
        r.stat->WriteQualityCriteria(lin, log);
        r.stat->Finish();
        const auto lines = Lines(ReadFile(r.path));
        // Behind the data come four blocks of 22 lines and a closing line, so code 2003 gives 3 +
        // 2 + 88 + 1 = 94.
        ASSERT_EQ(lines.size(), 3 + c.lines.size() + 4 * 22 + 1);
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[3 + i], c.lines[i]);
        const std::string firstCriterion = lines[3 + c.lines.size() + 1];
        if (c.statcode == 1001) {
            EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH");
            EXPECT_EQ(firstCriterion, "lin. R-square\t-10");
        } else {
            // Sums without pairs: the criteria are undefined.
            EXPECT_EQ(firstCriterion.substr(firstCriterion.size() - 11), "\t-9999.0000");
        }
        EXPECT_EQ(lines.back(), std::string(22, '-'));
    }
    ResetCtrlC();
}
