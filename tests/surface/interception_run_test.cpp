// The driver builds canopy interception: a run that switches it on without the
// grids it needs ends with the lookup's error.
#include <gtest/gtest.h>

#include "test_support.h"

TEST(InterceptionRun, SwitchedOnWithoutLandUseGridsEndsWithError33) {
    testsupport::TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    testsupport::WriteFile(
        tmp.file("c.ctl"),
        testsupport::BasicControlFile({{"[interception_model]",
                                        "1\n60\n11\ntf.asc\n0\ntf.txt 0\nei.asc\n0\nei.txt 0\nsi.asc\n0\nsi.txt 0\n"
                                        "0.2\n0\n"}}));
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 33) << r.output;
    EXPECT_NE(r.output.find("landuse1 not found in memory"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("interception_model"), std::string::npos);
}
