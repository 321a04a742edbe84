/*
 * Drives the sub-model base class through a minimal derived class and checks how it reads its
 * control-file section, gates time steps, reports a floating-point error and ranks the zone codes
 * of a grid. A test writes a small control file into a temporary directory, points the settings at
 * it and constructs a probe, which hands back a thrown code as a number. The probe receives
 * pointers to the fixture's message stream and grid table, so tests declare the fixture first and
 * the probe is destroyed before it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/teilmodellklasse.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A sub-model that reads only the two common values of its section.
class probemodule : public teilmodellklasse {
public:
    probemodule(int* err, messagestream* m, const char* name, const ModelSettings& s, gridtable* t, bool mandatory)
        : teilmodellklasse(m, name, s, t, 1) {
        *err = 0;
        // Catching inside the body lets construction finish, so the caller gets an object as well
        // as the code even when the section is rejected.
        try {
            OpenSection(mandatory);
        } catch (int code) {
            *err = code;
        } catch (...) {
            *err = ERR_OTHER_EXCEPTION;
        }
    }
};

// Member order matters: ms is initialised from tmp and the address of console, so both must be
// declared before it.
struct Fixture {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    zonetable zones;
    std::vector<rowextent> extents;
    ModelSettings settings;

    // The settings keep addresses of this fixture's own zones and extents, so a copied fixture
    // would still point into the original.
    Fixture() {
        zones.count = 1;
        zones.records.resize(2);
        zones.codeToIndex = {0, 1};
        extents.assign(4, rowextent{1, 4});
        settings.controlFile = tmp.file("control.txt");
        settings.zones = &zones;
        settings.extents = &extents;
        settings.ncols = 4;
        settings.nrows = 3;
        settings.lastRow = 3;
        settings.cellsize = 1000;
    }
    // The file must be written before the probe is constructed, because the constructor opens the
    // section. The leading [other] section means the wanted one is not simply the first in the
    // file.
    int build(const std::string& sectionText, double minToIntEnd, bool mandatory = true,
              std::unique_ptr<probemodule>* out = nullptr) {
        WriteFile(tmp.file("control.txt"), "[other]\n1\n" + sectionText);
        settings.min_to_int_end = minToIntEnd;
        int err = -1;
        auto m = std::make_unique<probemodule>(&err, &ms, "snow_model", settings, &table, mandatory);
        if (out) *out = std::move(m);
        return err;
    }
};

}  // namespace

TEST(SubModelBase, SectionValuesAndErrors) {
    struct Case {
        std::string section;
        double minToIntEnd;
        bool mandatory;
        int error;
    };
    // An interval of 59 against an expected 60 gives 63; a missing or non-numeric value gives 17.
    // An absent section is an error only when it is mandatory.
    for (const Case& c : std::vector<Case>{
             {"[snow_model]\n1 switch\n60 minutes\n", 60, true, 0},
             {"[snow_model]\n1\n59\n", 60, true, 63},
             {"[snow_model]\n1\n", 0, true, 17},
             {"[snow_model]\nx\n60\n", 0, true, 17},
             {"", 0, true, 17},
             {"", 0, false, 0},
         }) {
        Fixture f;
        EXPECT_EQ(f.build(c.section, c.minToIntEnd, c.mandatory), c.error) << c.section;
    }
    Fixture f;
    std::unique_ptr<probemodule> m;
    // With switch 0 the file is closed after the common values; a nonzero switch leaves it open at
    // the next line.
    ASSERT_EQ(f.build("[snow_model]\n0\n1440\n", 0, true, &m), 0);
    EXPECT_EQ(m->GetFlowControlParameter(), 0);
    EXPECT_FALSE(m->controlFile.isOpen());
    ASSERT_EQ(f.build("[snow_model]\n3\n1440\nnext value\n", 0, true, &m), 0);
    EXPECT_EQ(m->GetTimeInterval(), 1440);
    EXPECT_EQ(m->stepsPerDay, 1);
    EXPECT_TRUE(m->controlFile.isOpen());  // positioned for the derived reader
}

TEST(SubModelBase, StepMultipleGatesTheStep) {
    Fixture f;
    std::unique_ptr<probemodule> m;
    ASSERT_EQ(f.build("[snow_model]\n1\n60\n", 60, true, &m), 0);
    m->SetStepMultiple(24);
    int acted = 0;
    // Hours count from 0, so a multiple of 24 is complete at h = 23. Clearing the console each
    // pass ties any output to that hour.
    for (long h = 0; h < 24; ++h) {
        f.console.str("");
        m->RunTimeStep(h, 1, 1, 2000);
        if (f.console.str().find("(time of meteo data)") != std::string::npos) {
            ++acted;
            EXPECT_EQ(h, 23);
            EXPECT_EQ(f.console.str(), "          snow_model 1.1.2000 23. h (time of meteo data)\n");
        }
    }
    EXPECT_EQ(acted, 1);
}

TEST(SubModelBase, FloatingPointErrorIsReportedOnce) {
    Fixture f;
    std::unique_ptr<probemodule> m;
    ASSERT_EQ(f.build("[snow_model]\n1\n60\n", 0, true, &m), 0);
    // The flag steps from 1 (pending) to 2 when reported, and the next call takes it back to 0.
    m->fpeFlag = 1;
    m->ReportFloatingPointError(1, 2, 3, 4, 0.5, 0, 0, 0, 0);
    EXPECT_EQ(m->fpeFlag, 2);
    EXPECT_NE(f.console.str().find("fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5"), std::string::npos);
    m->ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(m->fpeFlag, 0);
}

TEST(SubModelBase, RankSoilModelZones) {
    struct Case {
        std::vector<double> cells;  // 3 x 4, row 1 first
        int error;
        std::vector<double> codes;
    };
    const double N = NODATA;
    // Codes 0 to 32767 are accepted, -1 and 32768 give 3, and a grid with only NODATA gives 7.
    // Duplicates collapse and codes are ranked ascending: 5, 3, 9, 3, 3, 5, 9 becomes 3, 5, 9.
    for (const Case& c : std::vector<Case>{
             {{5, 3, 9, N, N, N, N, N, 3, 3, 5, 9}, 0, {3, 5, 9}},
             {{N, N, N, N, N, N, N, N, N, N, N, N}, 7, {}},
             {{32767, 0, N, N, N, N, N, N, N, N, N, N}, 0, {0, 32767}},
             {{32768, N, N, N, N, N, N, N, N, N, N, N}, 3, {}},
             {{-1, N, N, N, N, N, N, N, N, N, N, N}, 3, {}},
         }) {
        Fixture f;
        std::unique_ptr<probemodule> m;
        ASSERT_EQ(f.build("[snow_model]\n1\n60\n", 0, true, &m), 0);
        gridmatrix g = m->matrix(1, 3, 1, 4, 3);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col) g[r][col] = c.cells[(r - 1) * 4 + col - 1];
        // RankSoilModelZones takes only output arguments, so the grid has to be registered before
        // the call.
        m->RegisterGrid(1, "soilzones.asc", g, nullptr, 0, "zonegrid_soilmodel", 0, 1, 3);
        gridmatrix out = nullptr;
        zonetable t;
        int err = 0;
        try {
            m->RankSoilModelZones(out, t);
        } catch (int code) {
            err = code;
        }
        EXPECT_EQ(err, c.error);
        if (err == 0) {
            ASSERT_EQ(t.count, static_cast<int>(c.codes.size()));
            double cells = 0;
            for (int k = 1; k <= t.count; ++k) {
                EXPECT_EQ(t.records[k].code, c.codes[k - 1]);
                EXPECT_EQ(t.codeToIndex[static_cast<int>(c.codes[k - 1])], k);
                cells += t.records[k].cellCount;
            }
            // The lookup is indexed by the code itself, so a largest code of 9 needs 10 entries.
            // Record 0 carries the total: 7 cells of size 1000 give a share of 7.
            EXPECT_EQ(static_cast<int>(t.codeToIndex.size()), t.largestCode + 1);
            EXPECT_DOUBLE_EQ(t.records[0].share, cells * 1000 * 1000 / 1e6);
        }
        // The table entry goes first, so it never refers to a freed matrix; the bounds passed to
        // free_matrix repeat those of the allocation.
        m->ReleaseGrid(1);
        m->free_matrix(g, 1, 3, 1, 4);
    }
}
