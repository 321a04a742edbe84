// The soil model's block of the storage content file: a block read and written again
// is the same text (also for 200 sub-basins and behind a routing block), and every
// kind of bad file stops the run with its code and a message that names what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "soil_domain_fixture.h"
#include "unsatzone/storage_content.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}
std::string Join(const std::vector<std::string>& lines, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}
// Replaces the blank-separated token k of a line (k = -1: drops the first token).
void SetToken(std::string& line, int k, const std::string& value) {
    size_t b = 0;
    for (int i = 0;; ++i) {
        b = line.find_first_not_of(" \t", b);
        const size_t e = line.find_first_of(" \t", b);
        if (i == std::max(k, 0)) {
            line.replace(b, e == std::string::npos ? std::string::npos : e - b + (k < 0 ? 1 : 0),
                         k < 0 ? "" : value);
            return;
        }
        b = e;
    }
}
std::string Shown(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// A soil run of a few steps (S = 2, flow times of one to three steps, ponding), so that
// zones and storages hold water; its block is in "storage.txt_0".
std::unique_ptr<unsattest::domainrun> RunWithBlock() {
    unsattest::domainsetup d;
    d.rows = 6;
    d.cols = 9;
    d.substeps = 2;
    auto run = std::make_unique<unsattest::domainrun>(d);
    EXPECT_EQ(run->build(), 0) << run->s.console.str();
    unsatzonmodellklasse& m = *run->module;
    EXPECT_EQ(run->inDir([&] {
        run->runSteps(1, 5);
        m.WriteStorageContent(false);
    }),
              0);
    return run;
}

struct badfile {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;  // null: no file at all
    std::function<void(unsatzonmodellklasse&)> tweak;     // the run's own values
    int code;
    std::string label;            // of the message
    double control = 0, stored = 0;  // mismatch: the values the message shows
    bool mismatch = true;
};

}  // namespace

