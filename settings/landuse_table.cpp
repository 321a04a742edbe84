/*
 * Turns the section "[landuse_table]" of the control file into landuserecord objects and checks
 * them on the way. LanduseTable::Read gathers the text of one entry at a time and hands it to the
 * one-line or the block reader. It then warns of slips, judges the ranges and compares the code
 * with those already read. Reading failures travel as thrown int codes, and Read adds the line of
 * the entry before passing them on. Once all entries are stored, the summary in entry 0 is filled
 * and the code map built; PositionOf finds nothing before that.
 */
#include "settings/landuse_table.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/control_ranges.h"
#include "framework/known_names.h"
#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/value_ranges.h"
#include "settings/name_checks.h"
#include "settings/table_text.h"

using namespace tabletext;

namespace {

// Both the one-line reader and the surplus check split with this set, so they count the same
// words; "\r" keeps a carriage return from sticking to the last number of a line.
const char* const kWhite = " \t\r\n\v\f";

// Keywords that open a block entry, in the order they are tested.
const char* const kMethodKeywords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                       "DynamicPhenology_3", "DynamicPhenology_4"};

// The keys of a block entry, in reading order.
const std::vector<std::string> kBlockKeys = {
    "RootDist", "TReduWet", "useInternalParameters", "LimitReduWet", "HReduDry", "StartVegetationPeriodForBalance",
    "StopVegetationPeriodForBalance", "JDVegetationResetForBalance", "JDVegetationWriteForBalance", "IntercepCap",
    "StressFactorDynPhen", "JulDays", "F*", "DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart", "maxStartJDforDP1",
    "DP2_t0_dorm", "DP2_t1_dorm", "DP2_T_Bf", "DP2_T_Bc", "DP2_Par_a", "DP2_Par_b", "DP2_Offset_1", "DP2_Offset_2",
    "DP4_t0_dorm", "DP4_t1_dorm", "DP4_T0", "DP4_T1", "DP4_Par_a", "DP4_Par_b", "DP4_T_xylstop", "DP4_t_xs1",
    "DP4_SPSLF", "ForcingThreshold", "Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep", "rs_interception",
    "rs_evaporation", "SoilTillage", "SR_cultivation", "SR_CropDistX", "SR_CropDistY", "SR_K_ST", "SR_C_WR",
    "SR_rough_coeff1", "SR_rough_coeff2", "SR_StemDiameter", "SR_ResidCovrg", "n-factor", "nf_freezing",
    "nf_thawing"};

// The whole token must be consumed, so "0.5x" is refused rather than read as 0.5. An empty token
// needs its own test because its length 0 could equal a count of 0.
bool wholeDecimal(const std::string& token, double& v) {
    return ParseDecimal(token.c_str(), v) == token.size() && !token.empty() && std::isfinite(v);
}

