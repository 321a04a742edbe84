// Block entries of the land-use table: "code name method <keyword> { key = value; ... }".
#include <cmath>
#include <new>

#include "framework/messagestream.h"
#include "settings/landuse_table.h"
#include "settings/table_text.h"

using namespace tabletext;

namespace {

// Carriage return and line feed are included, so a day list may run over several lines of the
// block.
const char* const kListDelimiters = " \t,\r\n";

// Keyed values of a block body (the text from its first '{'). A value that cannot be
// taken writes a message naming the key and the land use, then fails the entry.
class blockreader {
public:
    // Keeps only a reference to the body, so the string passed in must outlive the reader. The
    // callers hold it in a local or a parameter for the whole call.
    blockreader(const std::string& body, messagestream* msg, int code) : body_(body), msg_(msg), code_(code) {}

    // Never returns. Callers rely on that and go on without a check, for example readJulDays,
    // which uses days[n] right after the test for an empty list.
    [[noreturn]] void fail(const char* key, const std::string& what) const {
        *msg_ << "FATAL: parameter \"" << key << "\" for land use " << code_ << ": " << what << "[end-entry]";
        throw ERR_LANDUSE_TABLE;
    }
    // Throws at once, so an entry stops at its first absent mandatory key and the keys after it
    // are not read.
    [[noreturn]] void missing(const char* key) const {
        *msg_ << "FATAL: parameter \"" << key << "\" not found for land use " << code_ << "[end-entry]";
        throw ERR_LANDUSE_TABLE;
    }

    // Value text of key; false when the key is absent. A key without "= ... ;" fails.
    bool value(const char* key, std::string& v) const {
        // Three outcomes are kept apart: an absent key returns false and leaves v untouched, so
        // the caller can choose a default. A key that is present but malformed throws, and a good
        // one fills v.
        const size_t p = FindKey(body_, key, 0, false, false);
        if (p == std::string::npos) return false;
        // Without its '=' the key would take the value of the key after it.
        const std::string between = MissingEqualsText(body_, p, std::char_traits<char>::length(key));
        if (!between.empty())
            fail(key, "the key is followed by \"" + between + "\", not by \"=\" (write " + key + " = <value>;)");
        if (!CutValue(body_, p, key, v))
            fail(key, std::string("no value between \"=\" and \";\" (write ") + key + " = <value>;)");
        return true;
    }
    // The return value tells only whether the key is present. When it is absent, out stays as the
    // caller set it, and numberOr builds on that. A present key whose text holds no number gives
    // 0, not the caller's fallback.
    bool number(const char* key, double& out) const {
        std::string v;
        if (!value(key, v)) return false;
        // One whole number ("0,95", "5O", "1 5" are refused); a text without any gives 0.
        const numberfield f = KeyNumber(v);
        if (f.status == numberfield::NOT_ONE_NUMBER) fail(key, NumberFieldFault(f, key));
        out = f.status == numberfield::OK ? f.value : 0.0;
        return true;
    }
    // Reads the value as a double first and then converts it, so number's rules on malformed text
    // hold here too. When the key is absent, out is left alone, as integerOr needs.
    bool integer(const char* key, int& out) const {
        double d = 0;
        if (!number(key, d)) return false;
        if (!TruncateToInt(d, out)) fail(key, "the value " + std::to_string(d) + " is no 32-bit whole number");
        return true;
    }
    // The fallback is preset and survives only when the key is absent. A malformed value still
    // fails the entry instead of falling back.
    double numberOr(const char* key, double fallback) const {
        double d = fallback;
        number(key, d);
        return d;
    }
    int integerOr(const char* key, int fallback) const {
        int i = fallback;
        integer(key, i);
        return i;
    }
    double mandatoryNumber(const char* key) const {
        double d = 0;
        if (!number(key, d)) missing(key);
        return d;
    }
    int mandatoryInteger(const char* key) const {
        int i = 0;
        if (!integer(key, i)) missing(key);
        return i;
    }
    // A list of whole numbers (days) split at blanks, tabs and commas, at positions
    // 1..n of the result as the tables keep them (position 0 is left 0 for the caller).
    std::vector<int> days(const char* key, const std::string& v) const {
        // The result has one element more than the list: "1,90,366" gives {0, 1, 90, 366}. An
        // empty list therefore still has size 1, which is why callers take size() - 1 as the
        // count.
        const std::vector<std::string> tokens = Split(v, kListDelimiters);
        std::vector<int> out(tokens.size() + 1);
        for (size_t i = 0; i < tokens.size(); ++i)
            if (!ParseInteger(tokens[i], out[i + 1]))
                fail(key, "the day \"" + tokens[i] + "\" is not a whole number");
        return out;
    }