TEST(StorageContentFile, BadFilesStopTheRunNamingWhatIsWrong) {
    auto run = RunWithBlock();
    unsatzonmodellklasse& m = *run->module;
    const std::string file = run->s.tmp.file("storage.txt_0");
    const std::string good = testsupport::ReadFile(file);
    const std::vector<std::string> lines = Lines(good);
    ASSERT_EQ(lines[0], "[unsatzon_model]");
    ASSERT_EQ(lines[1], "3 (number of subasins)");
    ASSERT_EQ(lines[2], "1\t2\t3\t(code)");
    ASSERT_EQ(lines[3], "1440 720 360 (kelsqd in min)");
    const int m1 = static_cast<int>(m.maxzeit[1]);
    ASSERT_EQ(lines[11], "1 " + std::to_string(m1) + " (zone 1 and maxzeit)");
    const size_t qdLine = 12 + 2 * static_cast<size_t>(m1);
    ASSERT_EQ(lines[qdLine].substr(lines[qdLine].find(" (")), " (QDd[0][1])");

    auto set = [](size_t line, int token, const std::string& v) {
        return [=](std::vector<std::string>& l) { SetToken(l[line], token, v); };
    };
    const double density = m.subbasins.channelDensity[3];
    const std::vector<badfile> cases = {
        {"no file", nullptr, nullptr, 64, "error opening storage content file ", 0, 0, false},
        {"no block", [](std::vector<std::string>& l) { l = {"[routing_model]", "1 (routing subbasin)", ""}; },
         nullptr, 71, "error locking for the section [unsatzon_model] in ", 0, 0, false},
        {"sub-basin count", set(1, 0, "4"), nullptr, 71, "number of subbasins", 3, 4},
        {"code", set(2, 1, "5"), nullptr, 71, "subbasin code", 2, 5},
        {"kelsqd", set(3, 0, "1441"), nullptr, 71, "m", 1440, 1441},
        {"kelsqi", set(4, 2, "9999"), nullptr, 71, "kelsqi", 5760, 9999},
        {"drainage density", set(5, 2, "0.2"), nullptr, 71, "flussdichte", density, 0.2},
        {"kelsqlat", set(6, 1, "0.7"), nullptr, 71, "kelsqlat", 0.5, 0.7},
        {"max. baseflow", set(7, 0, "0.6"), nullptr, 71, "Q0", 0.5, 0.6},
        {"snowmelt fraction", set(8, 0, "0.5"), nullptr, 71, "SR_Anteil", 0, 0.5},
        {"tracer count", set(9, 0, "2"), nullptr, 71, "number of tracers", 0, 2},
        {"tracer number", set(10, 0, "1"), nullptr, 71, "actual tracers(0=runoff)", 0, 1},
        {"zone number", set(11, 0, "2"), nullptr, 71, "actual zone", 1, 2},
        {"largest zone", set(11, 1, std::to_string(m1 + 1)), nullptr, 71, "maxzeit of actual subbasin", double(m1),
         double(m1 + 1)},
        {"direct-runoff record", set(12, -1, ""), nullptr, 71, "number of fields for zonal statistics QD", 5, 4},
        {"interflow record", set(13, -1, ""), nullptr, 71, "number of fields for zonal statistics QI", 5, 4},
        {"non-finite record value", set(12, 1, "nan"), nullptr, 71, "number of fields for zonal statistics QD", 5, 1},
        // Parameters are compared within 1e-5 relative; a stored 0 matches only 0.
        {"kelsqd within 1e-5", set(3, 0, "120"), [](unsatzonmodellklasse& u) { u.subbasins.kelsqd[1] = 120.0005; }, 0,
         ""},
        {"kelsqd beyond 1e-5", set(3, 0, "120.01"), [](unsatzonmodellklasse& u) { u.subbasins.kelsqd[1] = 120.0005; },
         71, "m", 120.0005, 120.01},
        {"stored 0 against a small value", nullptr, [](unsatzonmodellklasse& u) { u.subbasins.snowRunoffFraction[2] = 1e-300; },
         71, "SR_Anteil", 1e-300, 0},
        {"a small value against 0", set(8, 1, "1e-300"), nullptr, 71, "SR_Anteil", 0, 1e-300},
        {"not a number", set(qdLine, 0, "x1"), nullptr, 71, "QDd[0][1] in ", 0, 0, false},
        {"infinite storage", set(qdLine + 1, 0, "inf"), nullptr, 71, "QIi[0][1] in ", 0, 0, false},
        {"parameter not a number", set(5, 0, "nan"), nullptr, 71, "flussdichte in ", 0, 0, false},
        {"number glued to its label", set(1, 0, "3(number"), nullptr, 71, "number of subbasins in ", 0, 0, false},
    };
    for (const badfile& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.edit || !c.tweak) {
            std::vector<std::string> edited = lines;
            if (c.edit) {
                c.edit(edited);
                testsupport::WriteFile(file, Join(edited, edited.size()));
            }
        } else {
            testsupport::WriteFile(file, good);
        }
        const subbasinparameters kept = m.subbasins;
        if (c.tweak) c.tweak(m);
        run->s.console.str("");
        const int code = run->inDir([&] { m.ReadStorageContent(); });
        m.subbasins = kept;
        EXPECT_EQ(code, c.code) << run->s.console.str();
        if (c.code == 0) continue;
        if (c.mismatch) {
            EXPECT_TRUE(run->s.logged("error in storage file content reading " + c.label +
                                      ":\nvalue in actual control is:   " + Shown(c.control) +
                                      "\nbut value in storage file is: " + Shown(c.stored) + "\nPluvo throws..."))
                << run->s.console.str();
        } else {
            EXPECT_TRUE(run->s.logged(c.label)) << run->s.console.str();
        }
        // Values that are wrong are placed by file and line.
        if (c.mismatch || c.label.rfind("error", 0) != 0) {
            EXPECT_TRUE(run->s.logged("storage.txt_0, line ")) << run->s.console.str();
        }
    }

    // Cut after any line before the block's closing empty line: 71 with the path. (The
    // block of the last step's grids that follows is read on its own.)
    const size_t blockEnd = static_cast<size_t>(
        std::find(lines.begin(), lines.end(), "[soil_handover]") - lines.begin());
    for (size_t keep = 0; keep + 1 < blockEnd; ++keep) {
        testsupport::WriteFile(file, Join(lines, keep));
        run->s.console.str("");
        EXPECT_EQ(run->inDir([&] { m.ReadStorageContent(); }), 71) << "lines kept: " << keep;
        EXPECT_TRUE(run->s.logged("storage.txt_0")) << run->s.console.str();
    }
    testsupport::WriteFile(file, Join(lines, lines.size() - 1));
    EXPECT_EQ(run->inDir([&] { m.ReadStorageContent(); }), 0) << run->s.console.str();
}

