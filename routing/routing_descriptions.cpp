// Constructor of the river-routing module: the settings of "[routing_model]", the
// routing descriptions ("TG" lines with their "OL", "SUMTRIB", "ZL" elements),
// the arrays of the network, the routed-discharge statistics and the observed series.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/control_ranges.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "routing/routing_module.h"
#include "framework/switch_sets.h"

namespace {

// Counted on the joined text of a description, so the blanks put between its lines count too; a
// longer text ends the setup with code 40.
constexpr size_t kMaxDescription = 12000;
// Sub-basins behind the '&' signs of a SUMTRIB. The leading one is not counted, so an element
// joins up to 9 + 1 = 10 sub-basins.
constexpr int kMaxMembers = 9;
// A keyword belongs in this list as soon as it may stand in a description: it makes a line part of
// the block (HasAnyKeyword) and ends the values of the element before it (ElementEnd). The order
// has no meaning.
const char* const kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

// The cast is needed because isalnum is undefined for negative char values, which umlauts have
// where char is signed.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }


// One keyword anywhere in the line is enough, so "# TG 5" still counts as a description line; the
// '#' is no word character and does not hide the TG.
bool HasAnyKeyword(const std::string& line) {
    for (const char* k : kKeywords)
        if (FindKeyword(line, k, 0) != std::string::npos) return true;
    return false;
}

// The number at pos (after blanks), whole up to a blank or one of ",()&=", position
// after it: "2.5" is no sub-basin code, "1-e6" no value.
const char* const kValueEnds = ",()&=";

// On failure pos and out keep their values, so the caller can still report the place. On success
// pos stands behind the number, which lets calls be chained along a line.
bool NumberAt(const std::string& text, size_t& pos, double& out) {
    const numberfield f = ReadNumberField(text, pos, kValueEnds, false);
    if (f.status != numberfield::OK) return false;
    out = f.value;
    pos = f.end;
    return true;
}

// Same contract as NumberAt, but the field must be a whole number; used for sub-basin codes,
// inflow numbers, rows and columns.
bool IntegerAt(const std::string& text, size_t& pos, long& out) {
    const numberfield f = ReadNumberField(text, pos, kValueEnds, false, true);
    if (f.status != numberfield::OK) return false;
    out = static_cast<long>(f.value);
    pos = f.end;
    return true;
}

// Names of the values of an element, as the manual lists them.
const char* const kChannelLabels[10] = {"kh", "kv", "Bh", "Bv", "Th", "Mh", "Mv", "I", "L", "AE"};
// The order is the reading order: the first value is taken as the area, the second as the
// discharge factor, whatever the labels in the text say.
const char* const kOutletLabels[2] = {"AE", "AF"};

// The label written just before the '=' at eq ("kh" in "(kh=6"); empty when none.
std::string LabelBefore(const std::string& text, size_t eq) {
    // Walks back from the '=' in two steps, first over blanks, then over word characters. In "(kh
    // = 6" the '=' is at 4, e stops at 3 and b at 1, which gives "kh".
    size_t e = eq;
    while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    size_t b = e;
    while (b > 0 && IsWordChar(text[b - 1])) --b;
    return text.substr(b, e - b);
}

// Compares whole labels without regard to case, so "BH" is "Bh". This stays unambiguous only while
// no two labels of one element differ in case alone.
bool SameLabel(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// An element's text as written, for messages: at most 80 characters, blanks at the end left out.
std::string AsWritten(const std::string& text, size_t from, size_t to) {
    std::string s = text.substr(from, to - from);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    // 77 characters and three dots make the 80. Blanks were trimmed before, so they do not push a
    // short text over the limit.
    if (s.size() > 80) s = s.substr(0, 77) + "...";
    return s;
}

// An element's keyword and number ("OL 6") for messages: the text from pos up to its
// first '(' or '='.
std::string ElementName(const std::string& text, size_t pos) {
    // When neither '(' nor '=' follows, the name is cut 40 characters behind pos, so a message
    // does not quote the rest of the description.
    const size_t stop = text.find_first_of("(=", pos);
    return AsWritten(text, pos, std::min(stop == std::string::npos ? text.size() : stop, pos + 40));
}

// Splits at white space; runs of blanks give no empty words, and a blank line gives an empty
// vector. A file name containing a blank therefore falls into two words.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
        size_t e = p;
        while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
        // With trailing blanks p has reached the end of the line and e equals p: nothing is stored
        // and the loop ends.
        if (e > p) w.push_back(line.substr(p, e - p));
        p = e;
    }
    return w;
}

}  // namespace

// Start of the next element behind pos, or the text's length. pos must already be past the
// element's own keyword, otherwise that keyword is found and the element looks empty. A keyword
// that is not found gives npos, the largest size_t, which std::min drops.
size_t ElementEnd(const std::string& text, size_t pos) {
    size_t end = text.size();
    for (const char* k : kKeywords) end = std::min(end, FindKeyword(text, k, pos));
    return end;
}

// Position of the next keyword at a word boundary from pos; npos when none.
size_t FindKeyword(const std::string& text, const char* keyword, size_t pos) {
    const size_t len = std::strlen(keyword);
    for (size_t p = text.find(keyword, pos); p != std::string::npos; p = text.find(keyword, p + 1)) {
        // The two sides are tested differently. Before the keyword no letter, digit or underscore
        // may stand; behind it only a letter is refused, so that "OL6" is found as well as "OL 6",
        // while "OLD" and "XOL" are not.
        const bool before = p == 0 || !IsWordChar(text[p - 1]);
        const bool after = p + len >= text.size() || !std::isalpha(static_cast<unsigned char>(text[p + len]));
        if (before && after) return p;
    }
    return std::string::npos;
}

int abflussmodellklasse::CountOccurrences(const std::string& text, const char* keyword) {
    int n = 0;
    // The search resumes one character behind the hit; from p itself the same hit would be found
    // without end.
    for (size_t p = FindKeyword(text, keyword, 0); p != std::string::npos; p = FindKeyword(text, keyword, p + 1))
        ++n;
    return n;
}

