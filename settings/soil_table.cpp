/*
 * Reads the soil types of the control file's [soil_table] section into records that are checked
 * and ready for lookups. Each entry's text is classed as a brace block or a one-line form, parsed
 * by its record, held against the allowed ranges and compared with the entries before it, and only
 * then added to the table. Slot 0 of the entries and of the per-layer vectors is a spare, so soil
 * types and layers count from 1. Once all entries are in, an index from soil code to position is
 * built. Retention tables are filled while a one-line entry is parsed, whereas the freezing tables
 * are only sized then and need a later MakeFreezingCurveTables call.
 */
#include "settings/soil_table.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/known_names.h"
#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/plausible_bands.h"
#include "framework/value_ranges.h"
#include "settings/landuse_table.h"  // MakeCodePositions
#include "settings/name_checks.h"
#include "settings/table_text.h"

using namespace tabletext;

namespace {

// Accepts a token only if the number uses up all of it and is finite, so "0.3m", "inf" and an
// empty token are refused.
bool wholeDecimal(const std::string& token, double& v) {
    return !token.empty() && ParseDecimal(token.c_str(), v) == token.size() && std::isfinite(v);
}

// Thickness of the top layer of the one-line form, m.
constexpr double kTopLayer = 0.05;

// Allowed ranges of the soil table's values: wide enough for any real soil, narrow
// enough that the soil model never gets a value that creates or destroys water.
namespace soilrange {
constexpr valuerange thickness{"thickness", 0, 100, true, false, "m"};
constexpr valuerange ksat{"ksat", 0, 1, true, false, "m/s"};
constexpr valuerange thetaSat{"theta_sat", 0, 1, true, false, "m3/m3"};
constexpr valuerange thetaRes{"theta_res", 0, 1, false, true, "m3/m3"};
constexpr valuerange alpha{"alpha", 0, 1000, true, false, "1/m"};
constexpr valuerange parN{"Par_n", 1, 100, true, false};
constexpr valuerange parM{"Par_m", 0, 1, true, true};
constexpr valuerange parTau{"Par_tau", -100, 100};
constexpr valuerange kRecession{"k_recession", 0, 100, true, false, "per m"};
constexpr valuerange kReduction{"kReduction", 0, 100, true, false, "per m"};
constexpr valuerange ksatTopmodel{"ksat_topmodel", 0, 1, true, false, "m/s"};
constexpr valuerange fieldCapacity{"FCap", 0, 100, false, false, "percent"};
constexpr valuerange mSB{"mSB", 0, 100, false, false, "percent"};
constexpr valuerange evapMaxDepth{"EvapMaxDepth", 0, 100, false, false, "m"};
constexpr valuerange thicknessScaling{"ThicknessScaling", 0, 100, true, false};
constexpr valuerange maxInterflowDepth{"MaxInterflowDepth", 0, 1000, false, false, "m"};
constexpr valuerange macroThreshold{"PMacroThresh", 0, 1e6, false, false, "mm/h"};
constexpr valuerange macroCapacity{"MacroCapacity", 0, 1e6, false, false, "mm/h"};
constexpr valuerange macroDepth{"MacroDepth", 0, 100, false, false, "m"};
}  // namespace soilrange

}  // namespace

// The location may be null; an empty one is then used, and the context is the type's label in
// either case. The error code is the block one, but a one-line entry still ends with
// ERR_SOIL_ONELINE because ReadSoilEntryOldFormat replaces whatever is thrown.
void soiltyperecord::checkLayerCount(messagestream* msg, long long layers, const valuesource* where) const {
    valuesource w = where ? *where : valuesource{};
    w.context = Label();
    CheckCountRange(msg, w, "layers", layers, 1, kMaxSoilLayers, ERR_SOIL_BLOCK);
}

