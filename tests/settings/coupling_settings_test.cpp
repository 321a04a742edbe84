/*
 * Checks how a settings object reads its external coupling section, binds the names in it to grids
 * and statistics, and exchanges files with a partner model. A run goes through a fixed order: the
 * fixture writes the input files and initialises the object, the test publishes statistics into
 * the shared table, the names are resolved, and then partner grids are read or results written.
 * Failures inside the settings code arrive as thrown integers, which the fixture turns into return
 * values so that a test can compare codes. File names are relative, so the tests depend on the
 * fixture's temporary directory being the working directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "framework/statisticdescriptor.h"
#include "settings/defaultini.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Six header lines, each a word and a number. AsciiValues skips exactly six such pairs, and the 4
// columns and 3 rows match the cells that ConstantGrid writes, so the three have to change
// together.
const char* const kHead = "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";

// The zone grid has data in these cells (row, column).
const int kValid[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}};

// A grid file with value v on every cell of the zone grid and nodata elsewhere.
std::string ConstantGrid(double v) {
    // The stream prints 5 as "5" and 7.5 as "7.5", without padding zeros. Tests that search the
    // text for a row such as "\n7.5\t7.5\t7.5\t7.5\n" rely on this form.
    std::ostringstream s;
    // Rows 1 and 3 each hold one nodata cell, so row 2 is the only one with four equal values. A
    // search for four values between line breaks therefore finds row 2.
    s << kHead << v << "\t" << v << "\t" << v << "\t-9999\n"
      << v << "\t" << v << "\t" << v << "\t" << v << "\n-9999\t" << v << "\t" << v << "\t" << v << "\n";
    return s.str();
}

// Cell values of an ASCII grid, rows from north, 1-based.
std::vector<std::vector<double>> AsciiValues(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string word;
    double v;
    for (int i = 0; i < 6; ++i) in >> word >> v;
    // One extra row and column keep index 0 unused, so that g[r][c] takes the same 1-based indices
    // as the model's grids and kValid.
    std::vector<std::vector<double>> g(4, std::vector<double>(5, 0));
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) in >> g[r][c];
    return g;
}

// Words after the expected values of a line act as comments. The tests derive their variants by
// replacing pieces of this text, so a change of wording or spacing here has to be repeated in
// their search strings. The statistics are listed with beta before alpha, the reverse of the order
// in which Descriptors publishes them, so that binding by position would be noticed.
const std::string kSection =
    "[ExternalCoupling]\n"
    "1             coupling mode\n"
    "partner.sem   semaphore of the partner\n"
    "250           wait interval\n"
    "D  one exchange per day\n"
    "60            partner's time step\n"
    "2             grids to read\n"
    "in_gw.asc gw 2 0\n"
    "in_et.asc et 0 1   the last entry may carry a comment\n"
    "3             grids to write\n"
    "out/cur.asc gw Current\n"
    "out/sum.asc et SumTotal_DM\n"
    "out/mean.asc et Mean\n"
    "2             statistics\n"
    "stat_b.txt beta_values Sum\n"
    "stat_a.txt alpha Mean\n"
    "model.sem     informing semaphore\n"
    "Command=Continue;\n";

// Settings object of a run over the small domain, initialised in a fresh directory
// that stays the working directory while the fixture lives.
struct CouplingRun {
    // Declaration order matters: the message stream takes a path from tmp and the address of
    // console, so both come first. The previous working directory is stored before the constructor
    // body changes it.
    TempDir tmp;
    std::filesystem::path old = std::filesystem::current_path();
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    statisticdescriptortable stats;
    std::unique_ptr<defaultini> ini;

    CouplingRun() { std::filesystem::current_path(tmp.path()); }
    ~CouplingRun() {
        // The module is released while the table, the statistics and the message stream still
        // exist. The pointer is empty when run was not called or the constructor of the settings
        // object threw.
        if (ini) ini->ReleaseModule();
        std::filesystem::current_path(old);
    }

    // Returns 0 after a complete initialisation, the error the constructor reported, or the
    // integer thrown on the way. The section goes into the control file as extra text; the grids
    // argument replaces the standard grid list, with its count on the first line.
    int run(const std::string& section, const std::string& grids = "2\ngw.asc gw 0\net.asc et 0\n") {
        testsupport::WriteSmallGrids(tmp);
        WriteFile("gw.asc", ConstantGrid(5));
        WriteFile("et.asc", ConstantGrid(1));
        WriteFile("al.asc", ConstantGrid(0.2));
        WriteFile("c.ctl", BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                             {"[standard_grids]", grids}},
                                            section));
        try {
            int err = 0;
            // The pointer is assigned before err is looked at, so an object whose constructor
            // reported an error without throwing is still released by the destructor.
            ini = std::make_unique<defaultini>(&err, &ms, "c.ctl", stats.data(), stats.usable(), 2, &table);
            if (err) return err;
            bool done = false;
            while (!done) ini->InitStep(&done);
        } catch (int c) {
            return c;
        }
        return 0;
    }
    // The returned matrix refers to the cells in the table: a test that assigns to its cells
    // changes what the model accumulates and writes next.
    gridmatrix grid(const char* id) { return table.entries[ini->GetGridIndex(id, false)].grid; }
    // Turns a thrown integer into a return value, with 0 for a normal return. Exceptions of other
    // types pass through and fail the test.
    int call(const std::function<void()>& f) {
        try {
            f();
        } catch (int c) {
            return c;
        }
        return 0;
    }
};

// Two published statistics of three zones (codes 2, 5, 7) and a total column.
struct Descriptors {
    // Slot 0 is unused, slots 1 to 3 belong to the zones and slot 4 is the total column. The 99
    // there is deliberately unlike any weighted mean of the zones, so an average taken from that
    // slot would show up in the written file.
    double curA[5] = {0, 1.5, 2, 4, 99}, accA[5] = {}, curB[5] = {0, 10, 20, 30, 99}, accB[5] = {};
    // Weights of the zones in the average line of a statistics file; they add up to 1. Zone
    // results of 20, 40 and 60 give 20 * 0.3 + 40 * 0.5 + 60 * 0.2 = 38.
    double shares[5] = {0, 0.3, 0.5, 0.2, 1};
    int64_t codes[5] = {0, 2, 5, 7, 0};
    // The part before "_submodel" has 15 + 160 = 175 characters, so a cut at 150 falls inside the
    // run of x and drops the suffix.
    std::string titleA = "alpha statistic" + std::string(160, 'x') + "_submodel:one";
    std::string titleB = "beta values of the zones_submodel:two";

    void publish(statisticdescriptortable& t) {
        // The table receives pointers to the arrays of this object, not copies. A test can
        // therefore change curA after publishing and the next accumulation sees the new values,
        // while accA and accB show what the settings object has left in the accumulators.
        t[0] = statisticdescriptor{0, 0, 0, 0, 4, curA, accA, shares, titleA.c_str(), codes};
        t[1] = statisticdescriptor{0, 0, 0, 0, 4, curB, accB, shares, titleB.c_str(), codes};
    }
};

}  // namespace

TEST(CouplingSettings, ReadsTheSection) {
    CouplingRun s;
    ASSERT_EQ(s.run(kSection), 0) << s.console.str();
    const couplingsettings& c = s.ini->Coupling();
    EXPECT_TRUE(s.ini->IsCouplingActive());
    EXPECT_EQ(s.ini->GetSemaphoreFileName(), "partner.sem");
    EXPECT_EQ(s.ini->GetSemaphoreWaitInterval(), 250);
    EXPECT_EQ(s.ini->GetCouplingInterval(), 'D');
    EXPECT_EQ(s.ini->GetExternalTimeStep(), 60);
    ASSERT_EQ(c.reads.size(), 2u);
    EXPECT_EQ(c.reads[1].fileName, "in_et.asc");
    EXPECT_EQ(c.reads[1].internalName, "et");
    EXPECT_EQ(c.reads[1].fillCode, 0);
    // From "in_et.asc et 0 1": the first number is the fill code, the second the rename code. The
    // words after them are ignored.
    EXPECT_EQ(c.reads[1].renameCode, 1);
    ASSERT_EQ(c.writes.size(), 3u);
    EXPECT_EQ(c.writes[1].writeCode, "SumTotal_DM");
    EXPECT_EQ(c.writes[0].accumulation, nullptr);  // current values need no accumulation grid
    ASSERT_NE(c.writes[1].accumulation, nullptr);
    // A total starts at 0 on cells of the zone grid and has nodata outside it; row 1, column 4 is
    // such an outside cell.
    EXPECT_EQ(c.writes[1].accumulation[1][1], 0.0);
    EXPECT_EQ(c.writes[1].accumulation[1][4], NODATA);
    ASSERT_EQ(c.stats.size(), 2u);
    EXPECT_EQ(c.stats[0].statisticName, "beta_values");
    EXPECT_EQ(s.ini->GetInformSemaphoreName(), "model.sem");
    EXPECT_EQ(s.ini->GetInformSemaphoreContent(), "Command=Continue;");
    // Neither read entry uses the name GWTableExtern, which is what switches this on in the next
    // test.
    EXPECT_FALSE(s.ini->HasExternalGWTable());
    EXPECT_NE(s.console.str().find("GetCouplingParameters...\n...ok"), std::string::npos);
}

TEST(CouplingSettings, ModesAndErrors) {
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string s = kSection;
        // Replaces the first occurrence only. A text that does not occur makes find return npos,
        // and replace then throws std::out_of_range, so a stale search string cannot pass
        // unnoticed.
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string section;
        int error;
        bool active;
        std::string message;
    };
    const std::string head = "-----------------error------------\n";  // the console drops the level
    // A missing section, mode 0 and mode 2 are all accepted and leave the coupling off. The
    // interval letter has to be the first character of its line, which is why an inserted blank or
    // empty line gives 10. Raising the write count to 4 makes the line "2 statistics" count as a
    // grid entry, and it has too few words for one.
    const std::vector<Case> cases = {
        {"", 0, false, ""},
        {"[ExternalCoupling]\n0\n", 0, false, ""},
        {replaced("1             coupling mode", "2"), 0, false, ""},
        {replaced("in_gw.asc gw", "in_gw.asc GWTableExtern"), 0, true, ""},
        {replaced("D  one", "X  one"), 10, false,
         head + "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults\npossible reason: "
                "parameter missing or a linefeed \nbefore the end of the parameter block"},
        {replaced("D  one", "\nD  one"), 10, false, "error reading Coupling Mode (I, H, D, M or Y)"},
        {replaced("D  one", " D  one"), 10, false, "error reading Coupling Mode (I, H, D, M or Y)"},
        {replaced("in_gw.asc gw 2 0", "in_gw.asc gw two 0"), 10, false,
         "error reading external (read) grid name/entity/fill code/rename code defaults"},
        {replaced("3             grids to write", "4"), 10, false,
         "error reading external (write) grid name/entity/Writecode"},
        {replaced("stat_a.txt alpha Mean\nmodel.sem     informing semaphore\nCommand=Continue;\n", "stat_a.txt alpha"),
         10, false, "error reading external (write) Statfile name/entity/writecode"},
        {replaced("250", "soon"), 17, false, "wait interval for scanning for external grids"},
        {replaced("Command=Continue;\n", ""), 17, false, "semaphore Content for informing the external model"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        CouplingRun s;
        EXPECT_EQ(s.run(cases[i].section), cases[i].error)
            << "case " << i << "\n" << s.console.str();
        if (cases[i].error == 0) {
            EXPECT_EQ(s.ini->IsCouplingActive(), cases[i].active) << "case " << i;
            // Tied to the position of the GWTableExtern case in the list; a case inserted before
            // it shifts this check to the wrong entry.
            if (i == 3) {
                EXPECT_TRUE(s.ini->HasExternalGWTable());
            }
        } else {
            EXPECT_NE(s.console.str().find(cases[i].message), std::string::npos) << "case " << i << "\n"
                                                                                 << s.console.str();
        }
    }
}

TEST(CouplingSettings, WriteCodes) {
    struct Case {
        std::string code;
        couplingwritemode mode;
        bool day, month, year;
    };
    using M = couplingwritemode;
    // The letters after "SumTotal_" choose the extra files for day, month and year independently
    // of each other. Codes are compared as whole words: "Summe" begins like "Sum" but falls back
    // to Current, and an unknown code is no error.
    for (const Case& c : std::vector<Case>{{"Sum", M::Sum, false, false, false},
                                           {"Mean", M::Mean, false, false, false},
                                           {"SumTotal", M::SumTotal, false, false, false},
                                           {"SumTotal_D", M::SumTotal, true, false, false},
                                           {"SumTotal_M", M::SumTotal, false, true, false},
                                           {"SumTotal_Y", M::SumTotal, false, false, true},
                                           {"SumTotal_DM", M::SumTotal, true, true, false},
                                           {"SumTotal_MY", M::SumTotal, false, true, true},
                                           {"SumTotal_DMY", M::SumTotal, true, true, true},
                                           {"Summe", M::Current, false, false, false},
                                           {"Current", M::Current, false, false, false}}) {
        couplingwritecode w = ClassifyCouplingWriteCode(c.code);
        EXPECT_EQ(w.mode, c.mode) << c.code;
        EXPECT_EQ(w.dayFiles, c.day) << c.code;
        EXPECT_EQ(w.monthFiles, c.month) << c.code;
        EXPECT_EQ(w.yearFiles, c.year) << c.code;
    }
}

TEST(CouplingSettings, BindingNamesToGridsAndStatistics) {
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string s = kSection;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string section;
        int error;
        std::string message;
    };
    // The codes tell which kind of name failed: 1003 for a grid to read, 1004 for a grid to write,
    // 1005 for a statistic. The last two cases share one input and check different parts of its
    // message, since both titles have to be listed.
    for (const Case& c : std::vector<Case>{
             {kSection, 0, ""},
             {replaced("in_gw.asc gw", "in_gw.asc GW"), 1003,
              "error looking for internal grid to read from in_gw.asc, with internal name \"GW\"\npossible reason: "
              "internal name of the grid is wrong (case sensitive!)"},
             {replaced("out/cur.asc gw", "out/cur.asc runoff"), 1004,
              "error looking for internal grid to write to out/cur.asc with internal name \"runoff\""},
             // a name is matched in the title with blanks as underscores, case-sensitively
             {replaced("beta_values", "values_of_the"), 0, ""},
             // the message lists the titles that work, as the grid messages list the grids
             {replaced("beta_values", "Beta_values"), 1005,
              "error looking for zonal statistic with internal name \"Beta_values\"\npossible reason: name of the "
              "statistic entity is wrong (case sensitive!)\nthe statistics of this run (a name is a part of a title, "
              "blanks written as '_', not the statistic's file name or label) (2):\n  alpha_statistic"},
             {replaced("beta_values", "Beta_values"), 1005, "\n  beta_values_of_the_zones_submodel:two"}}) {
        CouplingRun s;
        // Initialisation succeeds even with a wrong name, because names are looked up only in
        // ResolveExternalNames, once the grids and statistics exist.
        ASSERT_EQ(s.run(c.section), 0) << s.console.str();
        Descriptors d;
        d.publish(s.stats);
        EXPECT_EQ(s.call([&] { s.ini->ResolveExternalNames(s.stats.data(), s.stats.usable()); }), c.error)
            << c.message;
        if (c.error) {
            EXPECT_NE(s.console.str().find(c.message), std::string::npos) << s.console.str();
        } else {
            // requested in the reverse order of the table; blanks of a title match '_'
            EXPECT_EQ(s.ini->Coupling().stats[0].descriptor, &s.stats[1]);
            EXPECT_EQ(s.ini->Coupling().stats[1].descriptor, &s.stats[0]);
        }
    }
    // The search stops at the first free entry of the table.
    CouplingRun s;
    ASSERT_EQ(s.run(kSection), 0);
    Descriptors d;
    d.publish(s.stats);
    s.stats[2] = s.stats[0];
    // Entry 1 still holds the beta statistic, the first one requested, and entry 2 now holds
    // alpha. Error 1005 thus shows that the search ended at the empty entry 0 instead of skipping
    // it.
    s.stats[0] = statisticdescriptor{};
    EXPECT_EQ(s.call([&] { s.ini->ResolveExternalNames(s.stats.data(), s.stats.usable()); }), 1005);
}

TEST(CouplingExchange, ReadsThePartnersGrids) {
    CouplingRun s;
    ASSERT_EQ(s.run(kSection), 0) << s.console.str();
    Descriptors d;
    d.publish(s.stats);
    ASSERT_EQ(s.call([&] { s.ini->ResolveExternalNames(s.stats.data(), s.stats.usable()); }), 0);

    // gw with one hole (filled with 0, fill code 2), et archived under a dated name
    std::string gw = ConstantGrid(7.5);
    // The 17 characters are row 2 with both line breaks, so the hole lands at row 2, column 2,
    // which is a cell of the zone grid.
    gw.replace(gw.find("\n7.5\t7.5\t7.5\t7.5\n"), 17, "\n7.5\t-9999\t7.5\t7.5\n");
    WriteFile("in_gw.asc", gw);
    WriteFile("in_et.asc", ConstantGrid(0.25));
    WriteFile("partner.sem", "Command=Continue;");
    // The inner check covers the return value and the outer one a thrown code; both have to be 0.
    ASSERT_EQ(s.call([&] { EXPECT_EQ(s.ini->ReadExternalGrids(2001, 3, 4, 6), 0); }), 0) << s.console.str();
    EXPECT_EQ(s.grid("gw")[1][1], 7.5);
    EXPECT_EQ(s.grid("gw")[2][2], 0.0);
    EXPECT_EQ(s.grid("et")[3][4], 0.25);
    // A successful exchange uses up its input. With rename code 0 in_gw.asc is gone, with rename
    // code 1 in_et.asc lives on under an archive name, and the semaphore is deleted.
    EXPECT_FALSE(std::filesystem::exists("in_gw.asc"));
    EXPECT_FALSE(std::filesystem::exists("in_et.asc"));
    EXPECT_FALSE(std::filesystem::exists("partner.sem"));
    int archives = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("in_et.asc_2001_03_04_06_", 0) == 0) {
            ++archives;
            // The prefix "in_et.asc_2001_03_04_06_" is 24 characters long, so the check starts
            // right behind it and accepts nothing but digits there.
            EXPECT_EQ(name.find_first_not_of("0123456789", 24), std::string::npos) << name;
        }
    }
    EXPECT_EQ(archives, 1);

    // A value that is not a number is refused and leaves the model's grid as it was.
    std::string bad = ConstantGrid(3);
    bad.replace(bad.find("\n3\t3\t3\t3\n"), 9, "\n3\t3\tnan\t3\n");
    WriteFile("in_gw.asc", bad);
    WriteFile("in_et.asc", ConstantGrid(3));
    // An empty semaphore file will do here: the expected failure comes from the nan in the grid.
    WriteFile("partner.sem", "");
    EXPECT_EQ(s.call([&] { s.ini->ReadExternalGrids(2001, 3, 4, 7); }), 1001);
    EXPECT_NE(s.console.str().find("error reading external grid in_gw.asc: the value in row 2, column 3 is not a "
                                   "finite number"),
              std::string::npos);
    // Cell (1, 1) stands before the bad cell in the file and holds a valid 3. That 7.5 survives
    // shows that values do not reach the model's grid while the file is still being checked.
    EXPECT_EQ(s.grid("gw")[1][1], 7.5);

    // The partner's semaphore file must be there to be deleted.
    WriteFile("in_gw.asc", ConstantGrid(3));
    // Removing a file that is already gone is no error, so this line works whether or not the
    // failed exchange left the semaphore behind.
    std::filesystem::remove("partner.sem");
    EXPECT_EQ(s.call([&] { s.ini->ReadExternalGrids(2001, 3, 4, 8); }), 1001);
    EXPECT_NE(s.console.str().find("error deleting semaphore file partner.sem"), std::string::npos);
}

// A partner's grid has the range of its quantity, as a grid file of the control file
// has: an albedo of 1.5 is refused naming the file, row and column, and the model's
// grid keeps its values.
TEST(CouplingExchange, PartnersCellsHaveTheRangeOfTheirQuantity) {
    CouplingRun s;
    std::string section = kSection;
    // The 16 characters cover the whole entry "in_et.asc et 0 1". The entries for writing still
    // name et, so the grid list of this run keeps et and adds albedo as a third grid.
    section.replace(section.find("in_et.asc et 0 1"), 16, "in_al.asc albedo 0 1");
    ASSERT_EQ(s.run(section, "3\ngw.asc gw 0\net.asc et 0\nal.asc albedo 0\n"), 0) << s.console.str();
    Descriptors d;
    d.publish(s.stats);
    ASSERT_EQ(s.call([&] { s.ini->ResolveExternalNames(s.stats.data(), s.stats.usable()); }), 0);
    // The order matters: the first pass moves the model's albedo from the initial 0.2 to 0.3, and
    // the second pass then checks that a refused file leaves that 0.3 in place.
    for (const double value : {0.3, 1.5}) {
        SCOPED_TRACE(value);
        std::string albedo = ConstantGrid(0.3);
        if (value != 0.3) albedo.replace(albedo.find("\n0.3\t0.3\t0.3\t0.3\n"), 17, "\n0.3\t0.3\t1.5\t0.3\n");
        // The partner's files are written anew in each pass, because a successful exchange removes
        // them.
        WriteFile("in_gw.asc", ConstantGrid(7.5));
        WriteFile("in_al.asc", albedo);
        WriteFile("partner.sem", "Command=Continue;");
        const int code = s.call([&] { s.ini->ReadExternalGrids(2001, 3, 4, value == 0.3 ? 6 : 7); });
        if (value == 0.3) {
            EXPECT_EQ(code, 0) << s.console.str();
            EXPECT_EQ(s.grid("albedo")[2][3], 0.3);
            continue;
        }
        EXPECT_EQ(code, 1001);
        EXPECT_NE(s.console.str().find("in_al.asc: external grid albedo, row 2, column 3: albedo = 1.5 is outside its "
                                       "allowed range [0, 1]"),
                  std::string::npos)
            << s.console.str();
        EXPECT_EQ(s.grid("albedo")[2][3], 0.3);
    }
}

TEST(CouplingExchange, WritesSumsMeansTotalsAndStatistics) {
    CouplingRun s;
    ASSERT_EQ(s.run(kSection), 0) << s.console.str();
    Descriptors d;
    d.publish(s.stats);
    ASSERT_EQ(s.call([&] { s.ini->ResolveExternalNames(s.stats.data(), s.stats.usable()); }), 0);
    // The three output grids go to out/, which has to exist before the first write.
    std::filesystem::create_directory("out");
    gridmatrix et = s.grid("et");

    // step 1 (et 1) is accumulated, step 2 (et 2) writes: the next step is 5 March 2001
    ASSERT_EQ(s.call([&] { s.ini->AccumulateExternalOutput(); }), 0);
    for (auto& rc : kValid) et[rc[0]][rc[1]] = 2;
    // Only statistic A changes between the steps; B contributes 10, 20 and 30 a second time.
    d.curA[1] = 0.5, d.curA[2] = 1, d.curA[3] = 2;
    // Writing also adds the current step, so no separate accumulation call comes before it. The
    // numbers are hour, day, month and year. The third flag marks the end of a month: it is false
    // here and true in the later call, which does produce a month file.
    ASSERT_EQ(s.call([&] { s.ini->WriteExternalOutput(0, 5, 3, 2001, true, true, false, false); }), 0)
        << s.console.str();
    auto cur = AsciiValues("out/cur.asc"), sum = AsciiValues("out/sum.asc"), mean = AsciiValues("out/mean.asc");
    for (auto& rc : kValid) {
        EXPECT_EQ(cur[rc[0]][rc[1]], 5);
        // The total is 1 + 2 = 3, and the mean divides that by the two steps seen so far, giving
        // 1.5. The Current grid ignores the accumulation and shows gw as it stands.
        EXPECT_EQ(sum[rc[0]][rc[1]], 3);
        EXPECT_EQ(mean[rc[0]][rc[1]], 1.5);
    }
    EXPECT_EQ(sum[1][4], NODATA);
    EXPECT_EQ(mean[3][1], NODATA);
    // The day file is the running total under a dated name; the prefix goes in front of the file
    // name, not in front of the directory.
    EXPECT_EQ(ReadFile("out/SumTotal_EndOf_Day_2001_03_05_sum.asc"), ReadFile("out/sum.asc"));
    EXPECT_FALSE(std::filesystem::exists("out/SumTotal_EndOf_Month_2001_03_sum.asc"));

    // statistic B, code Sum: (10 + 10, 20 + 20, 30 + 30), weighted 0.3, 0.5, 0.2
    EXPECT_EQ(ReadFile("stat_b.txt"),
              "date: 2001-03-05\nhour: 00h\nbeta values of the zones_submodel:two; 3 zones\n2\t20\n5\t40\n7\t60\n"
              "average\t38\n");
    // statistic A, code Mean, title cut at 150 characters: ((1.5 + 0.5) / 2, (2 + 1) / 2, (4 + 2) / 2)
    EXPECT_EQ(ReadFile("stat_a.txt"), "date: 2001-03-05\nhour: 00h\n" + d.titleA.substr(0, 150) +
                                          "...; 3 zones\n2\t1\n5\t1.5\n7\t3\naverage\t1.65\n");
    // Writing a Sum or Mean statistic clears its accumulator, so the next interval starts from 0.
    EXPECT_EQ(d.accA[1], 0);
    EXPECT_EQ(d.accB[3], 0);

    // step 3: the total goes on, the mean restarts; a nodata cell adds nothing
    for (auto& rc : kValid) et[rc[0]][rc[1]] = 4;
    et[2][2] = NODATA;
    ASSERT_EQ(s.call([&] { s.ini->WriteExternalOutput(0, 1, 4, 2001, true, true, true, false); }), 0);
    sum = AsciiValues("out/sum.asc");
    mean = AsciiValues("out/mean.asc");
    // The total continues with 3 + 4 = 7, while the mean covers this one step and gives 4 / 1 = 4.
    // At the nodata cell the total stays at 3 instead of taking in -9999.
    EXPECT_EQ(sum[1][1], 7);
    EXPECT_EQ(sum[2][2], 3);
    EXPECT_EQ(mean[1][1], 4);
    EXPECT_EQ(AsciiValues("out/SumTotal_EndOf_Month_2001_04_sum.asc")[1][1], 7);
    EXPECT_EQ(AsciiValues("out/SumTotal_EndOf_Day_2001_04_01_sum.asc")[3][4], 7);
    // The code SumTotal_DM asks for day and month files, and the year flag is false as well.
    EXPECT_FALSE(std::filesystem::exists("out/SumTotal_EndOf_Year_2001_sum.asc"));
    // The first 27 characters are the date and hour lines. Finding the new date at the start shows
    // that the file is replaced at each write and not appended to.
    EXPECT_EQ(ReadFile("stat_b.txt").substr(0, 27), "date: 2001-04-01\nhour: 00h\n");
}

TEST(CouplingExchange, StatisticsFileThatCannotBeWrittenIsAnError) {
    CouplingRun s;
    std::string section = kSection;
    // The first statistic now points into a directory that is never created, while out/ does
    // exist, so the grids can be written and the error is that of the statistics file.
    section.replace(section.find("stat_b.txt"), 10, "nodir/stat_b.txt");
    ASSERT_EQ(s.run(section), 0) << s.console.str();
    Descriptors d;
    d.publish(s.stats);
    ASSERT_EQ(s.call([&] { s.ini->ResolveExternalNames(s.stats.data(), s.stats.usable()); }), 0);
    std::filesystem::create_directory("out");
    EXPECT_EQ(s.call([&] { s.ini->WriteExternalOutput(0, 5, 3, 2001, true, true, false, false); }), 1007);
    EXPECT_NE(s.console.str().find("error writing the coupling statistics file nodir/stat_b.txt"),
              std::string::npos);
}