// Reads the control file from top to bottom and then sizes the arrays that depend on what was
// read. Failures inside are thrown as int codes and end up in *error; the object exists even then,
// so the caller has to look at *error before using it. Any other exception gives
// ERR_OTHER_EXCEPTION.
abflussmodellklasse::abflussmodellklasse(int* error, messagestream* m, statisticdescriptor* table, int tableSize,
                                         const ModelSettings& settings, gridtable* grids, const zonetable* sz,
                                         long hour, long day, long month, long year, int spinUpSwitch,
                                         int startState, int tracers, tracerrecord* tracerTab)
    : teilmodellklasse(m, "routing_model", settings, grids, 1) {
    *error = 0;
    try {
        // Both early returns leave *error at 0. A missing section, or a process with a rank other
        // than 0, is no failure, but the network arrays below are then not set up.
        if (OpenSection(true) == 0) return;
        if (processRank != 0) {
            CloseControlFile();
            return;
        }
        *msg << "file " << "abfluss" << ", module river routing" << "[end-entry]";
        if (!sz) SetQgArrays(nullptr);  // no soil-model sub-basins: nothing to route
        replaceObserved = flowControl == 2;
        soilZones = sz;
        startStateMode = startState;
        // A first value only: where a lake grid exists, the lake settings further down replace it
        // or set it to 0.
        readgrids = startState;
        spinUp = spinUpSwitch;
        startDate[0] = hour;
        startDate[1] = day;
        startDate[2] = month;
        startDate[3] = year;
        tracerCount = tracers;
        tracerTable = tracerTab;
        routedUnit = settings.secondSwitch;

        // Without soil zones n is 0 and the arrays hold just their element 0. Sub-basins are
        // numbered from 1 throughout, so an index of 0 can stand for "none".
        const int n = sz ? sz->count : 0;
        net.n = n;
        net.dt = timeInterval;
        net.fraction.assign(n + 1, 0.0);
        net.factor.assign(n + 1, 1.0);
        codeOfIndex.assign(n + 1, 0);
        for (int i = 1; i <= n; ++i) {
            net.fraction[i] = sz->records[i].share;
            codeOfIndex[i] = static_cast<int>(sz->records[i].code);
        }
        // Entry 0 is the whole grid: its area in km2, whereas entries 1 to n are shares of it. The
        // area of a sub-basin is the product of both, for example 200 km2 x 0.25 = 50 km2.
        if (n > 0) net.fraction[0] = sz->records[0].share;
        // Filled from index 1; a 0 marks a free slot, which is what appendOrder in
        // ParseDescription looks for.
        routingOrder.assign(2 * n + 1, 0);
        downstream.assign(n + 1, 0);
        descriptionOfOutlet.assign(n + 1, 0);
        observedColumn.assign(n + 1, 0);
        tributaryOf.assign(n + 1, 0);
        observedColumnLine.assign(n + 1, 0);

        ReadSettings();
        // Tested before InitTracers, so that nothing is set up for a number of tracers the routing
        // cannot carry.
        if (tracerCount > 9) {
            *msg << "FATAL: river routing carries at most 9 tracers, not " << tracerCount << "[end-entry]";
            throw 17;
        }
        if (tracerCount > 0) {
            int e = 0;
            InitTracers(&e, tracerCount, tracerTable, table, tableSize);
            if (e) throw e;
        }
        precOnLakesIndex = NextFreeGridIndex(1);
        // The index has to be tested before the grid is allocated and registered under it.
        if (precOnLakesIndex > GRIDTABLE_LAST) {
            *msg << "FATAL: no more free grids in memory, (max. " << GRIDTABLE_LAST + 1 << ")!" << "[end-entry]";
            throw 12;
        }
        precOnLakes = matrix(firstRow, lastRow, 1, ncols, nrows);
        RegisterGrid(precOnLakesIndex, "PrecOnLakes", precOnLakes, nullptr, 0, "PrecOnLakes", 0, firstRow, lastRow);

        controlLines = ReadTextLines(controlFile.path());
        // Continues at the line where ReadSettings stopped, so nothing may move the reading
        // position in between.
        ReadDescriptions();
        // Lake settings (after the descriptions: the section is sought from the start).
        if (GetGridIndex("lake_codes", false) == 0) {
            *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
                 << "Lake modelling is switched off for " << ModuleName << ".\n" << "[end-entry]";
        } else {
            FindSection("[lake_model]", true);
            ReadControlValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ");
            lakeSwitch = CheckSwitch(msg, controlFile, "[lake_model]", "switch", lakeSwitch, ERR_CONTROLFILE);
            // A spin-up runs without lakes whatever the control file says. The switch has been
            // read and checked all the same, so a wrong value is reported in a spin-up too.
            if (spinUp != 0) lakeSwitch = readgrids = 0;
            if (lakeSwitch != 0) {
                std::string skipped;
                // Exactly three lines between the switch and readgrids are passed over without a
                // look at their content; a change to the layout of the section must be matched
                // here.
                for (int k = 0; k < 3; ++k) controlFile.readLine(skipped);
                ReadControlValue(controlFile, "%d", &readgrids, "readgrids for ");
                // Any value but 0 reads the lake's water from the cells.
                if (readgrids != 0 && readgrids != 1)
                    *msg << "WARNING: control file " << controlFile.name() << ", line " << controlFile.tokenLine()
                         << ": readgrids " << readgrids << " of [lake_model] is no value of its set (0: the lakes start "
                         << "from V0 of their SP element, 1: from the ponded water read as the soil's start state); "
                         << "it is read as 1" << "[end-entry]";
            } else {
                // With the lakes off, the value taken from startState is dropped as well.
                readgrids = 0;
            }
            lakeCodes = Grid("lake_codes", false);
        }
        SetUpElements();

        // Areas, tables, statistics.
        int maxElements = 0;
        for (int d = 1; d <= Descriptions(); ++d) maxElements = descriptions[d]->desc.MaxStorageElements(maxElements);
        for (int d = 1; d <= Descriptions(); ++d) {
            routingclass& rc = *descriptions[d];
            // The area of the control file is compared with the zone's area D x sum, and the zone
            // wins when they differ by more than 0.001 km2. With D = 200 km2 and sum = 0.25 the
            // zone has 50 km2; a stated 40 km2 is replaced by that.
            const double sum = rc.desc.CheckSubbasinAreas(net);
            const double D = net.fraction[0];
            if (D > 0 && std::fabs(rc.desc.area - D * sum) > 0.001) {
                *msg << "INFO: Basin " << rc.desc.outletCode << ": area in contr.file: " << rc.desc.area
                     << " <-> zone-grid " << D * sum << " (adjusted to the latter)" << "[end-entry]";
                // The limits are rescaled so that limit x area stays what it was with the stated
                // area: for 40 km2 stated and 50 km2 in the zone, Qmin is multiplied by 0.8. This
                // has to run before rc.desc.area is overwritten below. Abstractions are numbered
                // from 1.
                for (size_t a = 1; a < rc.abstractions.size(); ++a) {
                    AL_class& al = rc.abstractions[a];
                    al.Qmin *= rc.desc.area / (D * sum);
                    al.Qmax *= rc.desc.area / (D * sum);
                    al.area = D * sum;
                }
                // A description that routes nothing into its outlet and yet gives more than
                // the outlet's own area has most likely lost an element line.
                if (rc.desc.ChannelCount() == 0 && rc.desc.area > 1.05 * D * sum)
                    *msg << "WARNING: Basin " << rc.desc.outletCode << ": the area in the control file, "
                         << rc.desc.area << " km2, is larger than the sub-basin's own zone, " << D * sum
                         << " km2, and nothing is routed into it (no OL, SUMTRIB or ZL): are inflows missing? "
                         << "The zone's area is used" << rc.where << "[end-entry]";
                rc.desc.area = D * sum;
            }
            // Called for every description, adjusted or not, and only after its area is final.
            rc.WriteWQTables(net, codeOfIndex);
        }

        qstatZones.assign(sz ? sz->records.begin() : qstatZones.begin(), sz ? sz->records.end() : qstatZones.end());
        // Keeps one record in the list, so that the pointer handed to the statistics refers to an
        // element even with no sub-basins.
        if (qstatZones.empty()) qstatZones.resize(1);
        int e = 0;
        qstat = std::make_unique<routstatistic>(&e, msg, table, tableSize, nullptr, nrows, ncols, qstatZones.data(), n,
                                                qstatCode, 5, qstatFile, outputDirectory.c_str(), outputListCount,
                                                outputListCodes.data(), net.fraction.data());
        if (e) throw e;
        const char* title = routedUnit == 0   ? "routed discharge [mm per subbasin] "
                            : routedUnit == 1 ? "routed discharge [ m3 per sec ] "
                                              : "routed discharge (unknown measure)";
        observedDescriptor = qstat->WriteHeader(title, ModuleName, table, tableSize);

        // Inflows are stored behind the sub-basins at index n + number, so inflow 3 of a net with
        // 12 sub-basins sits at 15. The size therefore needs the counts from the descriptions and
        // cannot be fixed earlier.
        net.flows.Allocate(tracerCount, S, n + std::max(inflowCount, abstractionCount) + 3);
        net.maxirrig.assign(tracerCount + 1, std::vector<double>(n + 1, 0.0));
        net.maxirrigFromReservoirs.assign(tracerCount + 1, std::vector<double>(n + 1, 0.0));
        net.irrigationOwed.assign(n + 1, 0.0);
        observedMm.assign(n + 1, ROUTING_NODATA);
        // net keeps bare pointers into observedMm and descriptionOfOutlet. Neither vector may be
        // resized or reassigned to another size from here on, or net would read freed memory.
        net.observedMm = observedMm.data();
        net.descriptionOfOutlet = descriptionOfOutlet.data();
        net.replaceObserved = replaceObserved != 0;
        linearSums = std::make_unique<qualitysumtable>(n);
        logSums = std::make_unique<qualitysumtable>(n);
        OpenObserved();
        CloseControlFile();
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
}

// Takes the values in the fixed order of the section: the line with the discharge limits, the
// statistics file and its code, the observed file, the column pairs and the step offset. There are
// no names to search for, so a value added to the section must be read at its own place in this
// sequence.
void abflussmodellklasse::ReadSettings() {
    std::string line;
    controlfile& f = controlFile;
    // The line-read values of the section; blank lines before them are skipped, as
    // between the values read one by one.
    auto readValueLine = [&](std::string& l) {
        controlfile::Status st;
        // A '\r' counts as blank, so empty lines of a file with Windows line ends are skipped too.
        // The eof test ends the loop when only blank lines are left; the caller then gets a blank
        // line.
        do st = f.readLine(l);
        while (st == controlfile::OK && l.find_first_not_of(" \t\r") == std::string::npos && !f.eof());
        return st;
    };
    // Only an overlong line is told apart here; a line without usable numbers is caught by the
    // parse below.
    if (readValueLine(line) == controlfile::TOO_LONG) {
        *msg << "FATAL: string is too long (max. " << static_cast<long>(MAX_LINE) << " chars):\n" << line
             << "[end-entry]";
        throw 40;
    }
    const long settingsLine = f.tokenLine();
    size_t p = 0;
    double qmin, qmax, intervals;
    long sub;
    // The four calls share p and run from left to right, each starting where the last one stopped:
    // "0.1 1000 20 5" gives qmin 0.1, qmax 1000, 20 intervals and 5 inner steps. The intervals may
    // have a fraction, the inner steps may not.
    if (!NumberAt(line, p, qmin) || !NumberAt(line, p, qmax) || !NumberAt(line, p, intervals) ||
        !IntegerAt(line, p, sub)) {
        *msg << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \n"
                "not found in control file"
             << " (" << ControlSourceName(controlFileName) << ", line " << settingsLine << ")" << "[end-entry]";
        throw 17;
    }
    auto bad = [&](const char* what, double v) {
        *msg << "FATAL: error in control file, " << what << " " << v << " in " << ControlSourceName(controlFileName) << ", line "
             << settingsLine << " (section [routing_model])" << "[end-entry]";
        throw 17;
    };
    // The conditions are written as !(a > b) so that a NaN fails them as well. Equal minimum and
    // maximum discharges are accepted.
    if (!(qmin > 0)) bad("minimum specific discharge must be above 0, found", qmin);
    if (!(qmax >= qmin)) bad("maximum specific discharge must not be below the minimum, found", qmax);
    if (!(intervals >= 1) || intervals > 1e6) bad("table intervals must be at least 1, found", intervals);
    if (sub < 1 || sub > 100000) bad("sub-intervals must be at least 1, found", static_cast<double>(sub));
    ladder.qmin = qmin;
    ladder.qmax = qmax;
    ladder.intervals = intervals;
    S = static_cast<int>(sub);

    if (readValueLine(line) != controlfile::OK) ControlFileError("name of the Qstatfiles for ", ModuleName);
    {
        std::vector<std::string> w = Words(line);
        size_t q = 0;
        long code;
        // The code must fill its whole word: with "5,3" IntegerAt stops at the comma, q is 1 and
        // not 3, and the line is refused. Words after the second are not looked at.
        if (w.size() < 2 || !IntegerAt(w[1], q, code) || q != w[1].size())
            ControlFileError("name of the Qstatfiles for ", ModuleName,
                             "control file " + ControlSourceName(controlFileName) + ", line " +
                                 std::to_string(f.tokenLine()) + ": \"" + line +
                                 "\" needs the file name and a whole integer statistics code");
        qstatFile = w[0];
        qstatCode = static_cast<int>(code);
    }
    ReadControlValue(controlFile, "%s", &observedFile, "name of spec.discharge files for ");
    int pairs = 0;
    ReadControlValue(controlFile, "%d", &pairs, "number column descriptors for");
    if (pairs < 0 || pairs > 100000) {
        *msg << "FATAL: error in control file, number of column descriptors " << pairs << " in " << ControlSourceName(controlFileName)
             << ", line " << f.tokenLine() << "[end-entry]";
        throw 17;
    }
    // One pair per line, the sub-basin code first and its column second. With 0 pairs nothing is
    // read here.
    for (int k = 0; k < pairs; ++k) {
        if (readValueLine(line) != controlfile::OK) {
            *msg << "FATAL: error reading a subbasin index for column indexing in routing model" << " ("
                 << ControlSourceName(controlFileName) << ", end of file)" << "[end-entry]";
            throw 17;
        }
        size_t q = 0;
        long code, column;
        if (!IntegerAt(line, q, code)) {
            *msg << "FATAL: error reading a subbasin index for column indexing in routing model" << " ("
                 << ControlSourceName(controlFileName) << ", line " << f.tokenLine() << ")" << "[end-entry]";
            throw 17;
        }
        if (!IntegerAt(line, q, column) || column < 0) {
            *msg << "FATAL: error reading a column number for column indexing in routing model" << " ("
                 << ControlSourceName(controlFileName) << ", line " << f.tokenLine() << ")" << "[end-entry]";
            throw 17;
        }
        // Without soil zones the index is 0, so any pair is refused. Index 0 is the whole grid and
        // cannot be given a column either.
        const int idx = soilZones ? soilZones->IndexOfCode(code) : 0;
        if (idx < 1 || idx > net.n) {
            *msg << "FATAL: error in control file, column pair names sub-basin code " << code
                 << ", which is no sub-basin (" << ControlSourceName(controlFileName) << ", line " << f.tokenLine() << ")"
                 << "[end-entry]";
            throw 17;
        }
        // Stored by sub-basin, not by pair: a later pair with the same code replaces the earlier
        // one.
        observedColumn[idx] = static_cast<int>(column);
        observedColumnLine[idx] = f.tokenLine();
    }
    ReadControlValue(controlFile, "%d", &rSquareOffset, "steps before the observed comparison counts in ");
}

// Works in three steps: it collects the lines of the block, counts the elements over all of them,
// then joins each TG line with the lines up to the next TG and hands the text to ParseDescription.
// The counts must come first because the parsing of a ZL checks its number against the total.
void abflussmodellklasse::ReadDescriptions() {
    controlfile& f = controlFile;
    // The descriptions: lines holding a keyword; the first other line ends them.
    struct textline {
        std::string text;
        long line;
    };
    std::vector<textline> lines;
    std::string line;
    for (;;) {
        const controlfile::Status st = f.readLine(line);
        // The block has to be closed by a line without a keyword, so a file that ends within the
        // descriptions is an error (38), also when its last line is a complete element.
        if (st == controlfile::AT_END) {
            *msg << "FATAL: error reading a routing description from control file! (eof reached)." << " ("
                 << ControlSourceName(controlFileName) << ")" << "[end-entry]";
            throw 38;
        }
        if (st == controlfile::TOO_LONG) {
            *msg << "FATAL: string is too long (max. " << static_cast<long>(MAX_LINE) << " chars):\n" << line
                 << " (" << ControlSourceName(controlFileName) << ", line " << f.tokenLine() << ")" << "[end-entry]";
            throw 40;
        }
        if (!HasAnyKeyword(line)) {
            // This reads on through the section and leaves the file position behind it. That does
            // no harm to the lake settings, which are sought from the start of the file.
            WarnUnreadElementLines(f.tokenLine());
            break;
        }
        lines.push_back({line, f.tokenLine()});
        if (f.eof()) {
            *msg << "FATAL: unexpected end of control file reached reading routing descriptions" << " ("
                 << ControlSourceName(controlFileName) << ")" << "[end-entry]";
            throw 38;
        }
    }
    int nd = 0, nOL = 0, nSUM = 0, nAmp = 0, nZL = 0, nAL = 0, nSP = 0;
    for (const textline& l : lines) {
        // Counts lines with a TG, not the TGs themselves, because a description begins at a line.
        nd += CountOccurrences(l.text, "TG") > 0;
        nOL += CountOccurrences(l.text, "OL");
        nSUM += CountOccurrences(l.text, "SUMTRIB");
        // Each '&' brings one more tributary but no channel of its own. "OL 3" and "SUMTRIB 5&7&9"
        // give 1 + 2 + 1 = 4 tributaries and 1 + 1 = 2 channels.
        nAmp += static_cast<int>(std::count(l.text.begin(), l.text.end(), '&'));
        nZL += CountOccurrences(l.text, "ZL");
        nAL += CountOccurrences(l.text, "AL");
        nSP += CountOccurrences(l.text, "SP");
    }
    inflowCount = nZL;
    *msg << "number inbetween areas (routings)    : " << nd << "[end-entry]";
    *msg << "number tributaries  total      (OL)  : " << nOL + nAmp + nSUM << "[end-entry]";
    *msg << " - flowing into another at the end   : " << nOL << "[end-entry]";
    *msg << " - flowing into another at the start : " << nAmp + nSUM << "[end-entry]";
    *msg << "so the total of routingchannels is   : " << nOL + nSUM << "[end-entry]";
    *msg << "number of inflows              (ZL)  : " << nZL << "[end-entry]";
    *msg << "number of abstractions         (AL)  : " << nAL << "[end-entry]";
    *msg << "number reservoirs              (SP)  : " << nSP << "[end-entry]";
    if (nd == 0) {
        *msg << "WARNING: no routing descriptions found in the section [routing_model] of " << ControlSourceName(controlFileName)
             << ": only the sub-basins' own runoff is written" << "[end-entry]";
    }
    // ParseDescription takes the TG for granted. Testing the first line is enough, since every
    // later group starts where the joining loop below stopped, which is at a line with a TG.
    if (!lines.empty() && FindKeyword(lines[0].text, "TG", 0) == std::string::npos) {
        *msg << "FATAL: error reading a routing description from control file! The first description line "
             << lines[0].line << " of " << ControlSourceName(controlFileName) << " holds no TG." << "[end-entry]";
        throw 38;
    }
    net.inflows = inflowCount;
    descriptions.clear();
    // Element 0 stays empty, so that a description's number is its index and 0 can mean "no
    // description" in descriptionOfOutlet and tributaryOf.
    descriptions.resize(1);
    size_t k = 0;
    int number = 0;
    while (k < lines.size()) {
        std::string text = lines[k].text;
        const long first = lines[k].line;
        std::vector<std::pair<size_t, long>> starts = {{0, first}};
        ++k;
        while (k < lines.size() && FindKeyword(lines[k].text, "TG", 0) == std::string::npos) {
            // Without this blank the end of one line and the keyword of the next could run
            // together, and FindKeyword would no longer see a word boundary. The offset is taken
            // after it.
            text += ' ';
            starts.emplace_back(text.size(), lines[k].line);
            text += lines[k].text;
            ++k;
        }
        if (text.size() > kMaxDescription) {
            *msg << "FATAL: routing description beginning in line " << first << " of " << ControlSourceName(controlFileName)
                 << " is longer than " << static_cast<long>(kMaxDescription) << " characters" << "[end-entry]";
            throw 40;
        }
        ++number;
        *msg << "reading routing description " << number << "[end-entry]";
        ParseDescription(text, starts, number);
    }
}

void abflussmodellklasse::WarnUnreadElementLines(long endLine) {
    // The descriptions end at the first line without a keyword (a blank or comment
    // line among them, too); element lines after it up to the next section are named.
    controlfile& f = controlFile;
    std::vector<std::string> unread;
    size_t more = 0;
    std::string line;
    for (;;) {
        const controlfile::Status st = f.readLine(line);
        // A last line without a line end can arrive together with AT_END; it is still examined,
        // and the test after the keyword check ends the loop.
        if (st == controlfile::AT_END && line.empty()) break;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] == '[') break;
        if (HasAnyKeyword(line)) {
            // Ten lines are quoted and the rest only counted: 13 unread lines give ten quotations
            // "and 3 more".
            if (unread.size() < 10)
                unread.push_back("line " + std::to_string(f.tokenLine()) + " \"" + AsWritten(line, 0, line.size()) +
                                 "\"");
            else
                ++more;
        }
        if (st == controlfile::AT_END || f.eof()) break;
    }
    if (unread.empty()) return;
    *msg << "WARNING: the routing descriptions of [routing_model] in " << ControlSourceName(controlFileName)
         << " end at line " << endLine
         << ", which holds no element (a blank or comment line ends them); these element lines after it are "
            "left unread:";
    for (size_t k = 0; k < unread.size(); ++k) *msg << (k ? ", " : " ") << unread[k];
    if (more) *msg << " and " << static_cast<long>(more) << " more";
    *msg << "[end-entry]";
}