// The block flag picks the error code and also the set of values tested: scaling, recession,
// evaporation depth, interflow and macropore values belong to blocks, kReduction to the one-line
// form. The record must be completely parsed before the call.
void SoilTable::CheckRanges(messagestream* msg, const valuesource& where, const soiltyperecord& r, bool block,
                            bool plausibleBands) {
    const int error = block ? ERR_SOIL_BLOCK : ERR_SOIL_ONELINE;
    valuesource w = where;
    const std::string type = r.Label();
    w.context = type;
    // Captures w by reference, so a change of w.context below shows up in the messages of the
    // calls that follow it.
    auto single = [&](const valuerange& range, double v) { CheckValueRange(msg, w, range, v, error); };
    // The scaling first (it multiplies every thickness), then the layers (EvapMaxDepth
    // defaults to the top layer's thickness), then the single values.
    if (block) single(soilrange::thicknessScaling, r.ThicknessScaling);
    for (int k = 1; k <= r.layerCount; ++k) {
        const size_t i = static_cast<size_t>(k);
        w.context = type + ", layer " + std::to_string(k);
        single(soilrange::thickness, r.thickness[i]);
        if (block) single(soilrange::kRecession, r.k_recession[i]);
        single(soilrange::ksat, r.ksat[i]);
        single(soilrange::thetaSat, r.theta_sat[i]);
        single(soilrange::thetaRes, r.theta_res[i]);
        // Equal contents are refused too, since they leave no water range between saturated and
        // residual; the negated form also catches a NaN.
        if (!(r.theta_res[i] < r.theta_sat[i]))
            RefuseValue(msg, w,
                        "theta_res = " + ValueText(r.theta_res[i]) + " must be below theta_sat = " +
                            ValueText(r.theta_sat[i]),
                        error);
        single(soilrange::alpha, r.alpha[i]);
        single(soilrange::parN, r.Par_n[i]);
        single(soilrange::parM, r.Par_m[i]);
        single(soilrange::parTau, r.Par_tau[i]);
    }
    // A layer or conductivity in the wrong unit is taken, with one WARNING per soil type
    // and value naming its first layer outside the plausible band. The top layer is held
    // to a narrower band than the layers below it, which may be deep.
    // A negative dry density is not given (the heat section's default holds).
    for (const auto& [key, values] : {std::pair<const char*, const std::vector<double>*>{"thickness", &r.thickness},
                                      {"ksat", &r.ksat},
                                      {"DryDensity", &r.DryDensity},
                                      {"alpha", &r.alpha},
                                      {"Par_n", &r.Par_n}}) {
        if (!plausibleBands) break;
        const plausibleband* band = FindPlausibleBand("[soil_table]", key);
        // Only thickness has a second band, used from layer 2 on; for the other keys both pointers
        // are the same.
        const plausibleband* lower =
            std::string(key) == "thickness" ? FindPlausibleBand("[soil_table]", "thickness of a lower layer") : band;
        // A key without a band is skipped, and the size test stops at the end of a vector that is
        // shorter than the layer count.
        for (int k = 1; band && k <= r.layerCount && static_cast<size_t>(k) < values->size(); ++k) {
            w.context = type + ", layer " + std::to_string(k);
            const double v = (*values)[static_cast<size_t>(k)];
            // Works on a copy so that the key can be set back to the plain name; otherwise a
            // warning for a deeper layer would show the band's own title.
            plausibleband b = k > 1 && lower ? *lower : *band;
            b.key = key;
            // Leaving the loop at the first warning is what limits the output to one per value and
            // soil type. Negative values count as not given and are passed over.
            if (v >= 0 && WarnOutsideBand(msg, w, b, v)) break;
        }
    }
    w.context = type;
    // A negative value stands for not given and gets no warning.
    if (plausibleBands && r.KMinFrozenSoil >= 0)
        WarnOutsidePlausibleBand(msg, w, "[soil_table]", "KMinFrozenSoil", r.KMinFrozenSoil);
    single(soilrange::fieldCapacity, r.FCap);
    single(soilrange::mSB, r.mSB);
    single(soilrange::ksatTopmodel, r.ksat_topmodel);
    if (block) {
        single(soilrange::evapMaxDepth, r.EvapMaxDepth);
        single(soilrange::maxInterflowDepth, r.MaxInterflowDepth);
        // The record holds m/s while the range is in mm/h: 1e-6 m/s becomes 3.6 mm/h.
        single(soilrange::macroThreshold, r.PMacroThresh * 3.6e6);
        single(soilrange::macroCapacity, r.MacroCapacity * 3.6e6);
        single(soilrange::macroDepth, r.MacroDepth);
    } else {
        single(soilrange::kReduction, r.kReduction);
    }
}