TEST(StorageContentFile, ABlockReadAndWrittenAgainIsTheSameText) {
    auto run = RunWithBlock();
    unsatzonmodellklasse& m = *run->module;
    const std::string good = testsupport::ReadFile(run->s.tmp.file("storage.txt_0"));
    // States with water in transit, with a routing block in front and another block behind.
    ASSERT_NE(good.find("(QDd[0][3])"), std::string::npos);
    testsupport::WriteFile(run->s.tmp.file("storage.txt_0"),
                           "[routing_model]\n3 (routing subbasin with tributaries 1 2)\n0.5 0.25 \n\n\n" + good +
                               "[SurfaceRoutingModel]\n3 (number of subasins)\n");
    double transit = 0;
    for (runoffzones* z : {&m.zonesQD, &m.zonesQI})
        for (auto& basin : z->basins)
            for (flowzone& f : basin) transit += f.sx, f = flowzone{};
    EXPECT_GT(transit, 0);
    for (int j = 1; j <= 3; ++j) m.exchange.QD.at(0, j) = m.exchange.QI.at(0, j) = 0;
    ASSERT_EQ(run->inDir([&] { m.ReadStorageContent(); }), 0) << run->s.console.str();
    m.config.storageFileName = "again.txt_0";
    ASSERT_EQ(run->inDir([&] { m.WriteStorageContent(false); }), 0);
    EXPECT_EQ(testsupport::ReadFile(run->s.tmp.file("again.txt_0")), good);
    // Appending puts the block behind what the file holds.
    ASSERT_EQ(run->inDir([&] { m.WriteStorageContent(true); }), 0);
    EXPECT_EQ(testsupport::ReadFile(run->s.tmp.file("again.txt_0")), good + good);
}

TEST(StorageContentFile, TwoHundredSubbasinsAndTracersRoundTripExactly) {
    const int Z = 200, T = 2;
    std::vector<int> codes(Z + 1);
    std::vector<double> maxzeit(Z + 1), params[storagecontent::kParameterRows];
    for (auto& p : params) p.assign(Z + 1, 0);
    std::vector<runoffzones> zones(2 * (T + 1));
    std::vector<std::vector<double>> storages(2 * (T + 1), std::vector<double>(Z + 1));
    unsigned long seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (auto& z : zones) z.basins.resize(Z + 1);
    for (int j = 1; j <= Z; ++j) {
        codes[j] = 3 * j + 7;
        maxzeit[j] = 1 + j % 5;
        for (int i = 0; i < storagecontent::kParameterRows; ++i) params[i][j] = next() * std::pow(10, i - 2);
        if (j == 7) params[3][j] = std::numeric_limits<double>::infinity();  // kelsqlat of an input 0
        if (j == 8) params[5][j] = 0;
        for (auto& z : zones) {
            z.basins[j].resize(static_cast<size_t>(maxzeit[j]) + 1);
            for (flowzone& f : z.basins[j]) f = {next() * 40, next() * 1e-3, next(), next(), 1 / 3.0 + next()};
        }
        for (auto& s : storages) s[j] = next() / 7;
    }
    auto layout = [&](std::vector<runoffzones>& zs, std::vector<std::vector<double>>& st, int tracers) {
        storagecontent::blocklayout b;
        b.subbasins = Z;
        b.codes = codes.data();
        for (int i = 0; i < storagecontent::kParameterRows; ++i) b.parameters[i] = params[i].data();
        b.maxzeit = maxzeit.data();
        for (int t = 0; t <= tracers; ++t)
            b.runoff.push_back({&zs[2 * t], &zs[2 * t + 1], st[2 * t].data(), st[2 * t + 1].data()});
        return b;
    };
    const std::string block = storagecontent::FormatBlock(layout(zones, storages, T));
    const std::vector<std::string> lines = Lines(block);
    EXPECT_GT(lines[3].size(), 1200u);

    std::vector<runoffzones> readZones = zones;
    for (auto& z : readZones)
        for (auto& basin : z.basins)
            for (flowzone& f : basin) f = flowzone{};
    std::vector<std::vector<double>> readStorages(2 * (T + 1), std::vector<double>(Z + 1));
    const std::string file = "[routing_model]\n11 (routing subbasin with tributaries 3)\n1 2 3 \n\n" + block + "[snow_model]\n";
    const auto r = storagecontent::ParseBlock(file, layout(readZones, readStorages, T));
    ASSERT_EQ(r.what, storagecontent::readresult::OK) << r.label << " line " << r.line;
    EXPECT_EQ(storagecontent::FormatBlock(layout(readZones, readStorages, T)), block);

    // A block of three tracers does not fit a run with two.
    const auto fewer = storagecontent::ParseBlock(file, layout(readZones, readStorages, T - 1));
    EXPECT_EQ(fewer.what, storagecontent::readresult::MISMATCH);
    EXPECT_EQ(fewer.label, "number of tracers");
    EXPECT_EQ(fewer.control, T - 1);
    EXPECT_EQ(fewer.stored, T);
    EXPECT_EQ(fewer.line, 4 + 10);  // four routing lines, then the block's tenth
}

