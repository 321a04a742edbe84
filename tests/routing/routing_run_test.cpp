// Whole runs: routing switched on without the soil model's runoff ends with 43;
// switched off, the run is unchanged.
#include <gtest/gtest.h>

#include "test_support.h"

TEST(RoutingRun, SwitchedOnWithoutSoilModelRunoffEndsWith43) {
    testsupport::TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    // The trailing blank line is part of the section text, and the adjacent literals join into one
    // string, so the OL entry stays on a single line.
    const std::string routing = "1\n60\n1 2000 30 4\nqstat.txt 2001\nnone.txt\n0\n0\nTG 5 (AE=1, AF=1)\nOL 2 (kh=1, "
                                "kv=1, Bh=1, Bv=1, Th=1, Mh=1, Mv=1, I=1, L=1, AE=1)\n\n";
    testsupport::WriteFile(tmp.file("c.ctl"), testsupport::BasicControlFile({{"[routing_model]", routing}}));
    // The control file is named relatively, hence the cd first; the quotes keep a temporary path
    // containing spaces as one shell word.
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 43) << r.output;
    EXPECT_NE(r.output.find("No valid discharges for discharge routing!"), std::string::npos) << r.output;
    // Overwrites the same control file but keeps the grids, so the routing section is the only
    // input that differs between the runs.
    testsupport::WriteFile(tmp.file("c.ctl"), testsupport::BasicControlFile());
    r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