// Turns any failure inside readOneLine into one message quoting the whole line and one error code,
// so the helpers there can throw without a message of their own.
void soiltyperecord::ReadSoilEntryOldFormat(messagestream* msg, const std::string& line, const valuesource* where) {
    try {
        readOneLine(msg, line, where);
    } catch (...) {
        *msg << "FATAL: soil table code " << code << ": some values could not be read\n" << line << "[end-entry]";
        throw ERR_SOIL_ONELINE;
    }
}

// The tokens have a fixed order: code, name, FCap, mSB, ksat_topmodel, suction, method, theta_sat,
// theta_res, alpha, Par_n, number of layers, layer thickness, maxratio, kReduction. Blanks
// separate tokens, so a name cannot contain one, and whatever follows the fifteenth token is
// ignored.
void soiltyperecord::readOneLine(messagestream* msg, const std::string& line, const valuesource* where) {
    const std::vector<std::string> tok = Split(line, " \t\r\n\v\f");
    size_t next = 0;
    // Moves on to the next token only after a successful read; a missing or malformed token
    // throws. The order of the calls below therefore is the file format.
    auto number = [&]() {
        double v = 0;
        if (next >= tok.size() || !wholeDecimal(tok[next], v)) throw ERR_SOIL_ONELINE;
        ++next;
        return v;
    };
    auto integer = [&]() {
        int v = 0;
        if (next >= tok.size() || !ParseInteger(tok[next], v)) throw ERR_SOIL_ONELINE;
        ++next;
        return v;
    };

    code = integer();
    if (next >= tok.size() || tok[next].size() > kMaxNameLength) throw ERR_SOIL_ONELINE;
    name = tok[next++];
    FCap = number();
    mSB = number();
    ksat_topmodel = number();
    suction = number();
    method = integer();
    if (method != 1) {
        *msg << "FATAL: error reading soil parameters for soil type " << code
             << ": only old method 1 (van-Genuchten Parameter) is supported in Pluvo newer than 6.4.\n"
             << "Use the new soil type table format instead."
             << "[end-entry]";
        throw ERR_SOIL_ONELINE;
    }
    // Kept in locals because the layer vectors can be sized only after the layer count has been
    // read and checked.
    const double thetaSat = number();
    const double thetaRes = number();
    const double a = number();
    const double parN = number();
    const int n = integer();
    const double u = number();
    maxratio = number();
    kReduction = number();
    // Layers 1 and 2 are always written, so the form needs two layers at least.
    if (n < 2) throw ERR_SOIL_ONELINE;
    checkLayerCount(msg, n, where);

    // One element more than layers, as layers are indexed from 1 to n.
    const size_t n1 = static_cast<size_t>(n) + 1;
    layerCount = n;
    horizonCount = 1;
    horizonLayers = {n, n};
    // Percent to a fraction: mSB = 35 and FCap = 10 give 0.25.
    capacityRange = (mSB - FCap) / 100;
    theta_sat.assign(n1, thetaSat);
    theta_res.assign(n1, thetaRes);
    alpha.assign(n1, a);
    Par_n.assign(n1, parN);
    // The usual Mualem relation m = 1 - 1/n, so Par_n = 2 gives 0.5. The test only prevents a
    // division by zero here; the allowed range of Par_n is applied later by CheckRanges.
    Par_m.assign(n1, parN != 0 ? 1 - 1 / parN : 0.0);
    Par_tau.assign(n1, 0.5);
    // The first two layers together make up one thickness u: u = 0.3 gives 0.05, 0.25, 0.3, 0.3
    // and so on. Their order matters, as the general value is written first and then overwritten
    // for layers 1 and 2.
    thickness.assign(n1, u);
    thickness[1] = kTopLayer;
    thickness[2] = u - kTopLayer;
    // Conductivity falls with the depth of the layer centre down to 2 m and stays below.
    ksat.assign(n1, 0.0);
    for (int i = 1; i <= n; ++i) {
        double z;
        if (i == 1)
            z = kTopLayer / 2;
        else if (i == 2)
            z = (thickness[2] - thickness[1]) / 2 + thickness[1];
        else
            z = (i - 1.5) * u;
        // Layer 3 with u = 0.3 has z = 0.45, so a kReduction of 0.1 leaves about 35 percent of
        // ksat_topmodel. Going from the top down matters, since a layer deeper than 2 m copies the
        // one above it; layer 1 is always shallower, so slot 0 is not read.
        ksat[i] = z <= 2.0 ? ksat_topmodel * std::pow(kReduction, z) : ksat[i - 1];
    }
    ksat[0] = ksat[1];
    // Values the one-line form does not give: those of a block without the keys.
    k_recession.assign(n1, 1.0);
    // Negative heat values mark "not given", which is why the band check in CheckRanges passes
    // over them.
    DryHeatCapacity.assign(n1, -1.0);
    DryDensity.assign(n1, -1.0);
    DryThermalConduct.assign(n1, -1.0);
    MaxInterflowDepth = 2;
    ThicknessScaling = 1;
    // Adds up to (n - 1) * u, because layers 1 and 2 share one u: four layers of 0.3 reach 0.9 m.
    totalDepth = 0;
    for (int i = 1; i <= n; ++i) totalDepth += thickness[i];
    for (double& p : SU_PAR) p = 0;
    thetaPointCount = 30;
    suctionPointCount = 30;
    // Has to follow the assignments above, as the retention tables are computed from the layer
    // count and the van Genuchten vectors.
    prepareLayerTables();

    // Guarantees that layer 2, which is u minus the top layer, is at least as thick as the top
    // layer; at the limit u = 0.1 both are 0.05 m.
    if (u < 2 * kTopLayer) {
        *msg << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << u
             << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " << kTopLayer
             << " m)"
             << "[end-entry]";
        throw ERR_SOIL_ONELINE;
    }
}

