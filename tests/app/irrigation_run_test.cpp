// The driver builds irrigation in its slot: switched on, it looks up its grids (here
// the soil's are missing, so the run ends with error 33 naming the first of them).
#include <gtest/gtest.h>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(IrrigationRun, DriverBuildsIrrigation) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[standard_grids]", "1\nzones.asc irrigation_codes 0\n"},
                                {"[irrigation]", "1\n1440\ngw.txt 2001\nsw.txt 2001\n"}},
                               "[irrigation_table]\n3\n2 a 3 1 20 3.45\n5 b 4 2 0.6\n7 c 3 2 20 3.45\n"));
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 33) << r.output;
    EXPECT_NE(r.output.find("precipitation not found in memory,\nThese data are needed within irrigation"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("is not available in this version"), std::string::npos) << r.output;
}
