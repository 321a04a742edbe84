// Dated series reader: random tables read in blocks of 1, 2 and many records
// against an independent Python parser, and the edge cases of the format.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "routing/time_series_table.h"
#include "test_support.h"

namespace {

using testsupport::TempDir;

// Every record of the reader, one per line, and "END <1 when a record was unreadable>".
std::string Dump(timeseriesbuffer& r) {
    std::string out;
    char buf[64];
    r.SetCursor(-1);
    for (r.Next(); r.State() != timeseriesbuffer::PAST_END; r.Next()) {
        int y, m, d, h;
        r.GetDate(&y, &m, &d, &h);
        out += std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(d) + " " + std::to_string(h);
        for (int c = 0; c < r.Columns(); ++c) {
            std::snprintf(buf, sizeof buf, " %.17g", r.GetValue(c));
            out += buf;
        }
        out += "\n";
    }
    out += r.ErrorLine() > 0 ? "END 1\n" : "END 0\n";
    return out;
}

std::string RandomTable(std::mt19937& rng, int& records, int& k) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string t;
    const int headers = pick(4);
    for (int i = 0; i < headers; ++i) t += i % 2 ? "-- gauge " + std::to_string(i) + "\n" : "YY MM DD HH Q\n";
    k = 1 + pick(5);
    records = 1 + pick(400);
    char buf[64];
    for (int r = 0; r < records; ++r) {
        t += std::to_string(1990 + r / 8760) + " " + std::to_string(1 + pick(12)) + "\t" + std::to_string(1 + pick(28)) +
             " " + std::to_string(pick(24));
        for (int c = 0; c < k; ++c) {
            const double v = (static_cast<double>(rng()) / rng.max() - 0.2) * std::pow(10.0, pick(8) - 3);
            switch (pick(12)) {
                case 0: std::snprintf(buf, sizeof buf, " nan"); break;
                case 1: std::snprintf(buf, sizeof buf, " -inf"); break;
                case 2: std::snprintf(buf, sizeof buf, "\t%e", v); break;
                case 3: std::snprintf(buf, sizeof buf, "   %.3f", v); break;
                default: std::snprintf(buf, sizeof buf, " %.17g", v);
            }
            t += buf;
            if (r > 0 && pick(40) == 0) t += "\n";  // a record may run over two lines
        }
        t += pick(10) == 0 ? "  \r\n" : "\n";
    }
    switch (pick(4)) {
        case 0: t += "     \n"; break;             // fewer than 10 bytes after the last value are ignored
        case 1: t += "               \n"; break;   // 10 or more end the data with a read error
        case 2: t.pop_back(); break;              // no line end at the end
        default: break;
    }
    return t;
}

TEST(TimeSeriesTable, RandomTablesInBlocksMatchReferenceParser) {
    TempDir dir;
    std::mt19937 rng(20240521);
    int checked = 0;
    for (int table = 0; table < 12; ++table) {
        int records = 0, k = 0;
        const std::string file = dir.file("t" + std::to_string(table) + ".txt");
        testsupport::WriteFile(file, RandomTable(rng, records, k));
        const uint64_t perRecord = 8ull * k + 16;
        // Blocks of 1 and 2 records, a few, and all at once.
        for (uint64_t bytes : {perRecord, 2 * perRecord + 5, 37 * perRecord, uint64_t{1000000}}) {
            timeseriesbuffer r(file, bytes);
            ASSERT_EQ(r.Columns(), k);
            const std::string mine = dir.file("mine.txt");
            testsupport::WriteFile(mine, Dump(r));
            if (bytes == perRecord && records > 3) {
                EXPECT_GE(r.BlocksRead(), records - 1);
            }
            const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                              "/tests/routing/series_check.py " + file + " " + mine);
            ASSERT_EQ(res.exitCode, 0) << file << " block " << bytes << ": " << res.output;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 48);
}