// The loop starts at layer 0, so each parameter vector needs a value in its spare slot too. The
// freezing tables get their size but only zeros: until MakeFreezingCurveTables runs for a layer,
// the lookups report fraction 0 for temperatures below zero.
void soiltyperecord::prepareLayerTables() {
    const size_t n1 = static_cast<size_t>(layerCount) + 1;
    const size_t steps = static_cast<size_t>(freezingSteps) + 1;
    RetentionTable.assign(n1, retentiontable{});
    for (int layer = 0; layer <= layerCount; ++layer) MakeRetentionTables(layer);
    FreezingCurveTable.assign(n1, freezingcurvetable{});
    for (freezingcurvetable& t : FreezingCurveTable) {
        t.unfrozenFraction.assign(steps, 0.0);
        t.unfrozenSlope.assign(steps, 0.0);
        t.freezingDepression.assign(steps, 0.0);
    }
}

// Returns 0 for an unknown code. That cannot be mistaken for a soil type, because entry 0 is the
// spare slot.
int SoilTable::PositionOf(int c) const {
    auto it = positions.find(c);
    return it == positions.end() ? 0 : it->second;
}

// Starts at 1 because the code in slot 0 is the number of entries, not a soil code. The index is a
// snapshot and has to be rebuilt if entries change.
void SoilTable::BuildPositions() {
    std::vector<int> codes;
    for (size_t i = 1; i < entries.size(); ++i) codes.push_back(entries[i].code);
    positions = MakeCodePositions(codes);
}

namespace {

// The keys of a block entry.
const std::vector<std::string>& SoilBlockKeys() {
    // Built once, on the first call, and shared afterwards. The list serves both the search for
    // misspelt keys after a refusal and the key warnings for accepted blocks.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"method", "layers", "ksat", "theta_sat", "theta_res", "alpha", "Par_n",
                                      "thickness", "EvapMaxDepth", "ThicknessScaling", "GrainSizeDist", "Par_tau",
                                      "k_recession", "PMacroThresh", "MacroCapacity", "CapacityRedu", "MacroDepth",
                                      "DryHeatCapacity", "DryDensity", "DryThermalConduct", "KMinFrozenSoil",
                                      "maxratio", "FCap", "mSB", "ksat_topmodel", "suction", "Par_m",
                                      "MaxInterflowDepth"};
        // The index is padded to two digits: SU_PAR00 to SU_PAR09, then SU_PAR10.
        for (int i = 0; i <= 10; ++i) k.push_back((i < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(i));
        return k;
    }();
    return keys;
}

}  // namespace