// Refuses a value of the entry outside its declared range (error of the land-use
// table): the albedo and the fractions (cover, residue cover, the relative saturation
// where the wet reduction of uptake starts and its limit) outside [0, 1], a negative
// leaf area, roughness, root depth, suction limit, n-factor, resistance or crop spacing,
// a tillage day that is no
// day of the year. A slip (9 for 0.9, a lost minus) is refused rather than cut. Values
// the entry does not give (-9999.9 and below) are not judged.
void checkLanduseRanges(messagestream* msg, const valuesource& where, const landuserecord& r) {
    const std::pair<const char*, const std::vector<double>*> rows[] = {
        {"Albedo", &r.Albedo}, {"VCF", &r.VCF},       {"SR_ResidCovrg", &r.SR_ResidCovrg},
        {"LAI", &r.LAI},       {"Z0", &r.Z0},         {"RootDepth", &r.RootDepth},
        {"n-factor", &r.nFactor}, {"rsc", &r.rsc},  {"rs_interception", &r.rs_interception},
        {"rs_evaporation", &r.rs_evaporation}, {"SR_StemDiameter", &r.SR_StemDiameter}};
    // A value outside its plausible band is named once per key of the entry; a resistance
    // of 0 (open water, a wet surface) is no slip.
    for (const auto& [key, values] : rows) {
        // Carried along the row: once one value has drawn a warning, the later ones are passed
        // with judge false.
        bool warned = false;
        // Element 0 only repeats a later element, so it is left out; the value numbers in the
        // messages therefore count from 1 as in the control file.
        for (size_t k = 1; k < values->size(); ++k) {
            const double v = (*values)[k];
            if (v <= -9999) continue;
            valuesource w = where;
            w.context = "land use " + std::to_string(r.code) + ", value " + std::to_string(k);
            // The test on "rs" catches rsc, rs_interception and rs_evaporation. A zero there only
            // switches off the judging of plausibility; CheckControlRange is still called for it.
            const bool judge = !warned && !(key[0] == 'r' && key[1] == 's' && v == 0);
            warned = CheckControlRange(msg, w, "[landuse_table]", key, v, ERR_LANDUSE_TABLE, judge) || warned;
        }
    }
    // A one-line entry holds just the placeholder in element 0, so this loop does not run for it
    // and -9999 is never judged as a day.
    for (size_t k = 1; k < r.SoilTillage.size(); ++k) {
        valuesource w = where;
        w.context = "land use " + std::to_string(r.code) + ", value " + std::to_string(k);
        CheckControlRange(msg, w, "[landuse_table]", "SoilTillage", r.SoilTillage[k], ERR_LANDUSE_TABLE);
    }
    const std::pair<const char*, double> values[] = {{"TReduWet", r.TReduWet},       {"LimitReduWet", r.LimitReduWet},
                                                     {"HReduDry", r.HReduDry},       {"nf_freezing", r.nf_freezing},
                                                     {"nf_thawing", r.nf_thawing},   {"SR_CropDistX", r.SR_CropDistX},
                                                     {"SR_CropDistY", r.SR_CropDistY}};
    for (const auto& [key, v] : values) {
        if (v <= -9999) continue;
        valuesource w = where;
        w.context = "land use " + std::to_string(r.code);
        CheckControlRange(msg, w, "[landuse_table]", key, v, ERR_LANDUSE_TABLE);
    }
}

}  // namespace

// ---------------------------------------------------------------- record

landuserecord::landuserecord() = default;

// Read passes the position in the table as a provisional code, so a message about an entry whose
// own code cannot be read still names a number.
landuserecord::landuserecord(int c) : code(c) {}

void landuserecord::failEntry(messagestream* msg, const std::string& text) const {
    *msg << "FATAL: landuse table code " << code << ": some values could not be read\n" << text << "[end-entry]";
    throw ERR_LANDUSE_TABLE;
}

// readOneLine throws without a message; here a bad number, a missing word and exhausted memory all
// end in the same FATAL message and error code.
void landuserecord::ReadLanduseEntryOldFormat(messagestream* msg, const std::string& line, int variant) {
    try {
        readOneLine(line, variant);
    } catch (int) {
        failEntry(msg, line);
    } catch (const std::bad_alloc&) {
        failEntry(msg, line);
    }
}