    // Used to quote values in messages. Text made only of blanks returns early, because there is
    // no first character to cut from.
    static std::string Trimmed(const std::string& v) {
        const size_t b = v.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return std::string();
        return v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
    }

private:
    const std::string& body_;
    messagestream* msg_;
    int code_;
};

}  // namespace

// Boundary for failures: the thrown error code and an exhausted memory both end in failEntry with
// the whole entry text. Other exception types pass through. The fields read before the failure
// keep their new values when failEntry is called.
void landuserecord::ReadLanduseEntry(messagestream* msg, const std::string& text, const std::string& methodKeyword) {
    try {
        readBlock(msg, text, methodKeyword);
    } catch (int) {
        failEntry(msg, text);
    } catch (const std::bad_alloc&) {
        failEntry(msg, text);
    }
}

// The order of the steps matters. The method is set first because readJulDays checks it, the code
// next because messages name it, and JulDays before any row because the rows take their length
// from JulDayCount.
void landuserecord::readBlock(messagestream* msg, const std::string& text, const std::string& methodKeyword) {
    if (methodKeyword == "VariableDayCount")
        method = LANDUSE_VARIABLEDAYCOUNT;
    else if (methodKeyword == "DynamicPhenology_1")
        method = LANDUSE_DYNAMICPHENOLOGY1;
    else if (methodKeyword == "DynamicPhenology_2")
        method = LANDUSE_DYNAMICPHENOLOGY2;
    else if (methodKeyword == "DynamicPhenology_3")
        method = LANDUSE_DYNAMICPHENOLOGY3;
    else if (methodKeyword == "DynamicPhenology_4")
        method = LANDUSE_DYNAMICPHENOLOGY4;
    else {
        *msg << "FATAL: landuse table method unknown " << text << "[end-entry]";
        throw ERR_LANDUSE_TABLE;
    }
    // Reset for every method, so a record without a dynamic start has defined values too.
    dynamicStartFlag = 0;
    TStart = -1;

    std::string first, second;
    int entryCode = 0;
    if (!FirstTwoWords(text, first, second) || !ParseInteger(first, entryCode)) {
        *msg << "FATAL: landuse table: a block entry must begin with its code (a whole number) and its name"
             << "[end-entry]";
        throw ERR_LANDUSE_TABLE;
    }
    code = entryCode;
    if (second.size() > kMaxNameLength) {
        *msg << "FATAL: landuse table code " << code << ": the name is longer than " << kMaxNameLength
             << " characters" << "[end-entry]";
        throw ERR_LANDUSE_TABLE;
    }
    name = second;

    // Keys are looked for only inside the braces, never in the header.
    const size_t brace = text.find('{');
    // Without a brace the body is empty, so no key can be found and the entry fails at RootDist,
    // the first mandatory one.
    const std::string body = brace == std::string::npos ? std::string() : text.substr(brace);
    const blockreader b(body, msg, code);

    RootDist = b.mandatoryNumber("RootDist");
    TReduWet = b.mandatoryNumber("TReduWet");
    std::string v;
    if (b.value("useInternalParameters", v)) {
        // Skips whatever stands before the first 0 or 1, such as blanks or an opening quote.
        const size_t p = v.find_first_of("01");
        if (p == std::string::npos)
            b.fail("useInternalParameters", "the value \"" + blockreader::Trimmed(v) + "\" holds no digit 0 or 1");
        useInternalParameters = v.substr(p);
        parameterMask = 0;
        // The first character sets the highest bit: "10100000" gives 0x80 + 0x20 = 160. Any
        // character other than 1 leaves its bit 0, and so do the missing ones of a short text, so
        // "11" gives 192. Characters after the eighth are ignored.
        for (size_t i = 0; i < 8 && i < useInternalParameters.size(); ++i)
            if (useInternalParameters[i] == '1') parameterMask |= 0x80 >> i;
    } else {
        // An absent key means that all eight bits are set.
        useInternalParameters = "11111111";
        parameterMask = 255;
    }
    LimitReduWet = b.numberOr("LimitReduWet", 0);
    HReduDry = b.mandatoryNumber("HReduDry");
    StartVegetationPeriodForBalance = b.integerOr("StartVegetationPeriodForBalance", 0);
    StopVegetationPeriodForBalance = b.integerOr("StopVegetationPeriodForBalance", 0);
    JDVegetationResetForBalance = b.integerOr("JDVegetationResetForBalance", -1);
    JDVegetationWriteForBalance = b.integerOr("JDVegetationWriteForBalance", -1);
    IntercepCap = b.numberOr("IntercepCap", -1);
    StressFactorDynPhen = b.numberOr("StressFactorDynPhen", 0);
    // Must come before the search for the dynamic fix point and before each readJulianDayRow call,
    // since both use JulDays or JulDayCount.
    readJulDays(msg, body);

    // Dynamic phenology keys: each absent one is named before the entry fails.
    auto dpNumber = [&](const char* key) { return b.mandatoryNumber(key); };
    auto dpInteger = [&](const char* key) { return b.mandatoryInteger(key); };
    // Four keys shared by all the dynamic phenology methods. Methods 1, 2 and 4 read them after
    // F*, method 3 reads them without it.
    auto dp1 = [&]() {
        DP1_t1_dorm = dpInteger("DP1_t1_dorm");
        DP1_T_Bf = dpNumber("DP1_T_Bf");
        JDReset_TStart = dpInteger("JDReset_TStart");
        maxStartJDforDP1 = dpInteger("maxStartJDforDP1");
    };
    if (method == LANDUSE_DYNAMICPHENOLOGY1 || method == LANDUSE_DYNAMICPHENOLOGY2 ||
        method == LANDUSE_DYNAMICPHENOLOGY4) {
        FStar = dpNumber("F*");
        dp1();
        // The first negative fix point (the last one excluded) is replaced by the dynamic start.
        TStart = -1;
        // Stays -1 when no fix point qualifies. With JulDays 1, -1, 200, 366 the loop stops at
        // position 2.
        dynamicFixPoint = -1;
        for (int i = 1; i <= JulDayCount - 1; ++i)
            if (JulDays[static_cast<size_t>(i)] < 0) {
                dynamicFixPoint = i;
                break;
            }
    }
    if (method == LANDUSE_DYNAMICPHENOLOGY2) {
        DP2_t0_dorm = dpInteger("DP2_t0_dorm");
        DP2_t1_dorm = dpInteger("DP2_t1_dorm");
        DP2_T_Bf = dpNumber("DP2_T_Bf");
        DP2_T_Bc = dpNumber("DP2_T_Bc");
        DP2_Par_a = dpNumber("DP2_Par_a");
        DP2_Par_b = dpNumber("DP2_Par_b");
        // Unlike numberOr, this reports the default it uses. The INFO appears only for an absent
        // key; a present one without a number gives 0 and no message.
        auto offset = [&](const char* key, double fallback) {
            double d = 0;
            if (b.number(key, d)) return d;
            *msg << "INFO: parameter \"" << key << "\" not found for land use " << code << "; Using default of "
                 << fallback << "[end-entry]";
            return fallback;
        };
        DP2_Offset_1 = offset("DP2_Offset_1", -3.4);
        DP2_Offset_2 = offset("DP2_Offset_2", 12);
    }
    if (method == LANDUSE_DYNAMICPHENOLOGY3) dp1();
    if (method == LANDUSE_DYNAMICPHENOLOGY4) {
        DP4_t0_dorm = dpInteger("DP4_t0_dorm");
        DP4_t1_dorm = dpInteger("DP4_t1_dorm");
        DP4_T0 = dpNumber("DP4_T0");
        DP4_T1 = dpNumber("DP4_T1");
        DP4_Par_a = dpNumber("DP4_Par_a");
        DP4_Par_b = dpNumber("DP4_Par_b");
        DP4_T_xylstop = dpNumber("DP4_T_xylstop");
        DP4_t_xs1 = dpInteger("DP4_t_xs1");
        DP4_SPSLF = dpInteger("DP4_SPSLF");
    }
    // Only this method has the row, and it is mandatory. readJulDays has by now made sure that its
    // fix points run from day 1 to day 366.
    if (method == LANDUSE_DYNAMICPHENOLOGY3) readJulianDayRow(msg, body, "ForcingThreshold", ForcingThreshold, true, 0);

    readJulianDayRow(msg, body, "Albedo", Albedo, true, 0);
    readJulianDayRow(msg, body, "rsc", rsc, true, 0);
    readJulianDayRow(msg, body, "LAI", LAI, true, 0);
    readJulianDayRow(msg, body, "Z0", Z0, true, 0);
    readJulianDayRow(msg, body, "VCF", VCF, true, 0);
    readJulianDayRow(msg, body, "RootDepth", RootDepth, true, 0);
    readJulianDayRow(msg, body, "AltDep", AltDep, true, 0);
    // When an optional row is absent, its fallback fills every fix point, position 0 included.
    readJulianDayRow(msg, body, "rs_interception", rs_interception, false, 20);
    readJulianDayRow(msg, body, "rs_evaporation", rs_evaporation, false, 200);
    readSoilTillage(msg, body);

    SR_cultivation = 3;
    if (b.value("SR_cultivation", v)) {
        // The words are searched as substrings, and "nonconserving" contains "conserving". It has
        // to be tested first, or a nonconserving entry would get 1 instead of 2.
        if (v.find("other") != std::string::npos)
            SR_cultivation = 3;
        else if (v.find("nonconserving") != std::string::npos)
            SR_cultivation = 2;
        else if (v.find("conserving") != std::string::npos)
            SR_cultivation = 1;
        else {
            *msg << "FATAL: no valid value for parameter \"SR_cultivation\" for land use " << code << "[end-entry]";
            throw ERR_LANDUSE_TABLE;
        }
    }
    SR_CropDistX = b.numberOr("SR_CropDistX", 0.3);
    SR_CropDistY = b.numberOr("SR_CropDistY", 0.3);
    SR_K_ST = b.numberOr("SR_K_ST", 10);
    SR_C_WR = b.numberOr("SR_C_WR", 1.5);
    // Both keys go through the same steps. The three coefficients stand at positions 1..3, and
    // position 0 repeats the third: "0.02 0.7 0.15" is stored as {0.15, 0.02, 0.7, 0.15}.
    for (auto [key, target] : {std::pair{"SR_rough_coeff1", &SR_rough_coeff1}, {"SR_rough_coeff2", &SR_rough_coeff2}}) {
        if (b.value(key, v)) {
            const std::string broken = FirstBrokenNumber(v);
            if (!broken.empty()) b.fail(key, "\"" + broken + "\" in the value \"" + blockreader::Trimmed(v) + "\" is not one number");
            const std::vector<double> c = ReadNumbers(v, 3);
            if (c.size() < 3 || !AllFinite(c))
                b.fail(key, "the value \"" + blockreader::Trimmed(v) + "\" does not begin with three finite numbers");
            *target = {c[2], c[0], c[1], c[2]};
        } else {
            *target = {0.0, 0.0198, 0.712, 0.142};
        }
    }
    readJulianDayRow(msg, body, "SR_StemDiameter", SR_StemDiameter, false, 0.01);
    readJulianDayRow(msg, body, "SR_ResidCovrg", SR_ResidCovrg, false, 0.01);
    readJulianDayRow(msg, body, "n-factor", nFactor, false, -9999.9);
    nf_freezing = b.numberOr("nf_freezing", -9999.9);
    nf_thawing = b.numberOr("nf_thawing", -9999.9);
}

