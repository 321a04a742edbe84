// Reading the storage content file: one line at a time, and the search for a module's
// block (the line that names it), shared by the modules that keep a block there.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/messagestream.h"
#include "framework/number_parse.h"

// The next line without its line end; false at the end of the file.
inline bool ReadTextLine(std::FILE* f, std::string& line) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
    return ch != EOF || !line.empty();
}

// Reads on to the first line holding name; lineNo (when given) counts the lines read.
// False when the file ends first.
inline bool SeekStorageBlock(std::FILE* f, const char* name, long* lineNo = nullptr) {
    std::string line;
    while (ReadTextLine(f, line)) {
        if (lineNo) ++*lineNo;
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// Opens the storage content file at path and reads on past the line naming block. When
// the file cannot be opened or holds no such block, gives the WARNING (reader names who
// reads, as " for the vegetation grids"; consequence says what starts afresh) and
// returns nullptr; lineNo counts the lines read.
inline std::FILE* OpenStorageBlock(const std::string& path, const char* block, const std::string& reader,
                                   const char* consequence, messagestream* msg, long* lineNo) {
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) {
        *msg << "WARNING: error opening storage content file " << path << reader << consequence << "[end-entry]";
        return nullptr;
    }
    if (!SeekStorageBlock(f, block, lineNo)) {
        std::fclose(f);
        *msg << "WARNING: no block " << block << " in the storage content file " << path << consequence
             << "[end-entry]";
        return nullptr;
    }
    return f;
}

// The ranges of the state values the blocks hold, by the name their readers give them:
// a value outside its range (bounds included) is refused like one that is no finite
// number, with error 71 naming the file, block, line and value, since a run would
// otherwise compute on with it (an albedo of -9999 gives a potential evapotranspiration
// of hundreds of mm per hour). A value whose name is not listed need only be finite.
// Amounts of water a run sums or subtracts may end a rounding below 0: slack is how far
// below the low bound a value still passes, so that no state a run wrote is refused.
struct staterange {
    const char* name;
    double low, high;
    double slack = 0;
};
inline constexpr double kRoundingSlack = 1e-9;  // [mm]
// Largest content of a glacier linear storage, in the state and as start value [mm per step].
inline constexpr double kGlacierStorageLimit = 1e4;
inline constexpr staterange kStateRanges[] = {
    {"albedo", 0, 1},                           // [evapotranspiration]
    // [radiation_correction_state]: the factor (a slope takes at most five times the
    // horizontal beam, rounding aside), the shadow mark and the direct beam summed on
    // the slope over a step [Wh/m2] (five times the solar constant for a day is 164000).
    {"radiation_correction", 0, 5 + 1e-9},
    {"Shadow", 0, 1},
    {"Ieff_max", 0, 1e7},
    {"SSDTemp", 0, HUGE_VAL},                   // [evapotranspiration]: sunshine carried into night steps
    // [snow_model]: the glacier linear storages [mm per step over the glacierised area]:
    // 10 m of water a step lies above any melt and rain a glacier gives off.
    {"Qice_slr", 0, kGlacierStorageLimit},
    {"Qfirn_slr", 0, kGlacierStorageLimit},
    {"Qsnow_slr", 0, kGlacierStorageLimit},
    {"glacier area or volume", 0, HUGE_VAL},    // [glacier_volumes]
    {"SB_1_grid", 0, 1},                        // [soil_handover]: water content of the root zone
    {"irrigation_amounts", 0, HUGE_VAL},        // [soil_handover] [mm]
    // [soil_handover]: a cell's glacier share and soil water [mm] when the statistic of
    // soil water freed by glacier resizing last counted.
    {"glacier_share_counted", 0, 1},
    {"soil_water_counted", 0, HUGE_VAL, kRoundingSlack},
    // [unsatzon_model] and [SurfaceRoutingModel], the water's flow-time zones: the
    // cells counted in a zone (n, RelCellSum), the zone's share of the sub-basin's
    // cells (rel), the water on its way in it (sx) and the linear storages' outflows
    // (QDd, QIi) [mm].
    {"flow-time zone cell count", 0, HUGE_VAL},
    {"flow-time zone share", 0, 1},
    {"flow-time zone water", 0, HUGE_VAL, kRoundingSlack},
    {"linear storage outflow", 0, HUGE_VAL, kRoundingSlack},
    // [routing_model]: a reservoir's or lake's volume [m3]; the share of a sub-channel's
    // flow on the flood plain.
    {"reservoir volume", 0, HUGE_VAL},
    // A channel's outflow in a run that takes no water from its rivers [mm per step].
    {"channel outflow", 0, HUGE_VAL, kRoundingSlack},
    {"flood share", 0, 1},
};

// The range kinds of the five values of a flow-time zone record (n, sx, zonenwert, rel,
// RelCellSum) in the soil's and surface routing's blocks, and their names in messages;
// nullptr for the zone number, which has no range.
inline constexpr const char* kZoneRecordKinds[5] = {"flow-time zone cell count", "flow-time zone water", nullptr,
                                                    "flow-time zone share", "flow-time zone cell count"};
inline constexpr const char* kZoneRecordNames[5] = {"n", "sx", "zonenwert", "rel", "RelCellSum"};

// "" when value may stand for the state value name, else what it must be: "a finite
// number", "within 0..1", "0 or more".
inline std::string StateValueFault(std::string_view name, double value) {
    if (!std::isfinite(value)) return "a finite number";
    for (const staterange& r : kStateRanges) {
        if (name != r.name || (value >= r.low - r.slack && value <= r.high)) continue;
        char b[80];
        if (std::isinf(r.high))
            std::snprintf(b, sizeof b, "%g or more", r.low);
        else
            std::snprintf(b, sizeof b, "within %g..%g", r.low, r.high);
        return b;
    }
    return std::string();
}

// Whitespace-separated words of a line, up to the label in parentheses.
inline std::vector<std::string> StorageLineWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size() || line[i] == '(') break;
        const size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        words.push_back(line.substr(b, i - b));
    }
    return words;
}