// code name albedo rsc[12] JulDays[4] LAI[4] Z0[4] VCF[4] RootDepth[4] (RootDist HReduDry)
void landuserecord::readOneLine(const std::string& line, int variant) {
    const std::vector<std::string> tok = Split(line, kWhite);
    // Shared by both lambdas below, so integers and decimals are taken from one running position;
    // it moves on only after a word was read successfully.
    size_t next = 0;
    auto number = [&]() {
        double v = 0;
        if (next >= tok.size() || !wholeDecimal(tok[next], v)) throw ERR_LANDUSE_TABLE;
        ++next;
        return v;
    };
    auto integer = [&]() {
        int v = 0;
        if (next >= tok.size() || !ParseInteger(tok[next], v)) throw ERR_LANDUSE_TABLE;
        ++next;
        return v;
    };

    // The code goes straight into the field so that failEntry can name it. The other values wait
    // in locals, so a word that cannot be read leaves the remaining fields as they were.
    code = integer();
    if (next >= tok.size() || tok[next].size() > kMaxNameLength) throw ERR_LANDUSE_TABLE;
    const std::string entryName = tok[next++];
    const double albedo = number();
    double months[12];
    for (double& m : months) m = number();
    int days[4];
    for (int& d : days) d = integer();
    double courses[4][4];  // LAI, Z0, VCF, RootDepth at the fix points
    for (auto& course : courses)
        for (double& v : course) v = number();
    double rootDist = 0, hReduDry = 0;
    // The line needs 35 words (code, name, albedo, 12 + 4 + 16 numbers) and 37 with these two.
    // warnLanduseSlips uses the same totals, so a change of the layout must be made in both.
    if (variant == 2) {
        rootDist = number();
        hReduDry = number();
    }

    name = entryName;
    method = LANDUSE_ONELINE;
    JulDayCount = 4;
    // Element 0 is the last fix point moved back a year, so days before the first fix point also
    // lie in an interval. With days 110, 150, 250, 280 it is 280 - 366 = -86.
    JulDays = {days[3] - 366, days[0], days[1], days[2], days[3]};
    shiftedJulDays = JulDays;
    // One albedo for the whole year, repeated over the fix points 0..4 so that it can be read like
    // the other rows.
    Albedo.assign(5, albedo);
    rsc.assign(14, 0.0);
    for (int m = 1; m <= 12; ++m) rsc[m] = months[m - 1];
    // December before January and January after December close the year, so a monthly course can
    // run across its ends without a special case.
    rsc[0] = rsc[12];
    rsc[13] = rsc[1];
    // The order must match that of the courses read above: LAI, Z0, VCF, RootDepth.
    std::vector<double>* rows[4] = {&LAI, &Z0, &VCF, &RootDepth};
    for (int r = 0; r < 4; ++r) {
        rows[r]->assign(5, 0.0);
        for (int k = 1; k <= 4; ++k) (*rows[r])[k] = courses[r][k - 1];
        (*rows[r])[0] = (*rows[r])[4];
    }
    // Positive for the first two fix points and negative for the last two; element 0 repeats
    // element 4 as in the other rows.
    AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
    TReduWet = 0.95;
    LimitReduWet = 0;
    if (variant == 2) {
        RootDist = rootDist;
        HReduDry = hReduDry;
    }
    // Soil evaporation resistance follows the canopy resistance month by month.
    rs_evaporation = rsc;
    // Must follow the setting of JulDayCount, which gives the length of the rows filled there.
    setOneLineDefaults();
}

void landuserecord::setOneLineDefaults() {
    // Element 0 is included, so the four fix points of a one-line entry give rows of 5 values.
    const size_t n1 = static_cast<size_t>(JulDayCount) + 1;
    rs_interception.assign(14, 20.0);  // monthly, as rsc
    SoilTillageCount = 0;
    // One placeholder keeps the vector from being empty, so GetSoilTillage hands out a valid
    // pointer together with the count 0.
    SoilTillage.assign(1, -9999);
    SR_cultivation = 3;
    SR_CropDistX = 0.3;
    SR_CropDistY = 0.3;
    SR_K_ST = 10;
    SR_C_WR = 1.5;
    // The getters read elements 1..3; the leading 0.0 only fills element 0.
    SR_rough_coeff1 = {0.0, 0.0198, 0.712, 0.142};
    SR_rough_coeff2 = SR_rough_coeff1;
    SR_StemDiameter.assign(n1, 0.01);
    SR_ResidCovrg.assign(n1, 0.01);
    // -9999.9 marks a value that is not given; checkLanduseRanges skips everything from -9999
    // down.
    nFactor.assign(n1, -9999.9);
    nf_freezing = -9999.9;
    nf_thawing = -9999.9;
}

