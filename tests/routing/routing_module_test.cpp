// River-routing module on control files: errors of the section, descriptions and
// series; routed discharge in m3/s; the observed comparison recomputed by numpy;
// inflows read from a column of a series file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "module_fixture.h"

namespace {

using routingtest::ChannelValues;
using routingtest::modulerun;
using routingtest::SectionHead;

const std::string kOL = ChannelValues(5, 5, 20000);

TEST(RoutingModule, BadSectionsAndDescriptionsEndWithTheirCode) {
    struct tcase {
        const char* name;
        std::string section;
        int code;
        const char* says;
    };
    const std::string head = SectionHead(1, 60, 4);
    auto withLadder = [](const char* ladder) {
        std::string h = SectionHead(1, 60, 4);
        return h.replace(h.find("1 2000 30 4"), 11, ladder);
    };
    const tcase cases[] = {
        {"qmin 0", withLadder("0 2000 30 4") + "TG 2 (AE=1, AF=1)\n", 17, "minimum specific discharge"},
        {"qmax below qmin", withLadder("5 2 30 4") + "TG 2 (AE=1, AF=1)\n", 17, "maximum specific discharge"},
        {"no intervals", withLadder("1 20 0 4") + "TG 2 (AE=1, AF=1)\n", 17, "intervals"},
        {"no sub-intervals", withLadder("1 20 10 0") + "TG 2 (AE=1, AF=1)\n", 17, "sub-intervals"},
        {"settings line short", withLadder("1 20 10 x") + "TG 2 (AE=1, AF=1)\n", 17, "values for min/max"},
        {"outlet not a sub-basin", head + "TG 9 (AE=1, AF=1)\n", 41, "there is no subbasin with code 9"},
        {"tributary is the outlet", head + "TG 2 (AE=1, AF=1)\nOL 2 " + kOL + "\n", 41, "equal to subbasin code"},
        {"tributary not a sub-basin", head + "TG 2 (AE=1, AF=1)\nOL 8 " + kOL + "\n", 41, "tributary with code 8"},
        {"member not a sub-basin", head + "TG 2 (AE=1, AF=1)\nSUMTRIB 1&7" + kOL + "\n", 41, "tributary with code 7"},
        {"missing =", head + "TG 2 (AE=1, AF=1)\nOL 1 (kh=1, kv 1, Bh=1, Bv=1, Th=1, Mh=1, Mv=1, I=1, L=1, AE=1)\n",
         17, "no '='"},
        {"area 0", head + "TG 2 (AE=0, AF=1)\n", 17, "area of TG 2"},
        {"inflow number", head + "TG 2 (AE=1, AF=1)\nZL 2 = constant 1 " + kOL + "\n", 42, "only 1 inflow"},
        {"inflow mode", head + "TG 2 (AE=1, AF=1)\nZL 1 = sometimes 1 " + kOL + "\n", 42, "\"sometimes\""},
        {"extern column", head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 3 " + kOL + "\n", 38, "column 3"},
        {"extern missing", head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 5 " + kOL + "\n", 37, "q.txt"},
        {"abstraction", head + "TG 2 (AE=1, AF=1)\nAL 1 = something\n", 44, "modus \"something\""},
        {"reservoir", head + "TG 2 (AE=1, AF=1)\nSP 1 = something\n", 35, "no \"file =\" found"},
        {"line too long", head + "TG 2 (AE=1, AF=1)\nOL 1 " + std::string(1300, ' ') + kOL + "\n", 40,
         "too long"},
        {"column pair", SectionHead(1, 60, 4, "none.txt", "1\n9 2\n") + "TG 2 (AE=1, AF=1)\n", 17, "code 9"},
        {"observed format", SectionHead(1, 60, 4, "obs.txt") + "TG 2 (AE=1, AF=1)\n", 203, "obs.txt"},
        // A channel longer than any river (its delay would pass the steps a run counts).
        {"length beyond its range", head + "TG 2 (AE=1, AF=1)\nOL 1 " + ChannelValues(5, 5, 1e300) + "\n", 17,
         "element \"OL 1\": L = 1e+300 is outside its allowed range (0, 10000000] m"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run({1, 2, 3}, {0.2, 0.3, 0.5});
        testsupport::WriteFile(run.dir.file("obs.txt"), "2000 1 x 0 4\n");
        EXPECT_EQ(run.Build(c.section), c.code);
        EXPECT_NE(run.Output().find(c.says), std::string::npos) << run.Output();
        if (c.code == 17 || c.code == 41 || c.code == 40) {
            EXPECT_NE(run.Output().find("line "), std::string::npos) << run.Output();
        }
    }
}

TEST(RoutingModule, InflowAndRunoffErrorsAtSetUpAndStep) {
    const std::string head = SectionHead(1, 60, 2);
    {
        modulerun run({1, 2}, {0.4, 0.6});
        ASSERT_EQ(run.Build(head + "TG 2 (AE=1, AF=1)\nZL 1 = intern " + kOL + "\n"), 0);
        EXPECT_THROW(run.module->SetQgArrays(nullptr), int);
        run.module->SetQgArrays(run.qg.data());
        try {
            run.module->InitRouting();
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 302);
        }
    }
    // Extern inflow: a date that does not follow, then the end of the file.
    modulerun run({1, 2}, {0.4, 0.6});
    testsupport::WriteFile(run.dir.file("q.txt"), "inflow\n2000 1 1 0 5\n2000 1 1 1 6\n2000 1 1 3 7\n");
    ASSERT_EQ(run.Build(head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 5 " + kOL + "\n"), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitRouting();
    run.module->RunTimeStep(0, 1, 1, 2000);
    run.module->RunTimeStep(1, 1, 1, 2000);
    try {
        run.module->RunTimeStep(2, 1, 1, 2000);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 36);
        EXPECT_NE(run.Output().find("q.txt (line 4)"), std::string::npos) << run.Output();
    }
    modulerun shortRun({1, 2}, {0.4, 0.6});
    testsupport::WriteFile(shortRun.dir.file("q.txt"), "2000 1 1 0 5\n");
    ASSERT_EQ(shortRun.Build(head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 5 " + kOL + "\n"), 0);
    shortRun.module->SetQgArrays(shortRun.qg.data());
    shortRun.module->InitRouting();
    shortRun.module->RunTimeStep(0, 1, 1, 2000);
    EXPECT_THROW(shortRun.module->RunTimeStep(1, 1, 1, 2000), int);
}

TEST(RoutingModule, ExternInflowTakesItsColumnAndConstantInflowIsConverted) {
    modulerun run({1, 2}, {0.4, 0.6});
    // The inflow's water is in value column 2 (file column 6).
    testsupport::WriteFile(run.dir.file("q.txt"),
                           "Y M D H a b\n1999 12 31 23 9 9\n2000 1 1 0 1 3.5\n2000 1 1 1 1 4.5\n");
    const std::string section = SectionHead(1, 60, 2) + "TG 2 (AE=1000, AF=1)\nZL 1 = extern q.txt 1 6 " +
                                ChannelValues(5, 5, 1000, 50) + "\nZL 2 = constant 2.5 " +
                                ChannelValues(5, 5, 1000, 80) + "\n";
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitRouting();
    const int n = 2;
    EXPECT_DOUBLE_EQ(run.module->net.flows.f(0, n + 1), M3sToMm(3.5, 50, 60));
    EXPECT_DOUBLE_EQ(run.module->net.flows.f(0, n + 2), M3sToMm(2.5, 80, 60));
    run.module->RunTimeStep(0, 1, 1, 2000);
    run.module->RunTimeStep(1, 1, 1, 2000);
    EXPECT_DOUBLE_EQ(run.module->net.flows.f(0, n + 1), M3sToMm(4.5, 50, 60));
}

TEST(RoutingModule, SteadyRunoffGivesUpstreamAreaDischargeInQstat) {
    modulerun run({3, 5, 8}, {0.2, 0.3, 0.5});
    const std::string section = SectionHead(1, 60, 4) + "TG 5 (AE=500, AF=1.0)\nOL 3 " + kOL + "\nTG 8 (AE=1000, AF=1)\nOL 5 " +
                                ChannelValues(20, 20, 35000) + "\n";
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    const double q = 0.3;
    for (int i = 1; i <= 3; ++i) run.qgStore[0][i] = q;
    run.module->SetQgArrays(run.qg.data());
    run.module->InitRouting();
    const double upstream[4] = {0, 200, 500, 1000};  // km2
    for (int h = 0; h < 5; ++h) {
        run.module->RunTimeStep(h, 1, 1, 2000);
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(run.module->net.flows.f(0, i), q, 1e-12);
    }
    run.module->SetInitialized(1);
    run.module->ReleaseModule();
    const std::string text = testsupport::ReadFile(run.dir.file("qstat.txt"));
    std::istringstream lines(text);
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    int rows = 0;
    while (std::getline(lines, line) && rows < 5) {
        std::istringstream w(line);
        double y, m, d, h, v;
        w >> y >> m >> d >> h;
        for (int i = 1; i <= 3; ++i) {
            w >> v;
            EXPECT_NEAR(v, q * upstream[i] * 16.6666667 / 60, 0.6e-5) << line;
        }
        ++rows;
    }
    EXPECT_EQ(rows, 5);
    EXPECT_NE(testsupport::ReadFile("wq_table.001").find("channel of subbasin 3 to the outlet of subbasin 5"),
              std::string::npos);
}

// Routes 60 hourly steps of random runoff with an observed file; returns the Qstat text.
std::string RunWithObserved(modulerun& run, const std::string& observed, std::vector<std::vector<double>>& runoff) {
    testsupport::WriteFile(run.dir.file("obs.txt"), observed);
    const std::string section = SectionHead(1, 60, 2, "obs.txt", "3\n3 1\n5 2\n8 3\n") + "TG 5 (AE=500, AF=1.0)\nOL 3 " +
                                kOL + "\nTG 8 (AE=1000, AF=1)\nOL 5 " + ChannelValues(3, 3, 15000) + "\n";
    EXPECT_EQ(run.Build(section, 0, 1, 1, 2000), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitRouting();
    for (size_t t = 0; t < runoff.size(); ++t) {
        for (int i = 1; i <= 3; ++i) run.qgStore[0][i] = runoff[t][i - 1];
        run.module->RunTimeStep(static_cast<long>(t % 24), 1 + static_cast<long>(t / 24), 1, 2000);
    }
    run.module->SetInitialized(1);
    run.module->ReleaseModule();
    return testsupport::ReadFile(run.dir.file("qstat.txt"));
}

TEST(RoutingModule, ObservedComparisonAgreesWithNumpyAndPeaksAtShiftZero) {
    const int steps = 60;
    std::mt19937 rng(11);
    std::vector<std::vector<double>> runoff(steps, std::vector<double>(3));
    for (auto& r : runoff)
        for (double& v : r) v = 0.25 + 2.5 * (rng() % 1000) / 1000.0 * (rng() % 3);
    // Observations: none (0) in the first 10 steps, so that no shift pairs a step
    // with a row before the run.
    std::string obs = "YY MM DD HH q3 q5 q8\n", plain;
    for (int t = 0; t < steps; ++t) {
        std::ostringstream row;
        for (int i = 0; i < 3; ++i) row << " " << (t < 10 ? 0.0 : 15 + (rng() % 1000) / 4.0);
        obs += "2000 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + row.str() + "\n";
        plain += row.str() + "\n";
    }
    // Rows after the run (no observation) keep the reader from its end during the run.
    for (int t = steps; t < steps + 12; ++t)
        obs += "2000 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + " 0 0 0\n";
    std::string qstat;
    {
        modulerun run({3, 5, 8}, {0.2, 0.3, 0.5});
        qstat = RunWithObserved(run, obs, runoff);
        testsupport::WriteFile(run.dir.file("plain.txt"), plain);
        const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                          "/tests/framework/routstat_check.py " + run.dir.file("qstat.txt") + " " +
                                          run.dir.file("plain.txt"));
        EXPECT_EQ(res.exitCode, 0) << res.output;
    }
    // Observed = the simulated series of that run: R-square 1 at shift 0 and only there.
    std::istringstream lines(qstat);
    std::string line, same = "YY MM DD HH a b c\n";
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    for (int t = 0; t < steps && std::getline(lines, line); ++t) {
        std::istringstream w(line);
        std::string y, m, d, h, a, b, c;
        w >> y >> m >> d >> h >> a >> b >> c;
        same += "2000 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + " " + a + " " + b + " " + c + "\n";
    }
    modulerun run({3, 5, 8}, {0.2, 0.3, 0.5});
    const std::string again = RunWithObserved(run, same, runoff);
    std::istringstream crit(again.substr(again.find("lin. R-square")));
    int ones = 0, lin = 0;
    while (std::getline(crit, line) && lin < 21) {
        if (line.rfind("lin. R-square", 0) != 0 && line.rfind("LIN. R-SQUARE", 0) != 0) continue;
        ++lin;
        const bool zero = line.rfind("LIN. R-SQUARE\t0\t", 0) == 0;
        const bool allOne = line.find("\t1.0000\t1.0000\t1.0000") != std::string::npos;
        EXPECT_EQ(zero, allOne) << line;
        ones += allOne;
    }
    EXPECT_EQ(lin, 21);
    EXPECT_EQ(ones, 1);
}

TEST(RoutingModule, SwitchedOffOrWithoutDescriptions) {
    modulerun off({1, 2}, {0.4, 0.6});
    ASSERT_EQ(off.Build("0\n60\n"), 0);
    EXPECT_EQ(off.module->GetAbfrel(), nullptr);
    EXPECT_EQ(off.module->GetMaxirrig(), nullptr);
    off.module->SetQgArrays(nullptr);  // nothing to route: no error
    // A blank line before the first description: no descriptions, a warning, own runoff only.
    modulerun none({1, 2}, {0.4, 0.6});
    ASSERT_EQ(none.Build(SectionHead(1, 60, 2) + "\nTG 2 (AE=1, AF=1)\n"), 0);
    EXPECT_EQ(none.module->Descriptions(), 0);
    EXPECT_NE(none.Output().find("no routing descriptions found"), std::string::npos);
    none.qgStore[0] = {0, 1.5, 2.5};
    none.module->SetQgArrays(none.qg.data());
    none.module->InitRouting();
    none.module->RunTimeStep(0, 1, 1, 2000);
    EXPECT_EQ(none.module->net.flows.f(0, 2), 2.5);
    ASSERT_NE(none.module->GetAbfrel(), nullptr);
    EXPECT_EQ(none.module->GetAbfrel()[1][2], 1.0);
}

TEST(RoutingModule, GaugedTributaryIsReplacedByObservedDischarge) {
    // Flow control 2: the gauged tributary's channel carries the observed m3/s,
    // converted to mm over the sub-basin; a linear storage of almost 0 passes it at once.
    modulerun run({1, 2}, {0.4, 0.6}, 1000);
    testsupport::WriteFile(run.dir.file("obs.txt"), "2000 1 1 0 12.5 0\n2000 1 1 1 20 0\n2000 1 1 2 8 0\n");
    const std::string section = SectionHead(2, 60, 4, "obs.txt", "1\n1 1\n") + "TG 2 (AE=1000, AF=1)\nOL 1 " +
                                ChannelValues(0.001, 0.001, 1) + "\n";
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    run.qgStore[0] = {0, 0.0, 0.0};
    run.module->SetQgArrays(run.qg.data());
    run.module->InitRouting();
    const double toMm = 60 / (1000 * 0.4 * 16.6666667);  // m3/s to mm per step over sub-basin 1
    const double share = run.module->descriptions[1]->desc.channels[1].share;
    const double obs[3] = {12.5, 20, 8};
    for (int h = 0; h < 3; ++h) {
        run.module->RunTimeStep(h, 1, 1, 2000);
        EXPECT_NEAR(run.module->net.flows.f(0, 2), share * obs[h] * toMm, 1e-12) << h;
        // The published observed value is the one of the next step (shift +1).
        if (h < 2) {
            EXPECT_EQ(run.module->qstat->ObservedValues()[1], obs[h + 1]) << h;
        }
    }
}

// The observed rows follow the steps one by one: a row dropped or doubled puts every
// later row a step off, so the comparison stops before the first such row.
TEST(RoutingModule, ObservedRowMissingOrDoubledStopsTheComparison) {
    struct tcase {
        const char* name;
        int drop, twice;  // hour of the row dropped or doubled, -1 none
        double pairs;     // pairs compared at shift 0
        std::string says;
    } cases[] = {
        {"rows as the steps", -1, -1, 24, ""},
        {"row of hour 15 dropped", 15, -1, 5,
         "obs.txt, line 16: the row dated 1.1.2000 16h stands where the row of 1.1.2000 15h is expected"},
        {"row of hour 15 doubled", -1, 15, 6,
         "obs.txt, line 17: the row dated 1.1.2000 15h stands where the row of 1.1.2000 16h is expected"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run({1, 2}, {0.4, 0.6}, 1000);
        std::string obs;
        for (int t = 0; t < 40; ++t) {
            const std::string row = "2000 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + " " +
                                    std::to_string(1 + t) + "\n";
            if (t != c.drop) obs += row;
            if (t == c.twice) obs += row;
        }
        testsupport::WriteFile(run.dir.file("obs.txt"), obs);
        const std::string section = SectionHead(1, 60, 4, "obs.txt", "1\n1 1\n") + "TG 2 (AE=1000, AF=1)\nOL 1 " +
                                    ChannelValues(0.001, 0.001, 20) + "\n";
        ASSERT_EQ(run.Build(section), 0) << run.Output();
        run.qgStore[0] = {0, 1.0, 1.0};
        run.module->SetQgArrays(run.qg.data());
        run.module->InitRouting();
        for (int h = 0; h < 24; ++h) run.module->RunTimeStep(h, 1, 1, 2000);
        EXPECT_EQ(run.module->linearSums->at(10, 1).pairs, c.pairs);
        const std::string diag = testsupport::ReadFile(run.dir.file("diag.xml"));
        if (c.says.empty()) {
            EXPECT_EQ(diag.find("level=\"2\""), std::string::npos) << run.Output();
        } else {
            EXPECT_NE(run.Output().find(c.says), std::string::npos) << run.Output();
        }
    }
}

// Every row of the observed file is read whole, as a station file's: a decimal comma or
// a unit word ends the set-up with 203 naming the file, the line and the word (it used
// to end the comparison where it stood, every criterion -9999, with INFO entries only).
TEST(RoutingModule, ObservedRowsThatCannotBeReadAreRefused) {
    struct tcase {
        const char* name;
        int hour;           // the row of this hour is spoilt, -1 none
        std::string value;  // written as its value
        int code;
        std::string says;
    } cases[] = {
        {"rows as written", -1, "", 0, ""},
        {"decimal comma", 15, "6,5", 203,
         "control.txt), line 16 (\"2000 1 1 15 6,5\") cannot be read: \"6,5\" is no number"},
        {"unit after the value", 3, "4.25 m3/s", 203, "line 4 (\"2000 1 1 3 4.25 m3/s\") cannot be read: \"m3/s\""},
        {"decimal comma in the first row", 0, "1,5", 203,
         "line 1 (\"2000 1 1 0 1,5\") cannot be read: \"1,5\" is no number"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run({1, 2}, {0.4, 0.6}, 1000);
        std::string obs;
        for (int t = 0; t < 40; ++t)
            obs += "2000 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + " " +
                   (t == c.hour ? c.value : std::to_string(1 + t)) + "\n";
        testsupport::WriteFile(run.dir.file("obs.txt"), obs);
        const std::string section = SectionHead(1, 60, 4, "obs.txt", "1\n1 1\n") + "TG 2 (AE=1000, AF=1)\nOL 1 " +
                                    ChannelValues(0.001, 0.001, 1) + "\n";
        EXPECT_EQ(run.Build(section), c.code) << run.Output();
        EXPECT_NE(run.Output().find(c.says), std::string::npos) << run.Output();
    }
}

TEST(RoutingModule, TableFileThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
    modulerun run({1, 2}, {0.4, 0.6});
    std::filesystem::create_directory(run.dir.file("wq_table.001"));
    EXPECT_EQ(run.Build(SectionHead(1, 60, 2) + "TG 2 (AE=1, AF=1)\nOL 1 " + kOL + "\n"), 0);
    EXPECT_NE(run.Output().find("wq_table.001 (check user rights or disk space)"),
              std::string::npos);
}

}  // namespace

// Descriptions and series that would count water twice, take it away or leave the
// comparison empty are refused with the place and the value.
TEST(RoutingModule, ImpossibleDescriptionsAndSeriesAreRefused) {
    struct tcase {
        const char* name;
        std::string section;
        int code;
        const char* says;
    };
    const std::string head = SectionHead(1, 60, 4);
    const tcase cases[] = {
        {"sub-basin described twice", head + "TG 2 (AE=1, AF=1)\nOL 1 " + kOL + "\nTG 2 (AE=1, AF=1)\n", 41,
         "sub-basin 2 is described twice: by routing description 1 and again (routing description 2 beginning in "
         "line 11"},
        {"tributary of two outlets",
         head + "TG 2 (AE=1, AF=1)\nOL 1 " + kOL + "\nTG 3 (AE=1, AF=1)\nOL 1 " + kOL + "\n", 41,
         "sub-basin 1 is a tributary twice: routing description 1 already routes it"},
        {"tributary twice in one description", head + "TG 3 (AE=1, AF=1)\nOL 1 " + kOL + "\nOL 1 " + kOL + "\n",
         41, "sub-basin 1 is a tributary twice"},
        {"channel and common channel", head + "TG 3 (AE=1, AF=1)\nOL 1 " + kOL + "\nSUMTRIB 2&1" + kOL + "\n", 41,
         "sub-basin 1 is a tributary twice"},
        {"negative constant inflow", head + "TG 2 (AE=1, AF=1)\nZL 1 = constant -5 " + kOL + "\n", 42,
         "constant inflow 1 = -5 m3/s is outside its allowed range [0, 1000000] m3/s"},
        {"negative extern inflow at the start", head + "TG 2 (AE=1, AF=1)\nZL 1 = extern neg.txt 1 5 " + kOL + "\n",
         38, "neg.txt, line 1, column 5: inflow 1: inflow = -5 is outside its allowed range [0, 1000000] m3/s"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run({1, 2, 3}, {0.2, 0.3, 0.5});
        testsupport::WriteFile(run.dir.file("neg.txt"), "2000 1 1 0 -5\n2000 1 1 1 3\n");
        EXPECT_EQ(run.Build(c.section), c.code);
        EXPECT_NE(run.Output().find(c.says), std::string::npos) << run.Output();
    }
}

// A column pair naming a column the observed file does not have: that sub-basin's
// column becomes 0 (no comparison) with a WARNING; the other pair keeps its column.
TEST(RoutingModule, ObservedColumnTheFileDoesNotHaveMeansNoComparison) {
    modulerun run({1, 2, 3}, {0.2, 0.3, 0.5});
    testsupport::WriteFile(run.dir.file("obs2.txt"), "2000 1 1 0 4 5\n2000 1 1 1 4 5\n");
    ASSERT_EQ(run.Build(SectionHead(1, 60, 4, "obs2.txt", "2\n1 2\n3 7\n") + "TG 2 (AE=1, AF=1)\n"), 0)
        << run.Output();
    EXPECT_NE(run.Output().find("control.txt, line 9: the observed discharge of sub-basin 3 is column 7 of "),
              std::string::npos)
        << run.Output();
    EXPECT_NE(run.Output().find("obs2.txt, which has 2 value columns: the column is set to 0, sub-basin 3 is not "
                                "compared with observed discharge"),
              std::string::npos)
        << run.Output();
    EXPECT_EQ(run.module->observedColumn[3], 0);
    EXPECT_EQ(run.module->observedColumn[1], 2);
}

// NaN runoff used to reach the channel table lookup as an index; an inflow of -5 m3/s
// emptied its sub-basin for the rest of the run. Both stop the step with the date.
TEST(RoutingModule, NonFiniteRunoffAndNegativeInflowStopTheStep) {
    const std::string head = SectionHead(1, 60, 2);
    {
        modulerun run({1, 2}, {0.4, 0.6});
        ASSERT_EQ(run.Build(head + "TG 2 (AE=1, AF=1)\nOL 1 " + kOL + "\n"), 0) << run.Output();
        run.module->SetQgArrays(run.qg.data());
        run.module->InitRouting();
        run.qgStore[0][1] = 1.0;
        run.module->RunTimeStep(0, 1, 1, 2000);
        run.qgStore[0][1] = std::nan("");
        try {
            run.module->RunTimeStep(1, 1, 1, 2000);
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, kNonFiniteRunoff);
            EXPECT_NE(run.Output().find("the runoff of sub-basin 1 on 1.1.2000, 1 h is nan"), std::string::npos)
                << run.Output();
        }
    }
    modulerun run({1, 2}, {0.4, 0.6});
    testsupport::WriteFile(run.dir.file("q.txt"), "2000 1 1 0 5\n2000 1 1 1 -5\n");
    ASSERT_EQ(run.Build(head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 5 " + kOL + "\n"), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitRouting();
    run.module->RunTimeStep(0, 1, 1, 2000);
    try {
        run.module->RunTimeStep(1, 1, 1, 2000);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 39);
        EXPECT_NE(run.Output().find("q.txt, line 2, column 5: inflow 1 on 1.1.2000, 1 h: inflow = -5 is outside"),
                  std::string::npos)
            << run.Output();
    }
}

// A row of an inflow file whose value is followed by a unit word, or written with a
// decimal comma, cannot be read: the run stops naming the file, the line, its text and
// the word that is no number, not "reached end of file".
TEST(RoutingModule, AnInflowRowThatCannotBeReadIsNamedWithItsText) {
    const std::string head = SectionHead(1, 60, 2);
    const struct {
        const char* name;
        std::string second;  // the row of 1 h
        std::string text;
    } rows[] = {
        {"unit word", "2000 1 1 1 6 m3/s", "line 2 (\"2000 1 1 1 6 m3/s\") cannot be read: \"m3/s\" is no number"},
        {"decimal comma", "2000 1 1 1 6,5", "line 2 (\"2000 1 1 1 6,5\") cannot be read: \"6,5\" is no number"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        modulerun run({1, 2}, {0.4, 0.6});
        testsupport::WriteFile(run.dir.file("q.txt"), "2000 1 1 0 5\n" + c.second + "\n2000 1 1 2 7\n");
        ASSERT_EQ(run.Build(head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 5 " + kOL + "\n"), 0) << run.Output();
        run.module->SetQgArrays(run.qg.data());
        run.module->InitRouting();
        run.module->RunTimeStep(0, 1, 1, 2000);
        try {
            // (The unit word is taken for the date of the row after the value's.)
            for (int hour = 1; hour <= 2; ++hour) run.module->RunTimeStep(hour, 1, 1, 2000);
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 39);
            EXPECT_NE(run.Output().find("q.txt (or from its buffer) for inflow 1: " + c.text), std::string::npos)
                << run.Output();
            EXPECT_EQ(run.Output().find("end of file"), std::string::npos) << run.Output();
        }
    }
    // On the first row, whose values give the file's column count, it is named at set-up.
    modulerun run({1, 2}, {0.4, 0.6});
    testsupport::WriteFile(run.dir.file("q.txt"), "2000 1 1 0 5,5\n2000 1 1 1 6\n");
    EXPECT_EQ(run.Build(head + "TG 2 (AE=1, AF=1)\nZL 1 = extern q.txt 1 5 " + kOL + "\n"), 38);
    EXPECT_NE(run.Output().find("its first row (line 1) holds 0 values after the date, then \"5,5\", which is no "
                                "number (a unit word or a decimal comma?"),
              std::string::npos)
        << run.Output();
}

namespace {

// A channel fed at a constant concentration of a stable tracer and of a radioactive twin
// (half-life 1 day, hourly steps): the twin leaves the channel at the stable one's times
// what is left after the time the channel holds the water. Steady, every sub-channel
// holds it for its delay d in the chain (decay by d) and keeps a mixed store of held x Q
// water that decays by a step each step, C = c_in / (1 + held (1 - f)): the outflow is
// the product over the sub-channels, within a step's decay of 2^(-travel time / half-life).
TEST(RoutingModule, ARadioactiveTracerDecaysOverTheTimeItsChannelHoldsIt) {
    for (const double length : {60000.0, 200000.0}) {
        SCOPED_TRACE(length);
        modulerun run({3, 5}, {0.5, 0.5});
        run.UseTracers(2);
        run.tracerTable[2].radioactive = 1;
        run.tracerTable[2].half_time = 1;  // day
        // A narrow table (100 to 200 l/s/km2): the flow's travel time is on its way in few
        // sub-channels, with delays of several steps.
        std::string section = SectionHead(1, 60, 4);
        section.replace(section.find("1 2000 30"), 9, "100 200 2");
        section += "TG 5 (AE=1000, AF=1.0)\nOL 3 " + ChannelValues(1, 1, length) + "\n";
        ASSERT_EQ(run.Build(section), 0) << run.Output();
        run.qgStore[0][1] = 0.5;  // sub-basin 3; the outlet's own runoff is 0
        run.qgStore[1][1] = run.qgStore[2][1] = 1.0;
        run.module->SetQgArrays(run.qg.data());
        run.module->InitRouting();
        for (int h = 0; h < 400; ++h) run.module->RunTimeStep(h % 24, 1 + h / 24, 1, 2000);
        routingnetwork& net = run.module->net;
        const double stable = net.flows.f(1, 2), twin = net.flows.f(2, 2);
        EXPECT_NEAR(stable, 1.0, 1e-12);

        const routingchannel& ch = run.module->descriptions[1]->desc.channels[1];
        const wqtable& w = ch.table;
        const double dt = 60, S = 4, halfLife = 24 * 60;  // minutes
        const double Q = net.flows.f(0, 1);
        const int d = w.delay[w.Row(Q, dt)];
        const double f = std::pow(0.5, dt / halfLife);
        double expected = 1, travel = 0;  // minutes
        for (int i = 1; i <= w.subchannels; ++i) {
            const double held = wqtable::HeldPerOutflow(ch.params.kMain, ch.params.kFlood, w.qvzuq[i]);
            expected *= std::pow(0.5, d * dt / S / halfLife) / (1 + held * (1 - f));
            travel += d * dt / S + held * dt;
        }
        ASSERT_GT(d * w.subchannels, 4 * 4);  // longer than four steps on its way
        EXPECT_NEAR(twin / stable, expected, 1e-9);
        const double analytical = std::pow(0.5, travel / halfLife);
        EXPECT_GT(twin / stable, analytical * f);
        EXPECT_LT(twin / stable, analytical / f);
        // River routing keeps its own decay factor: the channels write none into the shared table.
        EXPECT_NEAR(run.tracerTable[2].decayFactor, f, 1e-9);
    }
}

}  // namespace
