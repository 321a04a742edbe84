// The user's manual stays true of the code: every control-file section the program
// reads appears in docs/control-file.md and every error code it can raise in the table
// of docs/messages.md (tests/app/manual_check.py derives both lists from the sources).
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(Manual, NamesEverySectionAndErrorCodeOfTheCode) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string src = PLUVO_SOURCE_DIR;
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + src + "/tests/app/manual_check.py " + src);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