// Fills JulDays at positions 1..JulDayCount and sets the count that every value row must match.
// The list needs at least one day.
void landuserecord::readJulDays(messagestream* msg, const std::string& body) {
    const blockreader b(body, msg, code);
    std::string v;
    if (!b.value("JulDays", v)) b.missing("JulDays");
    std::vector<int> days = b.days("JulDays", v);
    const size_t n = days.size() - 1;
    if (n == 0) b.fail("JulDays", "the list holds no day");
    // Position 0 is the last fix point moved back by 366 days, so a day before the first fix point
    // still has a predecessor. A last day of 350 gives -16, and 366 gives 0. readJulianDayRow puts
    // the matching value at position 0 of each row.
    days[0] = days[n] - 366;
    JulDayCount = static_cast<int>(n);
    JulDays = days;
    // Starts as a plain copy of JulDays, including position 0.
    shiftedJulDays = days;
    if (method == LANDUSE_DYNAMICPHENOLOGY3) {
        if (days[1] != 1) {
            *msg << "FATAL: Error in Landuse Table (Code: " << code
                 << "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not " << days[1]
                 << "[end-entry]";
            throw ERR_LANDUSE_TABLE;
        }
        if (days[n] != 366) {
            *msg << "FATAL: Error in Landuse Table (Code: " << code
                 << "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not " << days[n]
                 << "[end-entry]";
            throw ERR_LANDUSE_TABLE;
        }
    }
}