void abflussmodellklasse::WarnAreaBeyondGrid(const valuesource& w, double area) const {
    // A channel or outlet drains at most the grid and what flows in from beyond it, which
    // is never a thousand basins of the grid's size: such an area is most likely m2 given
    // for km2.
    const double grid = net.fraction.empty() ? 0.0 : net.fraction[0];
    // Silent when the grid's area is not known. For a grid of 150 km2 the limit is 150000 km2, so
    // 2.5 km2 written as 2500000 m2 is named.
    if (!(grid > 0) || !(area > 1000 * grid)) return;
    *msg << "WARNING: " << w.file << ", line " << w.line << ": " << w.context << ": AE = " << ValueText(area)
         << " km2 is more than 1000 times the area of all the grid's cells (" << ValueText(grid)
         << " km2), likely m2 given for km2; the value is taken as given" << "[end-entry]";
}

// Reads the TG first, then goes through the text once per kind of element: all OL, all SUMTRIB,
// all ZL, and ParseElements last. Channels are therefore numbered by kind and not by their order
// in the text. Marks in tributaryOf, downstream and routingOrder are set on the way and are not
// taken back when a fault is thrown, which ends the setup of the module.
void abflussmodellklasse::ParseDescription(const std::string& text,
                                           const std::vector<std::pair<size_t, long>>& lineStarts, int number) {
    const long line = lineStarts.front().second;
    const std::string where = " (routing description " + std::to_string(number) + " beginning in line " +
                              std::to_string(line) + " of " + ControlSourceName(controlFileName) + ")";
    // Does not return: the code behind a call may rely on the condition it has tested.
    auto fail17 = [&](const std::string& what) {
        *msg << "FATAL: error in control file, " << what << where << "[end-entry]";
        throw 17;
    };
    auto lineAt = [&](size_t pos) {
        long l = line;
        for (const auto& [offset, source] : lineStarts)
            if (offset <= pos) l = source;
        return l;
    };
    // 0 when there is no such sub-basin; the callers refuse any index below 1.
    auto subbasin = [&](long code) { return soilZones && code >= 0 ? soilZones->IndexOfCode(code) : 0; };
    // The count values of the element that starts at `start`, each the number after its
    // '=', all before `end` (the next element or the description's end): values never
    // run on into the next element. A value labelled with the name of another value is
    // read by position, with a WARNING; a label not in `labels` is not judged.
    auto elementValues = [&](size_t& pos, size_t start, size_t end, const char* const* labels, int count,
                             double* v) {
        // (Appended piece by piece: g++ 12 warns about a literal followed by a temporary.)
        const std::string element = std::string("\"")
                                        .append(ElementName(text, start))
                                        .append("\" (line ")
                                        .append(std::to_string(lineAt(start)))
                                        .append(" of ")
                                        .append(ControlSourceName(controlFileName))
                                        .append(")");
        // All '=' positions are collected before a value is read. A missing value is thus reported
        // as missing, with its name, before any number of the element is judged.
        std::vector<size_t> eqs;
        for (size_t q = pos; static_cast<int>(eqs.size()) < count; q = eqs.back() + 1) {
            const size_t eq = text.find('=', q);
            if (eq == std::string::npos || eq >= end) {
                const std::string beyond =
                    end >= text.size() ? std::string("the end of the routing description")
                                       : "the next element \"" + ElementName(text, end) + "\" in line " +
                                             std::to_string(lineAt(end));
                fail17("the element \"" + AsWritten(text, start, end) + "\" in line " +
                       std::to_string(lineAt(start)) + " holds " + std::to_string(eqs.size()) + " of its " +
                       std::to_string(count) + " values: no '=' for value " + std::to_string(eqs.size() + 1) + " (" +
                       labels[eqs.size()] + ") before " + beyond +
                       "; an element's values do not run on into the next element");
            }
            eqs.push_back(eq);
        }
        for (int j = 0; j < count; ++j) {
            const std::string label = LabelBefore(text, eqs[j]);
            // The label only serves to warn about values in the wrong order; "Bh=5" in first place
            // is still stored as kh. A value without a label raises no warning.
            if (!label.empty() && !SameLabel(label, labels[j]))
                for (int k = 0; k < count; ++k)
                    if (SameLabel(label, labels[k])) {
                        *msg << "WARNING: the element " << element << ": value " << j + 1 << " is labelled \""
                             << label << "\", the name of value " << k + 1 << "; it is read by position, as "
                             << labels[j] << where << "[end-entry]";
                        break;
                    }
            // One number up to its ',' or ')': "Bh=1 5" and "kh=1-e6" are no value.
            const numberfield f = ReadNumberField(text, eqs[j] + 1, kValueEnds, true);
            if (f.status == numberfield::NONE || f.status == numberfield::NOT_A_NUMBER)
                fail17("the value " + std::to_string(j + 1) + " (" + labels[j] + ") of the element " + element +
                       " after '=' is no number");
            if (f.status != numberfield::OK) {
                // Reached only when the number has already failed, so the comma that separates two
                // values is not mistaken. A digit before the comma, as in "0,5", marks a decimal
                // comma.
                const size_t comma = f.text.find(',');
                if (comma != std::string::npos && comma > 0 && std::isdigit(static_cast<unsigned char>(f.text[comma - 1])))
                    fail17("the value " + std::to_string(j + 1) + " (" + labels[j] + ") of the element " + element +
                           " is written with a decimal comma: \"" + f.text + "\"; write a decimal point");
                fail17(NumberFieldFault(f, "value " + std::to_string(j + 1) + " (" + labels[j] + ") of the element " +
                                               element));
            }
            v[j] = f.value;
            const size_t p = f.end;
            // pos ends behind the last value read. The loops over the elements continue their
            // search from there.
            pos = p;
        }
    };

    const size_t tgAt = FindKeyword(text, "TG", 0);
    // Moves past the keyword itself; otherwise ElementEnd would find this TG and leave no room for
    // its values.
    size_t pos = tgAt + 2;
    long outletCode;
    if (!IntegerAt(text, pos, outletCode)) fail17("no sub-basin code after TG");
    const int outlet = subbasin(outletCode);
    if (outlet < 1 || outlet > net.n) {
        *msg << "FATAL: there is no subbasin with code " << outletCode << where << "[end-entry]";
        throw 41;
    }
    // A sub-basin described twice would be routed, and counted at the outlet, twice.
    if (descriptionOfOutlet[outlet] != 0) {
        *msg << "FATAL: sub-basin " << outletCode << " is described twice: by routing description "
             << descriptionOfOutlet[outlet] << " and again" << where << "[end-entry]";
        throw 41;
    }
    double outletValues[2];
    elementValues(pos, tgAt, ElementEnd(text, pos), kOutletLabels, 2, outletValues);
    const double area = outletValues[0], factor = outletValues[1];
    // Both values must be above 0, and a NaN is refused too. Unlike the channel values they have
    // no default to fall back on.
    if (!(area > 0)) fail17("the area of TG " + std::to_string(outletCode) + " must be above 0");
    if (!(factor > 0)) fail17("the discharge factor of TG " + std::to_string(outletCode) + " must be above 0");
    {
        // The outlet's values in range, and within their plausible bands (a factor of 100
        // for 1, an area in m2).
        const valuesource w{ControlSourceName(controlFileName), lineAt(tgAt),
                            "[routing_model], routing description " + std::to_string(number) + ", TG " +
                                std::to_string(outletCode)};
        CheckControlRange(msg, w, "[routing_model]", "AE", area, 17);
        CheckControlRange(msg, w, "[routing_model]", "AF", factor, 17);
        WarnAreaBeyondGrid(w, area);
    }
    // Uses S, so ReadSettings has to have run before.
    auto rc = std::make_unique<routingclass>(msg, number, static_cast<int>(outletCode), outlet, area, factor, S,
                                             tracerCount);
    rc->where = where;
    // Marks the outlet as described, which is what the test for a second description above looks
    // at.
    descriptionOfOutlet[outlet] = number;
    auto appendOrder = [&](int idx) {
        // Takes the first free slot, so the order is that in which tributaries are met over all
        // descriptions, with the OL elements of a description before its SUMTRIB elements.
        for (size_t i = 1; i < routingOrder.size(); ++i)
            if (routingOrder[i] == 0) {
                routingOrder[i] = idx;
                return;
            }
    };
    // The ten channel values of the element whose keyword stands at `start`.
    auto readValues = [&](size_t& p, size_t start, double v[10]) {
        elementValues(p, start, ElementEnd(text, p), kChannelLabels, 10, v);
        // A value not above 0 takes its default; a sign or digit lost in typing would
        // change the channel unseen.
        static const char* const kDefaults[10] = {"0.01", "0.01", "0.1", "0.1", "0.1",
                                                  "1", "1", "0.001 (its square root 0.0316)", "1", "1e-06"};
        // This only reports. The values go on to SetChannelParams as they were read, and those not
        // above 0 skip the range check because the warning already covers them.
        for (int j = 0; j < 10; ++j)
            if (!(v[j] > 0))
                *msg << "WARNING: the element \"" << ElementName(text, start) << "\" (line " << lineAt(start)
                     << " of " << ControlSourceName(controlFileName) << "): value " << j + 1 << " ("
                     << kChannelLabels[j] << ") = " << v[j] << " is not above 0 and takes its default "
                     << kDefaults[j] << where << "[end-entry]";
            else  // a given value lies in its range (a slope of 2 is 200 %, a Strickler of 0.04 a Manning n)
                CheckControlRange(msg,
                                  {ControlSourceName(controlFileName), lineAt(start),
                                   "[routing_model], routing description " + std::to_string(number) + ", element \"" +
                                       ElementName(text, start) + "\""},
                                  "[routing_model]", kChannelLabels[j], v[j], 17);
        // A channel's width grows with about the square root of the area it drains (2 to
        // 5 m per sqrt(km2) for natural channels): one far wider than that (in cm, the
        // area in m2 aside) is named.
        const double widest = 30 * std::sqrt(v[9]) + 10;
        // For AE = 4 km2 the limit is 30 x 2 + 10 = 70 m. The added 10 m keep tiny areas from
        // being named too easily: 0.01 km2 still allows 13 m. The test of v[9] also keeps out the
        // root of a negative area.
        if (v[2] > 0 && v[9] > 0 && v[2] > widest)
            *msg << "WARNING: " << ControlSourceName(controlFileName) << ", line " << lineAt(start)
                 << ": [routing_model], routing description " << number << ", element \"" << ElementName(text, start)
                 << "\": Bh = " << ValueText(v[2]) << " m is wider than a channel draining AE = " << ValueText(v[9])
                 << " km2 is (at most about " << ValueText(std::round(widest)) << " m), likely cm given for m; the "
                 << "value is taken as given" << "[end-entry]";
        // A main channel deeper than it is wide: the depth in cm, most likely.
        if (v[2] > 0 && v[4] > v[2])
            *msg << "WARNING: " << ControlSourceName(controlFileName) << ", line " << lineAt(start)
                 << ": [routing_model], routing description " << number << ", element \"" << ElementName(text, start)
                 << "\": Th = " << ValueText(v[4]) << " m is deeper than the main channel is wide (Bh = "
                 << ValueText(v[2]) << " m), likely cm given for m; the value is taken as given" << "[end-entry]";
        if (v[9] > 0)
            WarnAreaBeyondGrid({ControlSourceName(controlFileName), lineAt(start),
                                "[routing_model], routing description " + std::to_string(number) + ", element \"" +
                                    ElementName(text, start) + "\""},
                               v[9]);
    };
    // A sub-basin drains into one outlet only; a second channel from it would carry its water again.
    auto drainsOnce = [&](int idx, long code) {
        // tributaryOf holds the number of the description that routes a sub-basin and is kept over
        // all descriptions, so a repetition is found in another description as well as in the same
        // one.
        if (tributaryOf[idx] != 0) {
            *msg << "FATAL: sub-basin " << code << " is a tributary twice: routing description "
                 << tributaryOf[idx] << " already routes it" << where << "[end-entry]";
            throw 41;
        }
        tributaryOf[idx] = number;
    };
    // Reads the code at p, moves p behind it and returns the sub-basin's index, at least 1. It
    // also books the sub-basin as drained, so it may be called only once per element.
    auto tributary = [&](size_t& p, const char* kind, long& code) {
        if (!IntegerAt(text, p, code)) fail17(std::string("no sub-basin code after ") + kind);
        const int idx = subbasin(code);
        if (idx < 1 || idx > net.n) {
            *msg << "FATAL: there cant be a tributary with code " << code << " for no subbasin (according to zones)"
                 << where << "[end-entry]";
            throw 41;
        }
        drainsOnce(idx, code);
        return idx;
    };

    int element = 0;
    for (size_t p = FindKeyword(text, "OL", 0); p != std::string::npos; p = FindKeyword(text, "OL", p)) {
        // Start of the keyword, kept for messages and line numbers while p moves on through the
        // values.
        const size_t at = p;
        p += 2;
        ++element;
        long code;
        const int idx = tributary(p, "OL", code);
        // An outlet routed into itself would be a loop in the network.
        if (code == outletCode) {
            *msg << "FATAL: subbasin " << outletCode << ": code of tributary " << element << " (" << code
                 << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \n"
                    "the same subbasin. Use a reservoir instead.\n"
                 << where << "[end-entry]";
            throw 41;
        }
        double v[10];
        readValues(p, at, v);
        // The member lists are empty because an OL has a single source; the closing 0 stands where
        // a ZL passes its inflow mode.
        rc->SetChannelParams(net, CHANNEL_OL, static_cast<int>(code), idx, {}, {}, v, ladder, 0);
        appendOrder(idx);
        downstream[idx] = outlet;
    }
    for (size_t p = FindKeyword(text, "SUMTRIB", 0); p != std::string::npos; p = FindKeyword(text, "SUMTRIB", p)) {
        const size_t at = p;
        p += 7;
        ++element;
        long code;
        const int idx = tributary(p, "SUMTRIB", code);
        if (code == outletCode) {
            *msg << "FATAL: subbasin " << outletCode << ": code of tributary " << element << " (" << code
                 << ") is equal to subbasin code!" << where << "[end-entry]";
            throw 41;
        }
        // The leading sub-basin is entered first and its members follow as written: "SUMTRIB
        // 5&7&9" gives the order 5, 7, 9.
        appendOrder(idx);
        std::vector<int> memberCodes, members;
        size_t end = p;
        while (end < text.size() && text[end] != ' ' && text[end] != '(' && text[end] != 'k') ++end;
        // The list ends at the first blank, '(' or 'k' (of a "kh" written directly behind it), so
        // it must be written without blanks: in "5&7 &9" only 7 is taken as a member.
        for (size_t a = text.find('&', p); a != std::string::npos && a < end; a = text.find('&', a + 1)) {
            size_t q = a + 1;
            long mc;
            if (!IntegerAt(text, q, mc)) fail17("no sub-basin code after '&'");
            const int mi = subbasin(mc);
            if (mi < 1 || mi > net.n) {
                *msg << "FATAL: there cant be a tributary with code " << mc
                     << " for no subbasin (according to zones)" << where << "[end-entry]";
                throw 41;
            }
            // The outlet's own code may stand among the members. It is not booked as drained here,
            // since the description of the next outlet downstream has to be able to name it as its
            // tributary.
            if (mc != outletCode) drainsOnce(mi, mc);
            // Tested before the member is stored: nine are accepted and the tenth '&' is refused.
            if (static_cast<int>(members.size()) == kMaxMembers) {
                *msg << "FATAL: a SUMTRIB holds at most " << kMaxMembers + 1 << " sub-basins" << where
                     << "[end-entry]";
                throw 41;
            }
            memberCodes.push_back(static_cast<int>(mc));
            members.push_back(mi);
            appendOrder(mi);
            downstream[mi] = outlet;
        }
        // Continues behind the member list, so that the ten channel values are sought from there.
        p = end;
        double v[10];
        readValues(p, at, v);
        rc->SetChannelParams(net, CHANNEL_SUMTRIB, static_cast<int>(code), idx, memberCodes, members, v, ladder, 0);
    }
    for (size_t p = FindKeyword(text, "ZL", 0); p != std::string::npos; p = FindKeyword(text, "ZL", p)) {
        const size_t at = p;
        p += 2;
        ++element;
        long inflowNumber;
        if (!IntegerAt(text, p, inflowNumber)) fail17("no inflow number after ZL");
        // Inflows are numbered over the whole basin and not per description. With three ZL
        // elements in all descriptions together, the numbers 1 to 3 are valid.
        if (inflowNumber < 1 || inflowNumber > inflowCount) {
            *msg << "FATAL: there is/are only " << inflowCount << " inflow(s) for the entire basin,\n but the codes "
                 << "ranges from 1 to at least " << inflowNumber << "! in " << ModuleName << where << "[end-entry]";
            throw 42;
        }
        // The first '=' of a ZL belongs to its mode and not to a channel value. It has to stand
        // before the next keyword, or the mode of a following element would be read.
        const size_t eq = text.find('=', p);
        if (eq == std::string::npos || eq >= ElementEnd(text, p))
            fail17("no '=' before the inflow mode of the element \"" + ElementName(text, at) + "\" in line " +
                   std::to_string(lineAt(at)));
        size_t q = eq + 1;
        while (q < text.size() && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
        size_t we = q;
        while (we < text.size() && !std::isspace(static_cast<unsigned char>(text[we]))) ++we;
        // The mode reaches up to the next white space and must match exactly, in lower case.
        const std::string mode = text.substr(q, we - q);
        q = we;
        int modeCode = 0;
        std::string file;
        // Defaults for the modes that read no file; 5 is the first column behind the date.
        long startRow = 0, column = 5;
        double constant = 0;
        if (mode == "constant") {
            modeCode = INFLOW_CONSTANT;
            const numberfield f = ReadNumberField(text, q, kValueEnds, true);
            if (f.status == numberfield::NONE || f.status == numberfield::NOT_A_NUMBER)
                fail17("the constant inflow value is no number");
            if (f.status != numberfield::OK) {
                if (f.text.find(',') != std::string::npos)
                    fail17("the constant inflow of the element \"" + ElementName(text, at) + "\" in line " +
                           std::to_string(lineAt(at)) + " is written with a decimal comma; write a decimal point");
                fail17(NumberFieldFault(f, "the constant inflow of the element \"" + ElementName(text, at) +
                                               "\" in line " + std::to_string(lineAt(at))));
            }
            constant = f.value;
            q = f.end;
            // Both ends of the range are allowed, and a NaN fails the test.
            if (!(constant >= 0 && constant <= 1e6)) {
                *msg << "FATAL: error in control file, constant inflow " << inflowNumber << " = " << constant
                     << " m3/s is outside its allowed range [0, 1000000] m3/s" << where << "[end-entry]";
                throw 42;
            }
        } else if (mode == "extern") {
            modeCode = INFLOW_EXTERN;
            while (q < text.size() && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
            size_t fe = q;
            while (fe < text.size() && !std::isspace(static_cast<unsigned char>(text[fe]))) ++fe;
            // The file name ends at white space, so it cannot contain blanks; the start row and
            // then the column follow it.
            file = text.substr(q, fe - q);
            q = fe;
            if (file.empty() || file.size() > 299) {
                *msg << "FATAL: the file name of inflow " << inflowNumber << " is empty or longer than 299 characters"
                     << where << "[end-entry]";
                throw 42;
            }
            if (!IntegerAt(text, q, startRow) || !IntegerAt(text, q, column))
                fail17("start row and column of an extern inflow are no whole numbers");
            if (column < 5) {
                *msg << "FATAL: inflow " << inflowNumber << " in " << file << ": column " << column
                     << " is below 5 (columns 1 to 4 hold the date)" << where << "[end-entry]";
                throw 38;
            }
        } else if (mode == "intern") {
            modeCode = INFLOW_INTERN;
        } else {
            *msg << "FATAL: the modus \"" << mode.substr(0, 19) << "\" is not supported for inflow " << inflowNumber
                 << where << "[end-entry]";
            throw 42;
        }
        // The channel values are sought behind the mode and its own values. From further back the
        // '=' of the mode would be taken for that of kh, and each value would move by one place.
        p = q;
        // Index of the inflow in the flow arrays, behind the n sub-basins; their allocation in the
        // constructor leaves room for it.
        const int x = net.n + static_cast<int>(inflowNumber);
        // startDate is stored as hour, day, month, year, so passing it from 3 down to 0 hands over
        // year, month, day, hour.
        rc->SetInflowParams(static_cast<int>(inflowNumber), modeCode, file, startRow, constant, static_cast<int>(column),
                            startDate[3], startDate[2], startDate[1], startDate[0]);
        rc->inflows.back().line = line;
        double v[10];
        readValues(p, at, v);
        rc->SetChannelParams(net, CHANNEL_ZL, static_cast<int>(inflowNumber), x, {}, {}, v, ladder, modeCode);
        // Taken after SetChannelParams has added the channel, so the count is the number of that
        // channel, counted from 1. Before the call it would point to the one before.
        rc->inflows.back().channel = rc->desc.ChannelCount();
    }
    ParseElements(*rc, text);
    // Appended last and in the order of reading, so it lands at index number, behind the empty
    // element 0.
    descriptions.push_back(std::move(rc));
}
