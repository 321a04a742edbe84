// The periodic grids' sums in the storage content file: written at the end of a run,
// read at the start of a run that continues the state (see period_grid_state.h).
#include "framework/period_grid_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"
#include "framework/zonalstatistic.h"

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

std::string DateText(long year, long month, long day, long hour) {
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld h", year, month, day, hour);
    return text;
}
std::string DateText(const long date[4]) { return DateText(date[0], date[1], date[2], date[3]); }

// Which periods end at the step before the run's first: the day's last step is the one
// at hour 24 less the hour shift, the month's and year's that of their last day.
struct periodends {
    bool day = false, month = false, year = false;
};

periodends EndsBefore(const long start[4], long stepMinutes, double hourShift) {
    periodends e;
    if (stepMinutes <= 0 || start[1] < 1 || start[2] < 1 || start[2] > 12) return e;
    // The step before, its hour counted 1..24 as the run's dates are.
    const long long minute = MinuteNumber(start[3], start[2], start[1], start[0]) - stepMinutes;
    long long days = minute / 1440;
    long long rest = minute - days * 1440;
    if (rest < 0) rest += 1440, --days;
    if (rest == 0) rest = 1440, --days;
    long y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    const long hour = static_cast<long>(rest / 60);
    e.day = hour + static_cast<long>(hourShift) == 24;
    e.month = e.day && d == DaysInMonth(m, y);
    e.year = e.day && m == 12 && d == 31;
    return e;
}

// Whether the run starts inside a period an entry gathers (the vegetation period counted
// by the year, in which the land-use table's days place it).
bool Cut(const gridtableentry& e, const periodends& before) {
    auto inside = [&](int period) {
        return period == 1 ? !before.year : period == 2 ? !before.month : period == 3 ? !before.day : false;
    };
    return (SumCarried(e) && inside(Period(e.tens))) || (VegCarried(e) && !before.year);
}

// How a run takes the blocks of its start state, by its start-state mode: 1 and 3 read
// them (a WARNING when they do not fit the run's start); 2, which reads only part of an
// earlier run's state (perhaps of another period), reads them when they fit and passes
// over them when not; any other mode reads no state, and a WARNING names what a block
// that fits would have continued.
enum class reading { always, whenFits, never };
reading ReadingOf(int startStateMode) {
    return startStateMode == 1 || startStateMode == 3 ? reading::always
           : startStateMode == 2                      ? reading::whenFits
                                                      : reading::never;
}

// The head line of a block: the count of records, the date of the last step they hold
// (year, month, day, hour) and the step length.
struct blockhead {
    long count = 0;
    long date[4] = {0, 0, 0, 0};
    long step = 0;
};

// Whether a block of that date and step length ends the step before the run's first.
bool Continues(const long start[4], long stepMinutes, const blockhead& h) {
    return h.step == stepMinutes &&
           MinuteNumber(start[3], start[2], start[1], start[0]) ==
               MinuteNumber(h.date[0], h.date[1], h.date[2], h.date[3]) + h.step;
}

// The head read without judging it (a run that reads no state is not stopped by one
// that is damaged): false when the line is no head.
bool PeekHead(std::FILE* f, blockhead& h) {
    std::string line;
    if (!ReadTextLine(f, line)) return false;
    const std::vector<std::string> w = StorageLineWords(line);
    long v[6];
    for (size_t k = 0; k < 6; ++k)
        if (k >= w.size() || !ParseWholeInteger(w[k], v[k])) return false;
    h.count = v[0];
    std::copy(v + 1, v + 5, h.date);
    h.step = v[5];
    return h.date[1] >= 1 && h.date[1] <= 12 && h.date[2] >= 1 && h.date[2] <= 31 && h.date[3] >= 0 &&
           h.date[3] <= 24;
}

// The names the records of a block give on their lines that begin with key ("file",
// "grid"), up to the next block or the end of the file; the rest is not judged.
std::vector<std::string> RecordNames(std::FILE* f, const char* key) {
    std::vector<std::string> names;
    std::string line;
    while (ReadTextLine(f, line)) {
        const std::vector<std::string> w = StorageLineWords(line);
        if (!w.empty() && w[0][0] == '[') break;
        if (w.size() >= 2 && w[0] == key) names.push_back(Joined(w, 1));
    }
    return names;
}