// With glaciers, the block carries the glacier shares and the soil water the statistic
// of soil water freed by glacier resizing counted last, so that a restart right after a
// yearly update counts what the straight run counts. A share outside 0..1 stops the run;
// a block without them (an older version) is read with a WARNING.
TEST(StorageContentFile, GlacierSharesTheSoilCountedLastAreHandedOver) {
    unsattest::domainsetup d;
    d.rows = 4;
    d.cols = 6;
    d.glaciers = false;
    d.statcode = "2001";
    d.gridsBeforeBuild = {{"GlacierizedCells", 0.5}, {"GlacierMassBalance", 0}, {"GlacierizedCellsOld", 0.5}};
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_EQ(run.inDir([&] { run.runSteps(1, 2); }), 0) << run.s.console.str();
    const std::vector<double> share = m.immoShareBefore, water = m.immoWaterBefore;
    ASSERT_FALSE(share.empty());
    // The yearly update at the end of the last step: shares change after the count.
    m.glacierGrid[2][3] = 0.2;
    const std::string block = m.FormatHandoverBlock();
    const size_t at = block.find("glacier_share_counted (grid)\n");
    ASSERT_NE(at, std::string::npos) << block;
    ASSERT_NE(block.find("soil_water_counted (grid)\n"), std::string::npos);
    const auto read = [&](const std::string& text) {
        testsupport::WriteFile(run.s.tmp.file("storage.txt_0"), text);
        m.immoShareBefore.clear();
        m.immoWaterBefore.clear();
        run.s.console.str("");
        return run.inDir([&] { m.ReadHandoverBlock(); });
    };
    ASSERT_EQ(read(block), 0) << run.s.console.str();
    const size_t W = static_cast<size_t>(m.ncols) + 1;
    int cells = 0;
    for (int r = m.firstRow; r <= m.lastRow; ++r)
        for (int c = 1; c <= m.ncols; ++c) {
            if (!m.InRegion(r, c)) continue;
            const size_t i = static_cast<size_t>(r - m.firstRow) * W + static_cast<size_t>(c);
            EXPECT_EQ(m.immoShareBefore.at(i), share[i]) << r << " " << c;
            EXPECT_EQ(m.immoWaterBefore.at(i), water[i]) << r << " " << c;
            ++cells;
        }
    EXPECT_GT(cells, 0);
    // Row 2 of a grid with every value the run takes over set to value.
    const auto withRow2 = [&](const std::string& grid, const std::string& value) {
        std::string text = block;
        const size_t from = text.find(grid + " (grid)\n");
        const size_t row2 = text.find('\n', text.find('\n', from) + 1) + 1,
                     end = text.find(" (" + grid + " row 2)", row2);
        std::istringstream words(text.substr(row2, end - row2));
        std::string spoilt;
        for (std::string w; words >> w;) spoilt += (w == "-9999" ? w : value) + " ";
        text.replace(row2, end - row2, spoilt.substr(0, spoilt.size() - 1));
        return text;
    };
    // Soil water a rounding below 0, as a run may write it, is taken over.
    EXPECT_EQ(read(withRow2("soil_water_counted", "-1e-17")), 0) << run.s.console.str();
    EXPECT_EQ(read(withRow2("soil_water_counted", "-0.5")), 71);
    EXPECT_TRUE(run.s.logged("is -0.5; it must be 0 or more")) << run.s.console.str();
    // Row 2's shares all 1.5: error 71 naming the cell.
    EXPECT_EQ(read(withRow2("glacier_share_counted", "1.5")), 71);
    EXPECT_TRUE(run.s.logged("glacier_share_counted at row 2, column 1 is 1.5; it must be within 0..1") ||
                run.s.logged("glacier_share_counted at row 2, column 2 is 1.5; it must be within 0..1"))
        << run.s.console.str();
    // An older block: the grids as before, the count of the first step starts from nought.
    std::string older = block.substr(0, at);
    int grids = 0;
    for (size_t p = older.find(" (grid)\n"); p != std::string::npos; p = older.find(" (grid)\n", p + 1)) ++grids;
    older.replace(older.find(" (rows and columns") - 1, 1, std::to_string(grids));
    EXPECT_EQ(read(older + "\n"), 0) << run.s.console.str();
    EXPECT_TRUE(run.s.logged("holds no glacier_share_counted and soil_water_counted")) << run.s.console.str();
    EXPECT_TRUE(m.immoShareBefore.empty());
}