// Hands the finished table to the caller. Failures leave as thrown int codes, and the partly
// filled table is then released with its pointer.
std::unique_ptr<SoilTable> SoilTable::Read(modelobject& obj) {
    messagestream& msg = *obj.msg;
    controlfile& f = obj.controlFile;
    obj.FindSection("[soil_table]", true);
    int count = 0;
    obj.ReadControlValue(f, "%d", &count, "number of entries in [soil_table]");
    // Zero is accepted and gives a table that holds nothing but the spare slot.
    if (count < 0) {
        msg << "FATAL: soil table: the number of entries must not be negative (here " << count << ")"
            << "[end-entry]";
        ReportLine(obj, f.tokenLine());
        throw ERR_SOIL_ONELINE;
    }

    auto table = std::make_unique<SoilTable>();
    // The spare slot goes in first, so that entry j of the section ends up at index j.
    table->entries.emplace_back();
    std::unordered_map<int, long> firstLineOfCode;
    std::string text;
    for (int j = 1; j <= count; ++j) {
        if (!ReadTableLine(obj, text)) {
            msg << "FATAL: soil table: the control file " << f.name() << " ends after " << (j - 1) << " of the "
                << count << " entries of [soil_table]"
                << "[end-entry]";
            throw ERR_SOIL_ONELINE;
        }
        // Noted before CompleteBlock reads on, so that messages about a block point to its
        // beginning.
        const long firstLine = f.tokenLine();
        // One marker anywhere in the text is enough, and the search is case-sensitive. The name in
        // a one-line entry therefore must not contain "method" or "{", or the entry is read as a
        // block.
        const bool block = text.find("MultipleHorizons") != std::string::npos ||
                           text.find("method") != std::string::npos || text.find('{') != std::string::npos;
        if (block && !CompleteBlock(obj, text)) {
            msg << "FATAL: soil table: the block of entry " << j << " beginning on line " << firstLine
                << " of the control file " << f.name() << " is not closed by \"}\" before the end of the file"
                << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        soiltyperecord record(j);
        const valuesource where{f.name(), firstLine, ""};
        // The parsers throw int codes. They are caught only to add the likely misspelt keys and
        // the entry's first line, then the same code is thrown on. Limiting the substr start to
        // the text size yields an empty string when there is no brace, where npos would make
        // substr throw.
        try {
            if (block)
                record.ReadSoilEntryMultipleHorizons(obj.msg, text, &where);
            else
                record.ReadSoilEntryOldFormat(obj.msg, text, &where);
        } catch (int) {
            // A misspelt key leaves the key it stands for absent: named with the refusal.
            if (block)
                for (const std::string& slip : MisspeltAbsentKeys(text.substr(std::min(text.find('{'), text.size())),
                                                                  SoilBlockKeys()))
                    msg << "FATAL: soil type " << record.code << ": " << slip << "[end-entry]";
            ReportLine(obj, firstLine);
            throw;
        }
        // Runs on the complete record before it joins the table, since some checks compare values
        // with each other.
        CheckRanges(obj.msg, where, record, block);
        if (block)
            WarnBlockKeys(msg, f.path(), firstLine, text, "soil type " + std::to_string(record.code),
                          "a soil block", SoilBlockKeys(), false,
                          {"layers", "ksat", "theta_sat", "theta_res", "alpha", "Par_n", "thickness", "Par_tau",
                           "k_recession", "DryHeatCapacity", "DryDensity", "DryThermalConduct", "Par_m"},
                          &obj.warnings);
        const auto [seen, added] = firstLineOfCode.emplace(record.code, firstLine);
        if (!added)
            RefuseValue(obj.msg, where,
                        "soil type " + std::to_string(record.code) + " is defined twice (first on line " +
                            std::to_string(seen->second) + ")",
                        block ? ERR_SOIL_BLOCK : ERR_SOIL_ONELINE);
        // Comparing with the preceding entry alone is enough, because equality carries along the
        // chain. The first entry is exempt, as back() would then be the spare slot.
        if (j >= 2) {
            const soiltyperecord& before = table->entries.back();
            if (record.layerCount != before.layerCount) {
                msg << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type "
                    << record.code << ": " << record.layerCount << " layers, but soil type " << before.code << ": "
                    << before.layerCount << " layers)\n\n"
                    << "[end-entry]";
                ReportLine(obj, firstLine);
                throw ERR_SOIL_ONELINE;
            }
        }
        // The record is moved from here and must not be used afterwards.
        table->entries.push_back(std::move(record));
    }
    // The spare slot carries the number of soil types.
    table->entries[0].code = count;
    table->BuildPositions();
    return table;
}
