// The user's manual stays true of the code: every control-file section the program
// reads appears in docs/control-file.md, every error code it can raise in the table of
// docs/messages.md and every code of that table is raised (tests/app/manual_check.py
// derives both lists from the sources); and true of the program: run on a small basin
// of its own, outside the examples, it does what the manual says of messages, the
// diagnostics file, result grids named like an input and the DEM's errors.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(Manual, NamesEverySectionAndErrorCodeOfTheCode) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string src = PLUVO_SOURCE_DIR;
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + src + "/tests/app/manual_check.py " + src);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(Manual, HoldsForTheProgramOnAUsersFolder) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string src = PLUVO_SOURCE_DIR;
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + src + "/tests/app/manual_check.py --run " +
                                    PLUVO_BINARY + " " + src);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