void landuserecord::MonthLengths(int year, int lengths[13]) {
    static const int base[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Copied into the caller's array, which must hold 13 elements; the shared table stays
    // untouched, so the leap day of one year cannot leak into another call.
    std::copy(base, base + 13, lengths);
    if (IsLeapYear(year)) lengths[2] = 29;
}

int landuserecord::DayOfYear(int day, int month, int year) const {
    if (month < 1 || month > 12) throw ERR_DAY_OF_YEAR;
    int lengths[13];
    MonthLengths(year, lengths);
    long jd = day;
    // Adds the full months before the date: 1 March of a leap year gives 1 + 31 + 29 = 61.
    for (int m = 1; m < month; ++m) jd += lengths[m];
    if (jd < 0 || jd > 366) throw ERR_DAY_OF_YEAR;
    return static_cast<int>(jd);
}

// Also -1 for an index outside the row, so a caller need not know its length; element 0 is a valid
// index.
double landuserecord::GetForcingThreshold(int i) const {
    if (method != LANDUSE_DYNAMICPHENOLOGY3 || i < 0 || static_cast<size_t>(i) >= ForcingThreshold.size()) return -1;
    return ForcingThreshold[static_cast<size_t>(i)];
}

void landuserecord::InitDynamicStart(int day, int month, int year) {
    if (method != LANDUSE_DYNAMICPHENOLOGY1 && method != LANDUSE_DYNAMICPHENOLOGY2 &&
        method != LANDUSE_DYNAMICPHENOLOGY4)
        return;
    // Set before the date is converted, so it stays set when DayOfYear throws.
    dynamicStartFlag = 1;
    const int jd = DayOfYear(day, month, year);
    // With dynamicFixPoint -1 (none) this is 0, the fix point carried over from the year before.
    const int following = dynamicFixPoint + 1;
    // TStart changes only for a start later than the latest allowed day. With maxStartJDforDP1 150
    // and the following fix point on day 120, TStart becomes 30; otherwise it keeps its value.
    if (jd > maxStartJDforDP1 && following >= 0 && following <= JulDayCount)
        TStart = maxStartJDforDP1 - JulDays[static_cast<size_t>(following)];
}

// ---------------------------------------------------------------- table

std::unordered_map<int, int> MakeCodePositions(const std::vector<int>& codesFrom1) {
    // The two branches differ only for repeated codes. Codes {5, 5} map 5 to position 2, the last
    // entry; codes {2, 2} keep 2 at position 1, because the second entry equals its own position
    // and emplace does not overwrite.
    std::unordered_map<int, int> map;
    map.reserve(codesFrom1.size());
    for (size_t i = 0; i < codesFrom1.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const int c = codesFrom1[i];
        // An entry whose code differs from its position replaces the cells of that code;
        // one whose code equals its position leaves them, unless an entry replaced them before.
        if (c != position)
            map[c] = position;
        else
            map.emplace(c, position);
    }
    return map;
}

// 0 can stand for "no entry" because positions start at 1 and entry 0 is the summary.
int LanduseTable::PositionOf(int c) const {
    auto it = positions.find(c);
    return it == positions.end() ? 0 : it->second;
}

// Entry 0 is skipped because its code is the number of entries, not a land use. The map does not
// follow later changes of entries or codes; call this again after them.
void LanduseTable::BuildPositions() {
    std::vector<int> codes;
    for (size_t i = 1; i < entries.size(); ++i) codes.push_back(entries[i].code);
    positions = MakeCodePositions(codes);
}

namespace {

// Slips that leave an entry readable but not as meant, named with a WARNING: values
// beyond the end of a row, and fix points that are not in ascending order where the
// courses run between them in that order.
void warnLanduseSlips(messagestream& msg, const valuesource& where, const landuserecord& r, const std::string& text,
                      bool block, int variant) {
    const std::string head = "WARNING: control file " + where.file + ", line " + std::to_string(where.line) +
                             ": land use " + std::to_string(r.code) + ": ";
    const size_t n = static_cast<size_t>(r.JulDayCount);
    if (!block) {
        // 37 words for variant 2, 35 for the others, as readOneLine takes them.
        const size_t holds = 37 - (variant == 2 ? 0 : 2);
        const std::vector<std::string> words = Split(text, kWhite);
        if (words.size() > holds) {
            std::string rest;
            for (size_t i = holds; i < words.size(); ++i) rest += words[i] + " ";
            const std::string surplus = LeadingNumberWords(rest);
            if (!surplus.empty())
                msg << head << "the one-line entry holds " << holds
                    << " values (code, name, albedo, 12 rsc, 4 JulDays, 4 each of LAI, Z0, VCF and RootDepth"
                    << (variant == 2 ? ", RootDist, HReduDry" : "") << "); the surplus \"" << surplus
                    << "\" after them is left unread" << "[end-entry]";
        }
    } else {
        // The search starts at the brace, so words in the heading of the block are not taken for
        // keys.
        const size_t brace = text.find('{');
        const std::string body = brace == std::string::npos ? std::string() : text.substr(brace);
        std::vector<const char*> rows = {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep", "rs_interception",
                                         "rs_evaporation", "SR_StemDiameter", "SR_ResidCovrg", "n-factor"};
        // Only this method carries the row, so for the others the key is not checked for surplus
        // values.
        if (r.method == LANDUSE_DYNAMICPHENOLOGY3) rows.insert(rows.begin(), "ForcingThreshold");
        for (const char* key : rows) {
            std::string v;
            const size_t p = FindKey(body, key, 0, false, false);
            if (p == std::string::npos || !CutValue(body, p, key, v)) continue;
            const std::string surplus = SurplusNumbers(v, n);
            if (!surplus.empty())
                msg << head << key << " holds one value per fix point, and JulDays gives " << n
                    << "; the surplus \"" << surplus << "\" after them is left unread (is a day missing in JulDays?)"
                    << "[end-entry]";
        }
        // A value ends at its ';': numbers after it that stand before any "key =" (a
        // second tillage day in "SoilTillage = 110; 300;") are read by no key.
        for (const barevalues& b : BareValuesAfterSemicolons(body)) {
            const std::string key = b.key.empty() ? std::string("the key before it") : b.key;
            msg << head << "\"" << b.numbers << "\" after the ';' that ends the value of " << key
                << " belongs to no key and is left unread (a value runs from its '=' to its ';': write " << key
                << " = <values>; with every value before the ';')" << "[end-entry]";
        }
    }
    // The standard courses run from fix point to fix point in the order written: a day
    // before the one ahead of it turns the seasons round. Dynamic phenology gives days
    // other meanings and is not checked.
    if (r.method == LANDUSE_ONELINE || r.method == LANDUSE_VARIABLEDAYCOUNT)
        for (size_t k = 2; k <= n && k < r.JulDays.size(); ++k)
            if (r.JulDays[k] < r.JulDays[k - 1]) {
                msg << head << "JulDays are not in ascending order: day " << r.JulDays[k] << " (fix point " << k
                    << ") follows day " << r.JulDays[k - 1]
                    << "; the courses are read in the order written and run backwards between them" << "[end-entry]";
                // The first step back is enough; one warning per entry.
                break;
            }
}

}  // namespace

std::unique_ptr<LanduseTable> LanduseTable::Read(modelobject& obj, int variant) {
    messagestream& msg = *obj.msg;
    controlfile& f = obj.controlFile;
    obj.FindSection("[landuse_table]", true);
    int count = 0;
    obj.ReadControlValue(f, "%d", &count, "number of entries in [landuse_table]");
    // A count of 0 is accepted and gives a table with the summary alone, reset day 1 and write day
    // 365.
    if (count < 0) {
        msg << "FATAL: landuse table: the number of entries must not be negative (here " << count << ")"
            << "[end-entry]";
        ReportLine(obj, f.tokenLine());
        throw ERR_LANDUSE_TABLE;
    }

    auto table = std::make_unique<LanduseTable>();
    // Reserves entry 0 for the summary before the loop, so that entry i of the control file lands
    // at index i.
    table->entries.emplace_back();
    std::unordered_map<int, long> firstLineOfCode;
    std::string line;
    for (int i = 1; i <= count; ++i) {
        if (!ReadTableLine(obj, line)) {
            msg << "FATAL: landuse table: the control file " << f.name() << " ends after " << (i - 1) << " of the "
                << count << " entries of [landuse_table]"
                << "[end-entry]";
            throw ERR_LANDUSE_TABLE;
        }
        // Taken before CompleteBlock reads further lines, so that messages about a block point to
        // where it begins.
        const long firstLine = f.tokenLine();
        const char* keyword = nullptr;
        for (const char* k : kMethodKeywords) {
            // The keyword, "method" and "{" must all stand on the first line of the entry; a line
            // with only some of them, such as a land use named after a keyword, is read as a
            // one-line entry.
            if (line.find(k) != std::string::npos && line.find("method") != std::string::npos &&
                line.find('{') != std::string::npos) {
                keyword = k;
                break;
            }
        }
        // Extends line to the whole block, which the reader and the checks below then work on.
        if (keyword && !CompleteBlock(obj, line)) {
            msg << "FATAL: landuse table: the block of entry " << i << " beginning on line " << firstLine
                << " of the control file " << f.name() << " is not closed by \"}\" before the end of the file"
                << "[end-entry]";
            throw ERR_LANDUSE_TABLE;
        }
        landuserecord record(i);
        try {
            if (keyword)
                record.ReadLanduseEntry(obj.msg, line, keyword);
            else
                record.ReadLanduseEntryOldFormat(obj.msg, line, variant);
        } catch (int) {
            // A misspelt key leaves the key it stands for absent: named with the refusal.
            if (keyword)
                for (const std::string& slip :
                     MisspeltAbsentKeys(line.substr(std::min(line.find('{'), line.size())), kBlockKeys))
                    msg << "FATAL: land use " << record.code << ": " << slip << "[end-entry]";
            // The reader has already written what failed; this adds where the entry stands, and
            // the rethrow keeps the error code.
            ReportLine(obj, firstLine);
            throw;
        }
        const valuesource where{f.name(), firstLine, ""};
        // Runs only after a successful read, because it relies on the method, JulDayCount and
        // JulDays of the record.
        warnLanduseSlips(msg, where, record, line, keyword != nullptr, variant);
        if (keyword)
            WarnBlockKeys(msg, f.path(), firstLine, line, "land use " + std::to_string(record.code),
                          "a land-use block", kBlockKeys, true, {}, &obj.warnings);
        checkLanduseRanges(obj.msg, where, record);
        // emplace leaves an existing code alone, so seen then points to the line of its first
        // definition.
        const auto [seen, added] = firstLineOfCode.emplace(record.code, firstLine);
        if (!added)
            RefuseValue(obj.msg, where,
                        "land use " + std::to_string(record.code) + " is defined twice (first on line " +
                            std::to_string(seen->second) + ")",
                        ERR_LANDUSE_TABLE);
        table->entries.push_back(std::move(record));
    }

    // Taken only now: push_back in the loop may move the entries and would leave an earlier
    // reference dangling.
    landuserecord& summary = table->entries[0];
    summary.code = count;
    summary.JDVegetationResetForBalance = 1;
    summary.JDVegetationWriteForBalance = 365;
    // The first entry with a day of at least 1 decides for the whole table. One-line entries keep
    // the field's default of 1, so one ahead of all blocks settles the reset day at 1.
    for (int i = 1; i <= count; ++i)
        if (table->entries[i].JDVegetationResetForBalance >= 1) {
            summary.JDVegetationResetForBalance = table->entries[i].JDVegetationResetForBalance;
            break;
        }
    // Here the field's default is 0, so one-line entries are passed over: a one-line entry
    // followed by a block with write day 300 gives 300.
    for (int i = 1; i <= count; ++i)
        if (table->entries[i].JDVegetationWriteForBalance >= 1) {
            summary.JDVegetationWriteForBalance = table->entries[i].JDVegetationWriteForBalance;
            break;
        }
    table->BuildPositions();
    return table;
}