TEST(TimeSeriesTable, EdgeCasesOfTheFormat) {
    TempDir dir;
    struct edge {
        const char* name;
        std::string text;
        int openState;   // state after opening
        int columns;
        int readable;    // records before the end
        bool error;      // an unreadable record ended the data
    };
    const edge cases[] = {
        {"header only", "station\nQ [m3/s]\n", timeseriesbuffer::READ_ERROR, 0, 0, false},
        {"three values", "h\n2001 1 1 0 1.5 2.5 3.5\n2001 1 1 1 1 2 3\n", timeseriesbuffer::DATA_ENDED, 3, 2, false},
        {"9 bytes after the last value", "2001 1 1 0 4\n2001 1 1 1 5\n       \n", timeseriesbuffer::DATA_ENDED, 1, 2, false},
        {"10 bytes after the last value", "2001 1 1 0 4\n2001 1 1 1 5\n        \n", timeseriesbuffer::READ_ERROR, 1, 2, true},
        {"bad value", "2001 1 1 0 4\n2001 1 1 1 x\n2001 1 1 2 6\n", timeseriesbuffer::READ_ERROR, 1, 1, true},
        {"last line without end", "2001 1 1 0 4 7", timeseriesbuffer::DATA_ENDED, 2, 1, false},
    };
    for (const edge& e : cases) {
        SCOPED_TRACE(e.name);
        const std::string file = dir.file("e.txt");
        testsupport::WriteFile(file, e.text);
        timeseriesbuffer r(file, 1000000);
        EXPECT_EQ(r.State(), e.openState);
        EXPECT_EQ(r.Columns(), e.columns);
        r.SetCursor(-1);
        EXPECT_EQ(r.Cursor(), -1);
        int y, m, d, h;
        r.GetDate(&y, &m, &d, &h);  // no current record
        EXPECT_EQ(y, -9999);
        EXPECT_EQ(r.GetValue(0), -9999);
        int n = 0;
        for (r.Next(); r.State() != timeseriesbuffer::PAST_END; r.Next()) ++n;
        EXPECT_EQ(n, e.readable);
        EXPECT_EQ(r.ErrorLine() > 0, e.error);
        EXPECT_EQ(r.GetValue(e.columns), -9999);  // a column not below k
        if (n > 0) {
            r.GetDate(&y, &m, &d, &h);  // the last record stays current
            EXPECT_EQ(h, n - 1);
        }
    }
    // The bad value sits on line 2.
    testsupport::WriteFile(dir.file("b.txt"), "2001 1 1 0 4\n2001 1 1 1 x\n");
    timeseriesbuffer bad(dir.file("b.txt"), 1000000);
    EXPECT_EQ(bad.ErrorLine(), 2);
    // A missing file.
    timeseriesbuffer none(dir.file("missing.txt"), 1000);
    EXPECT_EQ(none.State(), timeseriesbuffer::OPEN_FAILED);
}

TEST(TimeSeriesTable, CursorBoundsAndDataEndingAtABlockBoundary) {
    TempDir dir;
    const std::string file = dir.file("s.txt");
    // 4 records of one value in blocks of exactly 2 records.
    testsupport::WriteFile(file, "2001 1 1 0 10\n2001 1 1 1 11\n2001 1 1 2 12\n2001 1 1 3 13\n");
    timeseriesbuffer r(file, 2 * 24);
    EXPECT_EQ(r.RecordsPerBlock(), 2);
    EXPECT_EQ(r.RecordCount(), 2);
    r.SetCursor(2);  // one past the last record is accepted
    EXPECT_EQ(r.Cursor(), 2);
    r.SetCursor(3);
    r.SetCursor(-2);
    EXPECT_EQ(r.Cursor(), 2);
    r.SetCursor(-1);
    std::vector<double> seen;
    for (r.Next(); r.State() != timeseriesbuffer::PAST_END; r.Next()) seen.push_back(r.GetValue(0));
    EXPECT_EQ(seen, (std::vector<double>{10, 11, 12, 13}));
    EXPECT_EQ(r.GetValue(0), 13);  // the empty third block keeps the last record current
    EXPECT_EQ(r.ErrorLine(), 0);
    // A first data line without a date is a format error.
    testsupport::WriteFile(file, "header\n2001 1 x 0 4\n");
    timeseriesbuffer f;
    EXPECT_THROW(f.Open(file, 100), int);
}

}  // namespace
