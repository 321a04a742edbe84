// The [snow_model] and [permafrost] sections, the grids the snow model makes and
// the errors of its construction.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "snow_fixture.h"

using snowtest::Domain;
using snowtest::Section;

namespace {
// The grids are 3 rows by 4 columns with indices from 1; the single nodata cell (3,3) lets the
// tests see how cells outside the model area are kept.
double Zone(int r, int c) { return c == 3 && r == 3 ? NODATA : 1; }
// Gives each cell its own elevation, for example 203 at row 2, column 3, so no two cells tie.
double Dem(int r, int c) { return 100.0 * r + c; }
const char* kPermafrost = "[permafrost]\n1\n30\n10\nthaw.txt 1001\n1e-7\n";
}  // namespace

// Each case starts from a default section, changes one thing and expects both the code and a piece
// of the message. The text is needed as well because codes are shared: 408 stands for the slide
// fraction and for LWOUTcorr, 17 and 80 also occur twice.
TEST(SnowSection, ErrorsOfTheConstruction) {
    struct errorcase {
        const char* what;
        // Edits the default section before the model is made; it does nothing in the permafrost
        // cases, whose fault lies in the extra text.
        std::function<void(Section&)> change;
        int code;
        const char* text;
        // The cases are initialised by position, so one that sets extra or permafrostGrids must
        // also spell out the members before it.
        bool withWind = true;
        std::string extra = "";
        bool permafrostGrids = false;
    };
    // The bad values sit on or just past a limit: 90.1 against 90, 3.5 against 3.0, and 0 where
    // the lower bound is open. These cases choose method 5 or 6 because a method such as 4 never
    // reads the block and would not notice them.
    const std::vector<errorcase> cases = {
        {"method outside 1..14", [](Section& s) { s.method = 15; }, 80,
         "[snow_model]: method = 15 is none of its values 1 to 14"},
        {"empty block line", [](Section& s) { s.method = 5; s.emptyBlockLine = true; }, 404,
         "methods 5 to 11 from"},
        {"deposition slope", [](Section& s) { s.method = 5; s.maxDepositionSlope = 90.1; }, 405,
         "maxDepositionSlope not within parameter bounds of [0...90] Here: 90.1"},
        {"deposition factor", [](Section& s) { s.method = 5; s.maxDepositionFactor = 0; }, 406,
         "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
        {"slide slope", [](Section& s) { s.method = 6; s.minSlideSlope = -1; }, 407,
         "minSlideSlope not within parameter bounds of [0...90]. Here: -1"},
        {"slide fraction", [](Section& s) { s.method = 5; s.slideMassFrac = 0; }, 408,
         "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
        {"outgoing long wave", [](Section& s) { s.method = 5; s.LWOUTcorr = 3.5; }, 408,
         "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. Here: 3.5"},
        {"unreadable value", [](Section& s) { s.wordForC0 = "three"; }, 17, "C0 for "},
        {"wind missing for method 2", [](Section& s) { s.method = 2; }, 33, "wind_speed", false},
        {"permafrost method 2", [](Section&) {}, 80, "method for permafrost melt must be 1", true,
         "[permafrost]\n2\n30\n10\nthaw.txt 1001\n1e-7\n", true},
        {"permafrost section missing", [](Section&) {}, 17, "[permafrost]", true, "", true},
    };
    for (const errorcase& c : cases) {
        // A fresh domain per case keeps the messages and grids of one case from satisfying the
        // next.
        Domain d(3, 4, Zone, Dem);
        // The inputs are added one by one so that wind_speed can be left out for the case that
        // needs it missing.
        d.AddGrid("temperature");
        d.AddGrid("temperature_night");
        d.AddGrid("albedo");
        d.AddGrid("landuse1", [](int, int) { return 1.0; });
        d.AddGrid("cloudiness");
        d.AddGrid("air_humidity");
        d.AddGrid("AspectCorrectedGlobalRadiation");
        d.AddGrid("slope_angle");
        for (int j = 1; j <= 4; ++j) d.AddGrid("slidefraction" + std::to_string(j));
        if (c.withWind) d.AddGrid("wind_speed");
        // Both permafrost grids must be there for the permafrost part to be active; with only one
        // of them it stays off and neither of the last two cases would reach its error.
        if (c.permafrostGrids) {
            d.AddGrid("ThawCoeffPermaFrost");
            d.AddGrid("PermafrostThawDepth");
            d.AddGrid("root_depth1");
        }
        Section s;
        c.change(s);
        int error = 0;
        // These errors come back through the error argument, unlike the missing section below,
        // which throws.
        auto m = d.Make(s, &error, c.extra);
        EXPECT_EQ(error, c.code) << c.what;
        EXPECT_NE(d.Messages().find(c.text), std::string::npos) << c.what << "\n" << d.Messages();
    }
    // A missing section ends the run from the base part (error 17).
    Domain d(3, 4, Zone, Dem);
    // Replaces the control file with one that has no [snow_model] section at all.
    testsupport::WriteFile(d.settings.controlFile, "[other]\n1\n");
    int error = 0;
    // The inner catch checks the value and rethrows, so EXPECT_THROW still sees an int. Without
    // the outer check, a constructor that simply returned would pass unnoticed.
    EXPECT_THROW(
        {
            try {
                schneemodellklasse m(&error, d.msg.get(), d.stats.data(), 10, "snow_model", d.settings, d.table.get());
            } catch (int code) {
                EXPECT_EQ(code, 17);
                throw;
            }
        },
        int);
}

TEST(SnowSection, TheBlockOfMethodsFiveToFourteenMissingIsNamedByLineAndItem) {
    // The section of an energy-balance method cut after its storage-grid switch, followed
    // by an empty line, a section header or the end of the file: error 404, with the
    // message's old start, the line and the item expected there.
    Section s;
    s.method = 5;
    s.emptyBlockLine = true;
    // Only the last newline goes; the text still ends with the newline of the switch line, so
    // whatever is appended starts on a line of its own.
    const std::string head = s.Text().substr(0, s.Text().size() - 1);  // without the empty line
    const long switchLine = static_cast<long>(std::count(head.begin(), head.end(), '\n'));
    const std::string line = std::to_string(switchLine + 1);
    // The first text begins with a newline, which after the finished switch line makes the empty
    // line; the other two go straight on to a header or to the end of the file.
    const struct {
        std::string text, found;
    } cases[] = {
        {head + "\n[permafrost]\n1\n", "line " + line + " is empty"},
        {head + "[interception_model]\n1\n", "line " + line + " holds the section header [interception_model]"},
        {head, "the file ends after line " + std::to_string(switchLine)},
    };
    for (const auto& c : cases) {
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        testsupport::WriteFile(d.settings.controlFile, c.text);
        int error = 0;
        // Built directly from the handwritten control file, so the parser sees exactly c.text.
        schneemodellklasse m(&error, d.msg.get(), d.stats.data(), statisticdescriptortable::usable(), "snow_model",
                             d.settings, d.table.get());
        EXPECT_EQ(error, 404) << c.found;
        const std::string text = d.Messages();
        // The line in brackets is the switch line in all three cases, whatever follows it.
        for (const std::string& part :
             {std::string("cannot read additional parameters for snow model methods 5 to 11 from "), c.found,
              std::string("[snow_model] method 5 expects the file name of the snow pack temperature grid (snowtemp)"),
              "(line " + std::to_string(switchLine) + ")"})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

TEST(SnowSection, DefaultsWarningsAndThresholds) {
    Domain d(3, 4, Zone, Dem);
    d.AddInputs();
    Section s;
    s.method = 5;
    s.enBalScaling = "";
    // T0R below T0 is not an error: 0.5 is raised to T0 = 1 with a message, and T0 itself stays.
    s.T0 = 1;
    s.T0R = 0.5;
    auto m = d.MakeOk(s, "[permafrost]\n1\n");
    // A missing optional value gives a warning and the default 1.0, and the model is still made.
    EXPECT_EQ(m->par.EnBalScaling, 1.0);
    EXPECT_NE(d.Messages().find("Could not read the optional parameter EnBalScaling"), std::string::npos);
    EXPECT_NE(d.Messages().find("T0R was set to T0!"), std::string::npos);
    EXPECT_EQ(m->par.T0R, 1.0);
    EXPECT_EQ(m->par.T0, 1.0);
    EXPECT_FALSE(m->wholeGrid);
    // Method 4 reads no block: the defaults stay.
    Domain d4(3, 4, Zone, Dem);
    d4.AddInputs();
    // Resets the section, or the thresholds set for the first model would carry over.
    s = Section{};
    s.method = 4;
    // A value the model must not pick up: with method 4 the limit stays at its default of 55.
    s.maxDepositionSlope = 10;
    m = d4.MakeOk(s);
    EXPECT_EQ(m->maxDepositionSlope, 55);
    EXPECT_EQ(m->slideMassFrac, 0.01);
    EXPECT_EQ(m->par.LWOUTcorr, 1);
    EXPECT_EQ(d4.Grid("snowtemp"), nullptr);
    // Module off: nothing read, nothing made.
    Domain off(3, 4, Zone, Dem);
    s = Section{};
    // With the module off the method reads as 0, and neither the outflow grid nor a storage grid
    // exists.
    s.flow = 0;
    m = off.MakeOk(s);
    EXPECT_EQ(m->GetSnowMethod(), 0);
    EXPECT_EQ(off.Grid("snowcover_outflow"), nullptr);
    EXPECT_EQ(m->GetSnowStorageGrid(), nullptr);
}

TEST(SnowSection, SlideGridsElevationOrderAndDepositionCapacity) {
    // 2 x 2 cells with elevations 300, 100 / 200, 100 (the example of the grid rules).
    Domain d(2, 2, [](int, int) { return 1.0; }, [](int r, int c) { return r == 1 && c == 1 ? 300.0 : r == 2 && c == 1 ? 200.0 : 100.0; });
    d.AddInputs();
    gridmatrix slope = d.Grid("slope_angle");
    // The slopes must be in place before the model is made, because the deposition capacity is
    // worked out at construction.
    slope[1][1] = 0, slope[1][2] = 27.5, slope[2][1] = 55, slope[2][2] = 70;
    Section s;
    s.method = 8;
    s.maxDepositionFactor = 2;
    auto m = d.MakeOk(s);
    gridmatrix er = d.Grid("elev_order_row"), ec = d.Grid("elev_order_col"), md = d.Grid("max_deposition");
    // The two grids list the cells from lowest to highest, filled row by row. Slot (1,1) holds
    // cell (1,2) and slot (1,2) holds cell (2,2), both at 100 and so in row order; slot (2,1)
    // holds cell (2,1) at 200 and slot (2,2) holds cell (1,1) at 300.
    EXPECT_EQ(er[1][1], 1);
    EXPECT_EQ(er[1][2], 2);
    EXPECT_EQ(er[2][1], 2);
    EXPECT_EQ(er[2][2], 1);
    EXPECT_EQ(ec[1][1], 2);
    EXPECT_EQ(ec[1][2], 2);
    EXPECT_EQ(ec[2][1], 1);
    EXPECT_EQ(ec[2][2], 1);
    // The capacity falls linearly from the factor 2 on flat ground to 0 at a slope of 55: 2 * (1 -
    // 27.5 / 55) = 1. At 70 the formula would be negative, and the result is held at 0.
    EXPECT_DOUBLE_EQ(md[1][1], 2);
    EXPECT_DOUBLE_EQ(md[1][2], 1);
    EXPECT_EQ(md[2][1], 0);
    EXPECT_EQ(md[2][2], 0);
    EXPECT_TRUE(m->wholeGrid);
    for (const char* id : {"input_mass", "mobile_mass", "deposition"}) EXPECT_NE(d.Grid(id), nullptr) << id;
    EXPECT_EQ(d.Grid("snowtemp"), nullptr);
    // A state grid registered before the snow model is used as it is.
    Domain pre(2, 2, [](int, int) { return 1.0; }, [](int, int) { return 100.0; });
    pre.AddInputs();
    gridmatrix own = pre.AddGrid("snowstorage_solid", [](int, int) { return 7.0; });
    auto m2 = pre.MakeOk(Section{});
    // The same grid pointer and the unchanged 7 show that the model neither replaces nor clears a
    // grid it finds.
    EXPECT_EQ(m2->GetSnowStorageGrid(), own);
    EXPECT_EQ(own[1][1], 7.0);
}

TEST(SnowSection, PermafrostGridsAndThawDepth) {
    Domain d(3, 4, Zone, Dem);
    d.AddInputs();
    gridmatrix alpha = d.AddGrid("ThawCoeffPermaFrost", [](int r, int) { return 0.1 * r; });
    gridmatrix thaw = d.AddGrid("PermafrostThawDepth");
    gridmatrix root = d.AddGrid("root_depth1", [](int, int) { return 0.3; });
    Section s;
    s.interval = 60;
    auto m = d.MakeOk(s, kPermafrost);
    ASSERT_TRUE(m->permafrostOn);
    EXPECT_EQ(d.Grid("SnowCoverDaysGrid")[3][3], NODATA);
    m->SetWaterInputGrid(false);
    d.Fill("temperature", 5);
    // 37 snow-free hourly steps: the day count is the sum of 1/24.
    double days = 0;
    for (int k = 0; k < 37; ++k) {
        // Hours run from 1 to 24 and the day moves on after each 24 steps, so the last step, k =
        // 36, is hour 13 of day 2. FinishTimeStep follows each RunSnowStep.
        m->RunSnowStep(k % 24 + 1, 1 + k / 24, 6, 2000);
        m->FinishTimeStep(k % 24 + 1, 1 + k / 24, 6, 2000);
        // Summed step by step like the model's count, since repeated adding of 1/24 rounds
        // differently from 37.0 / 24.
        days += 1.0 / 24;
    }
    // The root depth of layer 1 never exceeds the thaw depth (here: that of the first step).
    for (int r = 1; r <= 3; ++r) {
        // Thaw depth is the coefficient times the root of the snow-free days: in row 2, 0.2 *
        // sqrt(37 / 24) is about 0.248.
        EXPECT_NEAR(thaw[r][1], alpha[r][1] * std::sqrt(days), 1e-12 * thaw[r][1]);
        // The root depth is only ever lowered. In row 3 the first step cuts 0.3 to 0.3 * sqrt(1 /
        // 24), about 0.061, and it does not grow back as the thaw goes deeper.
        EXPECT_DOUBLE_EQ(root[r][1], alpha[r][1] * std::sqrt(1.0 / 24));
    }
    // Only one of the two grids: the permafrost part stays off.
    Domain one(3, 4, Zone, Dem);
    one.AddInputs();
    one.AddGrid("ThawCoeffPermaFrost");
    auto m2 = one.MakeOk(Section{}, kPermafrost);
    EXPECT_FALSE(m2->permafrostOn);
    EXPECT_EQ(one.Grid("SnowFreeDaysGrid"), nullptr);
    // A long snow cover resets the thaw depth.
    permafrostparameters p;
    p.minSnowAgeRefreeze = 30;
    p.maxSweSnowFree = 10;
    // The step changes these four in place, so they carry the state from call to call; the root
    // depth follows the thaw depth down to 0.
    double cover = 0, freeDays = 4, depth = 0.5, rd = 1;
    for (int k = 0; k < 720; ++k) snowkernel::PermafrostStep(p, 24, 50, 0.2, cover, freeDays, depth, rd);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(freeDays, 0);
    EXPECT_EQ(rd, 0);
}

// The day counts and the thaw depth go into the storage content file and come back from
// it as they were; a state without them (an older version) is said and starts at 0; a
// value that is no number ends the start with error 71 naming the block.
TEST(SnowSection, PermafrostDaysGoOnFromTheState) {
    // Writer and readers build their model through this one function, so grid sizes and settings
    // match the state file.
    auto model = [](Domain& d) {
        d.AddInputs();
        d.AddGrid("ThawCoeffPermaFrost", [](int r, int) { return 0.1 * r; });
        d.AddGrid("PermafrostThawDepth");
        d.AddGrid("root_depth1", [](int, int) { return 0.3; });
        Section s;
        s.interval = 60;
        auto m = d.MakeOk(s, kPermafrost);
        m->SetWaterInputGrid(false);
        d.Fill("temperature", 5);
        return m;
    };
    const char* ids[] = {"SnowFreeDaysGrid", "SnowCoverDaysGrid", "PermafrostThawDepth"};
    std::string state;
    std::vector<double> written;
    {
        Domain d(3, 4, Zone, Dem);
        auto m = model(d);
        const std::string name = d.File("storage.ini");
        // With 0 the model takes the file name for later writing and starts without a state; the
        // readers below pass 1 to load it.
        m->ReadStorageContent(name.c_str(), 0);
        for (int k = 0; k < 30; ++k) {
            m->RunSnowStep(k % 24 + 1, 1 + k / 24, 6, 2000);
            m->FinishTimeStep(k % 24 + 1, 1 + k / 24, 6, 2000);
        }
        // Keeps all 36 values, the nodata cell included, in the order in which the check below
        // walks them.
        for (const char* id : ids)
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) written.push_back(d.Grid(id)[r][c]);
        m->WriteStorageContent(false);
        // Read before the release, so the text is what WriteStorageContent alone produced.
        state = testsupport::ReadFile(name);
        m->ReleaseModule();
    }
    ASSERT_NE(state.find("[permafrost_days]\n3 4 3 "), std::string::npos) << state;
    const size_t block = state.find("[permafrost_days]");
    // Cuts from the block's header through the empty line that ends it; the + 2 skips both
    // newlines, leaving the other blocks untouched.
    const std::string older = state.substr(0, block) + state.substr(state.find("\n\n", block) + 2);
    std::string spoilt = state;
    {
        // The label follows the last value of row 2, so the space before that value marks its
        // start. Replacing just this number puts the nan at column 4, which the message must name.
        const size_t end = spoilt.find(" (SnowFreeDaysGrid row 2)"), start = spoilt.rfind(' ', end - 1) + 1;
        spoilt.replace(start, end - start, "nan");
    }
    const std::string* texts[] = {&state, &older, &spoilt};
    for (const std::string* text : texts) {
        // The loop tells the three texts apart by address, not by content.
        SCOPED_TRACE(text == &state ? "this version" : text == &older ? "older state" : "spoilt state");
        Domain d(3, 4, Zone, Dem);
        auto m = model(d);
        const std::string name = d.File("storage.ini");
        testsupport::WriteFile(name, *text);
        if (text == &spoilt) {
            int code = 0;
            try {
                m->ReadStorageContent(name.c_str(), 1);
            } catch (int c) {
                code = c;
            }
            EXPECT_EQ(code, 71);
            EXPECT_NE(d.Messages().find("[permafrost_days]"), std::string::npos) << d.Messages();
            EXPECT_NE(d.Messages().find("SnowFreeDaysGrid at row 2, column 4 is \"nan\""), std::string::npos)
                << d.Messages();
            continue;
        }
        m->ReadStorageContent(name.c_str(), 1);
        // Compares two truths: the note must appear for the older state and must be absent for the
        // current one.
        EXPECT_EQ(d.Messages().find("no block [permafrost_days]") != std::string::npos, text == &older)
            << d.Messages();
        size_t i = 0;
        for (const char* id : ids)
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c, ++i) {
                    if (text == &state) {
                        // Exact equality, so the file has to hold enough digits to give back the
                        // same double.
                        EXPECT_EQ(d.Grid(id)[r][c], written[i]) << id << " " << r << " " << c;
                    } else if (Zone(r, c) != NODATA) {
                        // Without the block the counts start at 0 in the model area; the nodata
                        // cell is left out because it does not hold 0.
                        EXPECT_EQ(d.Grid(id)[r][c], 0) << id << " " << r << " " << c;
                    }
                }
        m->ReleaseModule();
    }
}