void landuserecord::readSoilTillage(messagestream* msg, const std::string& body) {
    const blockreader b(body, msg, code);
    std::string v;
    std::vector<int> days;
    if (b.value("SoilTillage", v)) days = b.days("SoilTillage", v);
    // An absent key leaves the vector without even position 0, and size() - 1 would then wrap
    // around to a huge count.
    const size_t n = days.empty() ? 0 : days.size() - 1;
    if (n == 0) {  // no tillage
        SoilTillageCount = 0;
        // One element remains, so position 0 exists even though the count is 0.
        SoilTillage.assign(1, -9999);
        return;
    }
    // The same wrap to the previous year as in JulDays.
    days[0] = days[n] - 366;
    SoilTillageCount = static_cast<int>(n);
    SoilTillage = std::move(days);
}

// Reads one value per fix point into positions 1..JulDayCount of row. The row always ends with
// JulDayCount + 1 elements, whether it was read or filled with the fallback, so it can be indexed
// in step with JulDays.
void landuserecord::readJulianDayRow(messagestream* msg, const std::string& body, const char* key,
                                     std::vector<double>& row, bool mandatory, double fallback) {
    const size_t n = static_cast<size_t>(JulDayCount);
    const blockreader b(body, msg, code);
    std::string v;
    if (!b.value(key, v)) {
        if (mandatory) b.missing(key);
        row.assign(n + 1, fallback);
        return;
    }
    // A word that begins as a number but is none ("0,15") would end the row early.
    const std::string broken = FirstBrokenNumber(v);
    if (!broken.empty())
        b.fail(key, "\"" + broken + "\" in the value \"" + blockreader::Trimmed(v) + "\" is not one number");
    const std::vector<double> values = ReadNumbers(v, n);
    if (values.size() < n)
        b.fail(key, "the value \"" + blockreader::Trimmed(v) + "\" holds " + std::to_string(values.size()) +
                        " numbers before anything else, but JulDays gives " + std::to_string(n) + " fix points");
    if (!AllFinite(values)) b.fail(key, "the value \"" + blockreader::Trimmed(v) + "\" holds a number out of range");
    row.assign(n + 1, 0.0);
    // Shifts the values by one position: with three fix points, "0.2 0.3 0.25" becomes {0.25, 0.2,
    // 0.3, 0.25}.
    for (size_t k = 1; k <= n; ++k) row[k] = values[k - 1];
    // Has to follow the loop, which sets row[n]. The value pairs with JulDays[0], the last fix
    // point one year earlier.
    row[0] = row[n];
}