// The first names and how many more there are.
std::string NamesText(const std::vector<std::string>& names) {
    constexpr size_t kShown = 3;
    std::string out;
    for (size_t i = 0; i < names.size() && i < kShown; ++i) out += (i > 0 ? ", " : "") + names[i];
    if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
    return out;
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
                    double hourShift, int startStateMode, messagestream* msg) {
    const reading how = ReadingOf(startStateMode);
    // The run's entries that gather a periodic grid, and whether the state gave each its sums.
    std::vector<int> wanted;
    for (int i = 1; i < GRIDTABLE_SIZE; ++i)
        if (Carried(table.entries[i])) wanted.push_back(i);
    // Those whose period the run starts inside of: a state without their sums loses steps
    // of it; at the start of every period a run gathers what a straight run does.
    const periodends before = EndsBefore(start, stepMinutes, hourShift);
    auto cut = [&](int i) { return Cut(table.entries[i], before); };
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return;  // the modules that need the file report it
    long lineNo = 0;
    if (how == reading::never) {
        // No state is read: a block that fits names the grids whose period the run cuts.
        blockhead h;
        std::vector<std::string> names;
        if (SeekStorageBlock(f, kBlock) && PeekHead(f, h) && h.count > 0 && Continues(start, stepMinutes, h))
            for (const std::string& identifier : RecordNames(f, "grid"))
                for (int i : wanted)
                    if (Joined(table.entries[i].identifier) == identifier && cut(i)) {
                        names.push_back(identifier);
                        break;
                    }
        std::fclose(f);
        if (names.empty()) return;
        *msg << "WARNING: start-state mode " << startStateMode << " reads no state: the block " << kBlock
             << " of the storage content file " << path << " holds the sums up to " << DateText(h.date)
             << ", the step before this run's first, of the periodic grid" << (names.size() > 1 ? "s " : " ")
             << NamesText(names) << "; they are not continued, and their sums and means per day, month or year and "
             << "over the vegetation period hold only this run's steps (start-state modes 1 to 3 continue them)"
             << "[end-entry]";
        return;
    }
    if (!SeekStorageBlock(f, kBlock, &lineNo)) {
        std::fclose(f);
        wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [&](int i) { return !cut(i); }), wanted.end());
        if (wanted.empty() || how == reading::whenFits) return;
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
    // Sums of another period than the one the run goes on with are no part of it.
    if (step != stepMinutes ||
        MinuteNumber(start[3], start[2], start[1], start[0]) != MinuteNumber(date[0], date[1], date[2], date[3]) + step) {
        if (count > 0 && how == reading::always)
            *msg << "WARNING: the block " << kBlock << " of the storage content file " << path << " holds the sums of "
                 << count << " periodic grid" << (count > 1 ? "s" : "") << " up to " << DateText(date) << " in steps of "
                 << step << " minutes; this run starts at " << DateText(start[3], start[2], start[1], start[0])
                 << " in steps of " << stepMinutes << " minutes, "
                 << (step != stepMinutes ? std::string("another step length")
                                         : std::string("not one step after that date"))
                 << ": the block is not read, and the sums and means per day, month or year and over the vegetation "
                 << "period start with this run" << "[end-entry]";
        return;
    }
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
            std::vector<double> read(cells, 0.0);
            std::vector<long> rowLines(static_cast<size_t>(last - first + 1), 0);
            std::vector<std::string> rowTexts(rowLines.size());
            for (long r = first; r <= last; ++r) {
                const std::string row = std::string(what) + " row " + std::to_string(r) + " of " + identifier;
                const std::vector<std::string> v = lines.Words(static_cast<size_t>(cols), row);
                rowLines[static_cast<size_t>(r - first)] = lines.LineNumber();
                rowTexts[static_cast<size_t>(r - first)] = lines.Line();
                for (long c = 1; c <= cols; ++c) {
                    double x = 0;
                    const std::string& word = v[static_cast<size_t>(c - 1)];
                    if (!ParseFiniteNumber(word, x))
                        lines.Fail(row + ", column " + std::to_string(c) + " is \"" + word + "\", not a finite number");
                    read[static_cast<size_t>((r - first) * (cols + 1) + c)] = x;
                }
            }
            if (keep) {
                values = read;
                counts.assign(cells, 0);
            }
            for (long r = first; r <= last; ++r) {
                const std::string row = std::string(what) + " valid values row " + std::to_string(r) + " of " + identifier;
                const std::vector<std::string> v = lines.Words(static_cast<size_t>(cols), row);
                for (long c = 1; c <= cols; ++c) {
                    const long n = lines.Integer(v[static_cast<size_t>(c - 1)], row + ", column " + std::to_string(c));
                    if (n < 0 || n > INT32_MAX) lines.Fail(row + ", column " + std::to_string(c) + ": a count of 0 or more");
                    if (keep) counts[static_cast<size_t>((r - first) * (cols + 1) + c)] = static_cast<int32_t>(n);
                    // A sum of n values of a grid lies within n times the largest value a grid holds.
                    const double x = read[static_cast<size_t>((r - first) * (cols + 1) + c)];
                    const double bound = kSummedValueLimit * static_cast<double>(std::max(n, 1L));
                    if (std::fabs(x) > bound) {
                        char text[160];
                        std::snprintf(text, sizeof text, ", column %ld is %.17g, beyond what %ld value%s of at most %g "
                                      "in magnitude sum to", c, x, n, n == 1 ? "" : "s", kSummedValueLimit);
                        lines.FailAt(rowLines[static_cast<size_t>(r - first)], rowTexts[static_cast<size_t>(r - first)],
                                     std::string(what) + " row " + std::to_string(r) + " of " + identifier + text);
                    }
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
    empty.erase(std::remove_if(empty.begin(), empty.end(), [&](int i) { return !cut(i); }), empty.end());
    if (empty.empty()) return;
    *msg << "WARNING: the block " << kBlock << " of the storage content file " << path
         << " holds no sums of this run's period for the grid " << table.entries[empty.front()].identifier << " ("
         << table.entries[empty.front()].fileName << ")";
    if (empty.size() > 1) *msg << " and " << empty.size() - 1 << " more";
    *msg << " (another writecode in the run that wrote it): its sums and means per day, month or year or over the "
         << "vegetation period start with this run" << "[end-entry]";
}

// ---------------------------------------------------------------- statistics lines

namespace {

const char* const kLineHeadLabel =
    "(statistics lines carried; year month day hour of the last step they hold; step length in minutes)";

void AppendValues(std::string& out, const std::vector<double>& values, const char* what) {
    for (double v : values) {
        out += gridfile::ExactText(v);
        out += ' ';
    }
    out += std::string("(") + what + " of zone records 0..n)\n";
}

}  // namespace

std::string LineBlock(const long date[4], long stepMinutes) {
    std::vector<zonalstatistic*> carried;
    for (zonalstatistic* s : zonalstatistic::Live())
        if (s->HasPartialLine() && Writable(s->GivenName()) && !Joined(s->GivenName()).empty()) carried.push_back(s);
    std::string out = std::string(kLineBlock) + "\n";
    out += std::to_string(carried.size()) + " " + std::to_string(date[3]) + " " + std::to_string(date[2]) + " " +
           std::to_string(date[1]) + " " + std::to_string(date[0]) + " " + std::to_string(stepMinutes) + " " +
           kLineHeadLabel + "\n";
    for (const zonalstatistic* s : carried) {
        const zonalstatistic::partialline line = s->PartialLine();
        out += "file " + s->GivenName() + "\n";
        out += std::to_string(s->Mode()) + " " + std::to_string(s->Aggregation()) + " " +
               std::to_string(s->ZoneCount()) + " " + std::to_string(line.steps) +
               " (mode, steps per line, zones, steps of the line so far)\n";
        AppendValues(out, line.value, "value sums");
        AppendValues(out, line.weight, "weight sums");
        AppendValues(out, line.cellWeight, "cell-weighted weight sums");
    }
    return out;
}

void ReadLineBlock(const std::string& path, const long start[4], long stepMinutes, int startStateMode,
                   messagestream* msg) {
    const reading how = ReadingOf(startStateMode);
    // The run's statistics that combine several steps into a line.
    std::vector<zonalstatistic*> several;
    for (zonalstatistic* s : zonalstatistic::Live())
        if (s->IsOn() && s->Aggregation() >= 2) several.push_back(s);
    // A statistic's file as this run names it, from the name a block gives.
    auto runFile = [&](const std::string& name) {
        for (const zonalstatistic* s : zonalstatistic::Live())
            if (Joined(s->GivenName()) == name) return s->Path();
        return name;
    };
    auto runFiles = [&](const std::vector<std::string>& names) {
        std::vector<std::string> files;
        for (const std::string& name : names) files.push_back(runFile(name));
        return NamesText(files);
    };
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) return;  // the modules that need the file report it
    long lineNo = 0;
    if (how == reading::never) {
        // No state is read: a block that fits names the files whose lines the run cuts.
        blockhead h;
        std::vector<std::string> names;
        if (SeekStorageBlock(f, kLineBlock) && PeekHead(f, h) && h.count > 0 && Continues(start, stepMinutes, h))
            names = RecordNames(f, "file");
        std::fclose(f);
        if (names.empty()) return;
        *msg << "WARNING: start-state mode " << startStateMode << " reads no state: the block " << kLineBlock
             << " of the storage content file " << path << " holds the lines begun up to " << DateText(h.date)
             << ", the step before this run's first, of the statistics file" << (names.size() > 1 ? "s " : " ")
             << runFiles(names) << "; they are not continued, and these files count their lines from this run's "
             << "first step (start-state modes 1 to 3 continue them)" << "[end-entry]";
        return;
    }
    if (!SeekStorageBlock(f, kLineBlock, &lineNo)) {
        std::fclose(f);
        if (several.empty() || how == reading::whenFits) return;
        *msg << "WARNING: the storage content file " << path << " holds no block " << kLineBlock
             << " (a state of an older version): the statistics that combine several steps into a line count their "
             << "lines from this run's first step (" << several.front()->Path();
        if (several.size() > 1) *msg << " and " << several.size() - 1 << " more";
        *msg << "), where a run without the split may have been inside a line" << "[end-entry]";
        return;
    }
    StorageBlockLines lines(f, path, kLineBlock, lineNo, msg);
    const std::vector<std::string> head = lines.Words(6, "the count and date of the statistics lines");
    blockhead h;
    h.count = lines.Integer(head[0], "the count of statistics lines");
    for (int k = 0; k < 4; ++k) h.date[k] = lines.Integer(head[static_cast<size_t>(k) + 1], "the date");
    h.step = lines.Integer(head[5], "the step length");
    const long count = h.count;
    if (count < 0 || count > 100000) lines.Fail("the count of statistics lines must lie within 0..100000");
    if (h.date[1] < 1 || h.date[1] > 12 || h.date[2] < 1 || h.date[2] > 31 || h.date[3] < 0 || h.date[3] > 24)
        lines.Fail("the date of the statistics lines is no date");
    if (!Continues(start, stepMinutes, h)) {
        if (count > 0 && how == reading::always) {
            std::vector<std::string> names;
            for (const auto& [number, text] : lines.RestOfBlock(false)) {
                const std::vector<std::string> w = StorageLineWords(text);
                if (w.size() >= 2 && w[0] == "file") names.push_back(Joined(w, 1));
            }
            *msg << "WARNING: the block " << kLineBlock << " of the storage content file " << path << " holds "
                 << count << " line" << (count > 1 ? "s" : "") << " of statistics begun up to " << DateText(h.date)
                 << " in steps of " << h.step << " minutes; this run starts at "
                 << DateText(start[3], start[2], start[1], start[0]) << " in steps of " << stepMinutes << " minutes, "
                 << (h.step != stepMinutes ? std::string("another step length")
                                           : std::string("not one step after that date"))
                 << ": the block is not read, and "
                 << (names.empty() ? std::string("those statistics count")
                                   : std::string("the statistics file") + (names.size() > 1 ? "s " : " ") +
                                         runFiles(names) + (names.size() > 1 ? " count" : " counts"))
                 << " their lines from this run's first step" << "[end-entry]";
        }
        return;
    }
    struct carriedline {
        zonalstatistic* to = nullptr;
        zonalstatistic::partialline line;
    };
    std::vector<carriedline> read;
    std::vector<std::string> unfit;
    // Lines of the block the run has no place for: the line number, the file and why.
    std::vector<std::string> unplaced;
    std::vector<bool> given(several.size(), false);
    for (long k = 0; k < count; ++k) {
        std::vector<std::string> w = lines.Words(2, "the file of a statistics line");
        const long fileLine = lines.LineNumber();
        if (w[0] != "file") lines.Fail("\"file <name>\" is expected");
        const std::string name = Joined(w, 1);
        w = lines.Words(4, "the mode, steps per line, zones and steps of a statistics line");
        const long mode = lines.Integer(w[0], "the mode"), aggregation = lines.Integer(w[1], "the steps per line"),
                   zones = lines.Integer(w[2], "the zone count"), steps = lines.Integer(w[3], "the steps of the line");
        if (mode < 1 || aggregation < 2 || aggregation > 999 || zones < 0 || zones > 100000)
            lines.Fail("the mode, steps per line or zone count are no statistic's");
        if (steps < 1 || steps >= aggregation)
            lines.Fail("the steps of the line must lie within 1.." + std::to_string(aggregation - 1));
        carriedline c;
        c.line.steps = steps;
        const size_t records = static_cast<size_t>(zones) + 1;
        std::vector<double>* rows[3] = {&c.line.value, &c.line.weight, &c.line.cellWeight};
        const char* names[3] = {"the value sums", "the weight sums", "the cell-weighted weight sums"};
        // A weight sum gathers a zone's weights of a step (a weight is a count, a share or
        // an amount of water of one cell, far below the largest value a grid holds) over
        // the line's steps.
        const double mostWeight = kSummedValueLimit * static_cast<double>(steps);
        for (int j = 0; j < 3; ++j) {
            const std::vector<std::string> v = lines.Words(records, std::string(names[j]) + " of " + name);
            rows[j]->assign(records, 0.0);
            for (size_t i = 0; i < records; ++i) {
                double x = 0;
                if (!ParseFiniteNumber(v[i], x))
                    lines.Fail(std::string(names[j]) + " of " + name + ", record " + std::to_string(i) + " is \"" +
                               v[i] + "\", not a finite number");
                if (j > 0 && (x < 0 || x > mostWeight))
                    lines.Fail(std::string(names[j]) + " of " + name + ", record " + std::to_string(i) + " is " + v[i] +
                               ", " + (x < 0 ? std::string("below 0")
                                             : "beyond what " + std::to_string(steps) + " step" +
                                                   (steps > 1 ? "s" : "") + " of weights of at most " +
                                                   gridfile::ExactText(kSummedValueLimit) + " sum to"));
                (*rows[j])[i] = x;
            }
        }
        // A mean line's value sum is its values weighted by its cell-weighted weights, so
        // the line's value is a mean of values of at most the largest a grid holds; a sum
        // line adds the means of its steps.
        const bool mean = zonalstatistic::MeanMode(mode);
        for (size_t i = 0; i < records; ++i) {
            const double most = mean ? kSummedValueLimit * c.line.cellWeight[i] * (1 + 1e-9)
                                     : kSummedValueLimit * static_cast<double>(steps) *
                                           std::max(1.0, c.line.cellWeight[i]);
            if (std::fabs(c.line.value[i]) > most)
                lines.Fail("the value sums of " + name + ", record " + std::to_string(i) + " is " +
                           gridfile::ExactText(c.line.value[i]) + ", beyond what " +
                           (mean ? std::string("values of at most ") + gridfile::ExactText(kSummedValueLimit) +
                                       " in magnitude weighted by its cell-weighted weight sum " +
                                       gridfile::ExactText(c.line.cellWeight[i])
                                 : std::to_string(steps) + " step means of values of at most " +
                                       gridfile::ExactText(kSummedValueLimit) + " in magnitude") +
                           " sum to");
        }
        // The run's statistic of the same file; a second line for one is not read.
        bool twice = false, found = false;
        for (size_t i = 0; i < several.size() && !found; ++i) {
            zonalstatistic* s = several[i];
            if (Joined(s->GivenName()) != name) continue;
            found = true;
            if (given[i]) {
                twice = true;
                break;
            }
            given[i] = true;
            if (s->Mode() == mode && s->Aggregation() == aggregation && s->ZoneCount() == zones) c.to = s;
            else unfit.push_back(s->Path());
        }
        if (c.to) read.push_back(std::move(c));
        else if (twice)
            unplaced.push_back("line " + std::to_string(fileLine) + ": a second line for " + name +
                               "; the first is continued");
        else if (!found)
            unplaced.push_back("line " + std::to_string(fileLine) + ": " + name +
                               ", which is no statistics file of this run that combines several steps into a line");
    }
    lines.Close();
    // Only now, with the whole block read, do the lines go on.
    for (const carriedline& c : read)
        if (!c.to->ContinuePartialLine(c.line)) unfit.push_back(c.to->Path());
    constexpr size_t kNamedLines = 10;
    for (size_t i = 0; i < unplaced.size() && i < kNamedLines; ++i)
        *msg << "WARNING: the block " << kLineBlock << " of the storage content file " << path << ", " << unplaced[i]
             << ": the line is not read" << "[end-entry]";
    if (unplaced.size() > kNamedLines)
        *msg << "WARNING: the block " << kLineBlock << " of the storage content file " << path << " holds "
             << unplaced.size() - kNamedLines << " more lines this run has no place for; they are not read"
             << "[end-entry]";
    if (unfit.empty()) return;
    *msg << "WARNING: the block " << kLineBlock << " of the storage content file " << path
         << " holds a line begun for the statistics file " << unfit.front();
    if (unfit.size() > 1) *msg << " and " << unfit.size() - 1 << " more";
    *msg << " with another statcode or zone count than this run's: its lines count from this run's first step"
         << "[end-entry]";
}

}  // namespace periodgrids