// The lines of an opened block, read in order. A line that is missing or too short, or a
// word that is no whole number, ends the run with error 71 naming the file, the block,
// the line number and the line (its first 200 characters); the file is closed first.
class StorageBlockLines {
public:
    StorageBlockLines(std::FILE* f, std::string path, const char* block, long lineNo, messagestream* msg)
        : f_(f), path_(std::move(path)), block_(block), lineNo_(lineNo), msg_(msg) {}
    StorageBlockLines(const StorageBlockLines&) = delete;
    StorageBlockLines& operator=(const StorageBlockLines&) = delete;
    ~StorageBlockLines() { Close(); }

    void Close() {
        if (f_) std::fclose(f_);
        f_ = nullptr;
    }

    [[noreturn]] void Fail(const std::string& what) {
        Close();
        *msg_ << "FATAL: error in storage file content reading " << block_ << " of " << path_ << ", line " << lineNo_
              << ": " << what << ": \"" << line_.substr(0, 200) << (line_.size() > 200 ? "...\"" : "\"")
              << "[end-entry]";
        throw 71;
    }

    // Fail for a line read before (its number and text as Line and LineNumber gave them).
    [[noreturn]] void FailAt(long lineNo, std::string line, const std::string& what) {
        lineNo_ = lineNo;
        line_ = std::move(line);
        Fail(what);
    }

    // The words of the next line, at least count of them.
    std::vector<std::string> Words(size_t count, const std::string& what) {
        ++lineNo_;
        if (!ReadTextLine(f_, line_)) Fail("missing " + what);
        std::vector<std::string> w = StorageLineWords(line_);
        if (w.size() < count) Fail("short line of " + what);
        return w;
    }

    // The lines left in the block, each with its number in the file: up to a line that
    // opens another block, the end of the file and, with stopAtEmpty, an empty line. A
    // reader that has read all it places names what is left instead of passing over it.
    std::vector<std::pair<long, std::string>> RestOfBlock(bool stopAtEmpty) {
        std::vector<std::pair<long, std::string>> rest;
        std::string line;
        while (f_ && ReadTextLine(f_, line)) {
            ++lineNo_;
            const size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos) {
                if (stopAtEmpty) break;
                continue;
            }
            if (line[first] == '[') break;
            rest.emplace_back(lineNo_, line);
        }
        return rest;
    }

    // The line last read and its number in the file.
    const std::string& Line() const { return line_; }
    long LineNumber() const { return lineNo_; }

    long Integer(const std::string& word, const std::string& what) {
        long v = 0;
        if (!ParseWholeInteger(word, v)) Fail(what + " \"" + word + "\" is not a whole number");
        return v;
    }

    // The words of the next line (at least count), whose first two are the grids' rows and
    // columns: they must be the run's.
    std::vector<std::string> GridSizeLine(size_t count, const std::string& what, long nrows, long ncols) {
        std::vector<std::string> w = Words(count, what);
        const long rows = Integer(w[0], "the row count"), cols = Integer(w[1], "the column count");
        if (rows != nrows || cols != ncols)
            Fail("the grids have " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                 " columns, the run's grid " + std::to_string(nrows) + " and " + std::to_string(ncols));
        return w;
    }

private:
    std::FILE* f_;
    std::string path_;
    const char* block_;
    long lineNo_;
    messagestream* msg_;
    std::string line_;
};
