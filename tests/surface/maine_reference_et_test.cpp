// Penman-Monteith of a daily run from global radiation, vapour pressure, wind and the
// daily mean temperature against the grass reference evapotranspiration of FAO-56,
// written with numpy (maine_reference_et.py): one cell of reference grass fed with the
// station files of the Maine example, 2000-2002. The module's scheme is not FAO-56's
// (a night and a day part with the temperature amplitude, 0.9 of the day's net
// radiation, its own longwave loss), so the years agree within a band; a wrong unit
// of the radiation or the vapour pressure, or a radiation taken over the wrong hours,
// moves them out of it.
#include <gtest/gtest.h>


#include "test_support.h"

TEST(MaineReferenceEvapotranspiration, GrassCellFollowsFao56OverThreeYears) {
    testsupport::TempDir dir;
    const std::string script =
        "/usr/bin/python3 " + std::string(PLUVO_SOURCE_DIR) + "/tests/surface/maine_reference_et.py ";
    const auto made = testsupport::Run(script + "control " + PLUVO_SOURCE_DIR + "/examples/maine " +
                                       dir.path().string());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto compared = testsupport::Run(script + "compare " + dir.path().string());
    ASSERT_EQ(compared.exitCode, 0) << compared.output;

    int years = 0;
    for (const auto& m : testsupport::RegexFindAll(compared.output, R"((\d{4}) FAO-56 ([0-9.]+) model ([0-9.]+))")) {
        const double fao = std::stod(m[2]), model = std::stod(m[3]);
        // 800 to 870 mm a year of FAO-56; the module stays 10 to 20 % below it.
        EXPECT_GT(fao, 750) << m[1];
        EXPECT_LT(fao, 900) << m[1];
        EXPECT_GT(model, 0.78 * fao) << m[1];
        EXPECT_LT(model, 1.02 * fao) << m[1];
        ++years;
    }
    EXPECT_EQ(years, 3) << compared.output;
}
