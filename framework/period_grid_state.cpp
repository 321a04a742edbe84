// The periodic grids' sums in the storage content file: written at the end of a run,
// read at the start of a run that continues the state (see period_grid_state.h).
#include "framework/period_grid_state.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"

namespace periodgrids {

namespace {

const char* const kHeadLabel =
    "(periodic grids carried; year month day hour of the last step they hold; step length in minutes)";

// The period of a tens digit: 0 the run, 1 a year, 2 a month, 3 a day.
int Period(int tens) { return (tens - 1) % 4; }

// Minutes since the calendar's day 0 to the end of the given hour; only differences count.
long long MinuteNumber(long year, long month, long day, long hour) {
    return DaysFromCivil(year, month, day) * 1440 + static_cast<long long>(hour) * 60;
}

// A name as a line of the block holds it: one line, no "(" (the label's start).
bool Writable(const std::string& name) { return name.find_first_of("(\r\n") == std::string::npos; }

// Words of a name joined by single blanks, as the block's reader gets them back.
std::string Joined(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
    return out;
}
std::string Joined(const std::string& name) { return Joined(StorageLineWords(name), 0); }

bool SumCarried(const gridtableentry& e) {
    const size_t cells = e.lastRow >= e.firstRow
                             ? static_cast<size_t>(e.lastRow - e.firstRow + 1) * (static_cast<size_t>(e.companionCols) + 1)
                             : 0;
    return HasPeriodSum(e) && e.sumGrid && e.sumCount.size() == cells && cells > 0;
}

bool VegCarried(const gridtableentry& e) {
    const size_t cells = e.lastRow >= e.firstRow
                             ? static_cast<size_t>(e.lastRow - e.firstRow + 1) * (static_cast<size_t>(e.companionCols) + 1)
                             : 0;
    return e.thousands && e.vegGrid && e.vegCount.size() == cells && cells > 0;
}

void AppendRows(std::string& out, gridmatrix grid, const std::vector<int32_t>& counts, const gridtableentry& e,
                const char* what, double nodata) {
    const long stride = static_cast<long>(e.companionCols) + 1;
    for (long r = e.firstRow; r <= e.lastRow; ++r) {
        for (int c = 1; c <= e.companionCols; ++c) {
            out += gridfile::ExactText(grid[r] ? grid[r][c] : nodata);
            out += ' ';
        }
        out += std::string("(") + what + " row " + std::to_string(r) + ")\n";
    }
    for (long r = e.firstRow; r <= e.lastRow; ++r) {
        const int32_t* n = counts.data() + (r - e.firstRow) * stride;
        for (int c = 1; c <= e.companionCols; ++c) {
            out += std::to_string(n[c]);
            out += ' ';
        }
        out += std::string("(") + what + " valid values row " + std::to_string(r) + ")\n";
    }
}

// One record of the block as read, for an entry of the run.
struct record {
    int index = 0;  // the run's entry
    bool sum = false, veg = false;
    double stepCount = 0;
    std::vector<double> sums, vegs;
    std::vector<int32_t> sumCounts, vegCounts;
};

}  // namespace

bool HasPeriodSum(const gridtableentry& e) { return e.tens >= 2 && e.tens <= 8 && e.tens != 5; }

bool Carried(const gridtableentry& e) {
    return e.grid && Writable(e.identifier) && Writable(e.fileName) && (SumCarried(e) || VegCarried(e));
}

std::string StateBlock(const gridtable& table, const long date[4], long stepMinutes, double nodata) {
    std::vector<int> carried;
    for (int i = 1; i < GRIDTABLE_SIZE; ++i)
        if (Carried(table.entries[i])) carried.push_back(i);
    std::string out = std::string(kBlock) + "\n";
    out += std::to_string(carried.size()) + " " + std::to_string(date[3]) + " " + std::to_string(date[2]) + " " +
           std::to_string(date[1]) + " " + std::to_string(date[0]) + " " + std::to_string(stepMinutes) + " " +
           kHeadLabel + "\n";
    for (int i : carried) {
        const gridtableentry& e = table.entries[i];
        const bool sum = SumCarried(e), veg = VegCarried(e);
        out += "grid " + e.identifier + "\n";
        out += "file " + e.fileName + "\n";
        out += std::to_string(sum ? e.tens : 0) + " " + std::to_string(veg ? e.thousands : 0) + " " +
               gridfile::ExactText(e.stepCount) + " " + std::to_string(e.firstRow) + " " + std::to_string(e.lastRow) +
               " " + std::to_string(e.companionCols) +
               " (tens and thousands digits carried, output calls since the last period output, first and last row, "
               "columns)\n";
        if (sum) AppendRows(out, e.sumGrid, e.sumCount, e, "sum", nodata);
        if (veg) AppendRows(out, e.vegGrid, e.vegCount, e, "vegetation-period sum", nodata);
    }
    return out;
}

void ReadStateBlock(const std::string& path, gridtable& table, const long start[4], long stepMinutes,
                    messagestream* msg) {
    // The run's entries that gather a periodic grid, and whether the state gave each its sums.
    std::vector<int> wanted;
    for (int i = 1; i < GRIDTABLE_SIZE; ++i)
        if (Carried(table.entries[i])) wanted.push_back(i);
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return;  // the modules that need the file report it
    long lineNo = 0;
    if (!SeekStorageBlock(f, kBlock, &lineNo)) {
        std::fclose(f);
        if (wanted.empty()) return;
        *msg << "WARNING: the storage content file " << path << " holds no block " << kBlock
             << " (a state of an older version): the sums and means per day, month or year and over the vegetation "
             << "period of the period this run starts in hold only its own steps (the grid "
             << table.entries[wanted.front()].identifier;
        if (wanted.size() > 1) *msg << " and " << wanted.size() - 1 << " more";
        *msg << ")" << "[end-entry]";
        return;
    }
    StorageBlockLines lines(f, path, kBlock, lineNo, msg);
    const std::vector<std::string> head = lines.Words(6, "the count and date of the periodic grids");
    const long count = lines.Integer(head[0], "the count of periodic grids");
    long date[4] = {0, 0, 0, 0};  // year, month, day, hour
    for (int k = 0; k < 4; ++k) date[k] = lines.Integer(head[static_cast<size_t>(k) + 1], "the date");
    const long step = lines.Integer(head[5], "the step length");
    if (count < 0 || count >= GRIDTABLE_SIZE) lines.Fail("the count of periodic grids must lie within 0..1000");
    if (date[1] < 1 || date[1] > 12 || date[2] < 1 || date[2] > 31 || date[3] < 0 || date[3] > 24)
        lines.Fail("the date of the periodic grids is no date");
    // Sums of another period than the one the run goes on with are no part of it (a
    // state of another date says so in its own WARNING).
    if (step != stepMinutes ||
        MinuteNumber(start[3], start[2], start[1], start[0]) != MinuteNumber(date[0], date[1], date[2], date[3]) + step)
        return;
    std::vector<record> records;
    std::vector<bool> given(GRIDTABLE_SIZE, false);
    for (long k = 0; k < count; ++k) {
        std::vector<std::string> w = lines.Words(2, "the grid of a periodic record");
        if (w[0] != "grid") lines.Fail("\"grid <identifier>\" is expected");
        const std::string identifier = Joined(w, 1);
        w = lines.Words(2, "the file of a periodic record");
        if (w[0] != "file") lines.Fail("\"file <name>\" is expected");
        const std::string file = Joined(w, 1);
        w = lines.Words(6, "the digits and rows of a periodic record");
        const long tens = lines.Integer(w[0], "the tens digit"), thousands = lines.Integer(w[1], "the thousands digit");
        double stepCount = 0;
        if (!ParseFiniteNumber(w[2], stepCount) || stepCount < 0)
            lines.Fail("the count of output calls \"" + w[2] + "\" is no number of 0 or more");
        const long first = lines.Integer(w[3], "the first row"), last = lines.Integer(w[4], "the last row"),
                   cols = lines.Integer(w[5], "the column count");
        if (tens < 0 || tens > 9 || thousands < 0 || thousands > 9) lines.Fail("a digit must lie within 0..9");
        if (first < 0 || last < first - 1 || last > 10000000 || cols < 0 || cols > 10000000)
            lines.Fail("the rows and columns are no grid's");
        // The run's entry of the same grid and file that has no record yet.
        int index = 0;
        for (int i : wanted) {
            const gridtableentry& e = table.entries[i];
            if (!given[static_cast<size_t>(i)] && Joined(e.identifier) == identifier && Joined(e.fileName) == file) {
                index = i;
                break;
            }
        }
        record rec;
        rec.index = index;
        rec.stepCount = stepCount;
        if (index) {
            const gridtableentry& e = table.entries[index];
            if (e.firstRow != first || e.lastRow != last || e.companionCols != cols)
                lines.Fail("the grid " + identifier + " has rows " + std::to_string(first) + " to " +
                           std::to_string(last) + " and " + std::to_string(cols) + " columns in the state, rows " +
                           std::to_string(e.firstRow) + " to " + std::to_string(e.lastRow) + " and " +
                           std::to_string(e.companionCols) + " columns in this run");
            given[static_cast<size_t>(index)] = true;
            rec.sum = tens != 0 && SumCarried(e) && Period(static_cast<int>(tens)) == Period(e.tens);
            rec.veg = thousands != 0 && VegCarried(e);
        }
        const size_t cells = static_cast<size_t>(last - first + 1) * static_cast<size_t>(cols + 1);
        // Reads the value rows and the count rows of one sum (into values and counts when kept).
        auto readSum = [&](const char* what, bool keep, std::vector<double>& values, std::vector<int32_t>& counts) {
            if (keep) {
                values.assign(cells, 0.0);
                counts.assign(cells, 0);
            }
            for (long r = first; r <= last; ++r) {
                const std::string row = std::string(what) + " row " + std::to_string(r) + " of " + identifier;
                const std::vector<std::string> v = lines.Words(static_cast<size_t>(cols), row);
                for (long c = 1; c <= cols; ++c) {
                    double x = 0;
                    const std::string& word = v[static_cast<size_t>(c - 1)];
                    if (!ParseFiniteNumber(word, x))
                        lines.Fail(row + ", column " + std::to_string(c) + " is \"" + word + "\", not a finite number");
                    if (keep) values[static_cast<size_t>((r - first) * (cols + 1) + c)] = x;
                }
            }
            for (long r = first; r <= last; ++r) {
                const std::string row = std::string(what) + " valid values row " + std::to_string(r) + " of " + identifier;
                const std::vector<std::string> v = lines.Words(static_cast<size_t>(cols), row);
                for (long c = 1; c <= cols; ++c) {
                    const long n = lines.Integer(v[static_cast<size_t>(c - 1)], row + ", column " + std::to_string(c));
                    if (n < 0 || n > INT32_MAX) lines.Fail(row + ", column " + std::to_string(c) + ": a count of 0 or more");
                    if (keep) counts[static_cast<size_t>((r - first) * (cols + 1) + c)] = static_cast<int32_t>(n);
                }
            }
        };
        if (tens != 0) readSum("sum", rec.sum, rec.sums, rec.sumCounts);
        if (thousands != 0) readSum("vegetation-period sum", rec.veg, rec.vegs, rec.vegCounts);
        if (index) records.push_back(std::move(rec));
    }
    lines.Close();
    // Only now, with the whole block read, do the sums go into the grids.
    std::vector<int> empty;
    for (record& rec : records) {
        gridtableentry& e = table.entries[rec.index];
        const long stride = static_cast<long>(e.companionCols) + 1;
        auto put = [&](gridmatrix grid, std::vector<int32_t>& counts, const std::vector<double>& values,
                       const std::vector<int32_t>& read) {
            for (long r = e.firstRow; r <= e.lastRow; ++r) {
                if (!grid[r]) continue;
                for (int c = 1; c <= e.companionCols; ++c)
                    grid[r][c] = values[static_cast<size_t>((r - e.firstRow) * stride + c)];
            }
            counts = read;
        };
        if (rec.sum) {
            put(e.sumGrid, e.sumCount, rec.sums, rec.sumCounts);
            e.stepCount = rec.stepCount;
        }
        if (rec.veg) put(e.vegGrid, e.vegCount, rec.vegs, rec.vegCounts);
        if ((SumCarried(e) && !rec.sum) || (VegCarried(e) && !rec.veg)) empty.push_back(rec.index);
    }
    for (int i : wanted)
        if (!given[static_cast<size_t>(i)]) empty.push_back(i);
    if (empty.empty()) return;
    *msg << "WARNING: the block " << kBlock << " of the storage content file " << path
         << " holds no sums of this run's period for the grid " << table.entries[empty.front()].identifier << " ("
         << table.entries[empty.front()].fileName << ")";
    if (empty.size() > 1) *msg << " and " << empty.size() - 1 << " more";
    *msg << " (another writecode in the run that wrote it): its sums and means per day, month or year or over the "
         << "vegetation period start with this run" << "[end-entry]";
}

}  // namespace periodgrids
