// Block entries of the soil table: "code name { method = MultipleHorizons; layers = ...;
// ksat = ...; ... }", rows given per horizon and spread over its numerical layers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "framework/messagestream.h"
#include "framework/value_ranges.h"
#include "settings/soil_table.h"
#include "settings/table_text.h"

using namespace tabletext;

namespace {

// Keyed values of the block body. Keys match whole names only, so "ksat" does not find
// "ksat_topmodel"; a row key counts at its last occurrence, a single value at its first.
class soilkeys {
public:
    soilkeys(const std::string& body, messagestream* msg, std::string label)
        : body_(body), msg_(msg), label_(std::move(label)) {}

    bool value(const char* key, bool last, std::string& v) const {
        const size_t p = FindKey(body_, key, 0, true, last);
        if (p == std::string::npos) return false;
        // Without its '=' the key would take the value of the key after it.
        const std::string between = MissingEqualsText(body_, p, std::strlen(key));
        if (!between.empty()) {
            *msg_ << "FATAL: parameter \"" << key << "\" of " << label_ << ": the key is followed by \""
                  << between << "\", not by \"=\" (write " << key << " = <value>;)" << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        if (!CutValue(body_, p, key, v)) throw ERR_SOIL_BLOCK;
        return true;
    }
    // A single value; a value text without a number cannot be read.
    bool number(const char* key, double& out) const {
        std::string v;
        if (!value(key, false, v)) return false;
        const numberfield f = KeyNumber(v);
        if (f.status == numberfield::NOT_ONE_NUMBER) {
            *msg_ << "FATAL: parameter \"" << key << "\" of " << label_ << ": " << NumberFieldFault(f, key)
                  << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        if (f.status != numberfield::OK) throw ERR_SOIL_BLOCK;
        out = f.value;
        return true;
    }
    double numberOr(const char* key, double fallback) const {
        double d = fallback;
        number(key, d);
        return d;
    }

private:
    const std::string& body_;
    messagestream* msg_;
    std::string label_;
};

}  // namespace

void soiltyperecord::ReadSoilEntryMultipleHorizons(messagestream* msg, const std::string& text,
                                                   const valuesource* where) {
    if (text.find("MultipleHorizons") == std::string::npos) {
        *msg << "FATAL: soil table definition method unknown " << text << "[end-entry]";
        throw ERR_SOIL_BLOCK;
    }
    try {
        readBlock(msg, text, where);
    } catch (...) {
        // A soil type keeps the table's own wording; another table names its entry.
        *msg << "FATAL: " << (labelNoun == "soil type" ? "Soil table code " + std::to_string(code) : Label())
             << ": some values could not be read\n" << text << "[end-entry]";
        throw ERR_SOIL_BLOCK;
    }
}

void soiltyperecord::readBlock(messagestream* msg, const std::string& text, const valuesource* where) {
    std::string first, second;
    int entryCode = 0;
    if (!FirstTwoWords(text, first, second) || !ParseInteger(first, entryCode)) throw ERR_SOIL_BLOCK;
    code = entryCode;
    if (second.size() > kMaxNameLength) throw ERR_SOIL_BLOCK;
    name = second;

    const size_t brace = text.find('{');
    const std::string body = brace == std::string::npos ? std::string() : text.substr(brace);
    const soilkeys keys(body, msg, Label());

    // Horizons and their numbers of layers.
    std::string v;
    if (!keys.value("layers", true, v)) throw ERR_SOIL_BLOCK;
    const std::vector<std::string> pieces = Split(v, " \t;,\r\n");
    if (pieces.empty()) throw ERR_SOIL_BLOCK;
    std::vector<int> perHorizon{0};
    long long total = 0;
    for (const std::string& piece : pieces) {
        int layers = 0;
        if (!ParseInteger(piece, layers)) throw ERR_SOIL_BLOCK;
        total += layers;
        checkLayerCount(msg, layers < 1 ? layers : total, where);
        perHorizon.push_back(layers);
    }
    horizonCount = static_cast<int>(pieces.size());
    layerCount = static_cast<int>(total);
    perHorizon[0] = layerCount;
    horizonLayers = perHorizon;
    const size_t n1 = static_cast<size_t>(layerCount) + 1;

    // Values the entry holds beyond its rows, named with the entry's file and line.
    auto warn = [&](const std::string& text) {
        *msg << "WARNING: "
             << (where ? "control file " + where->file + ", line " + std::to_string(where->line) + ": " : std::string())
             << Label() << ": " << text << "[end-entry]";
    };
    // Numbers after a value's ';' that stand before any "key =" belong to no key.
    for (const barevalues& b : BareValuesAfterSemicolons(body)) {
        const std::string key = b.key.empty() ? std::string("the key before it") : b.key;
        warn("\"" + b.numbers + "\" after the ';' that ends the value of " + key +
             " belongs to no key and is left unread (a value runs from its '=' to its ';': write " + key +
             " = <values>; with every value before the ';')");
    }
    // A row: one value per horizon, the last one given standing for the horizons after it.
    auto row = [&](const char* key, std::vector<double>& target, bool mandatory, double fallback) {
        std::string value;
        if (!keys.value(key, true, value)) {
            if (mandatory) throw ERR_SOIL_BLOCK;
            target.assign(n1, fallback);
            return false;
        }
        // A word that begins as a number but is none ("1,5e-6") would end the row early,
        // and the value before it would stand for the horizons after it.
        const std::string broken = FirstBrokenNumber(value);
        if (!broken.empty()) {
            *msg << "FATAL: parameter \"" << key << "\" of " << Label() << ": \"" << broken
                 << "\" in its row is not one number" << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        const std::vector<double> values = ReadNumbers(value, static_cast<size_t>(horizonCount));
        if (values.empty() || !AllFinite(values)) throw ERR_SOIL_BLOCK;
        const std::string surplus = SurplusNumbers(value, static_cast<size_t>(horizonCount));
        if (!surplus.empty())
            warn(std::string("the row ") + key + " holds one value per horizon (" + std::to_string(horizonCount) +
                 "); the surplus \"" + surplus + "\" after them is left unread");
        target.assign(n1, 0.0);
        size_t layer = 1;
        for (int h = 1; h <= horizonCount; ++h) {
            const double x = values[std::min(static_cast<size_t>(h), values.size()) - 1];
            for (int l = 0; l < horizonLayers[static_cast<size_t>(h)]; ++l) target[layer++] = x;
        }
        target[0] = target[1];
        return true;
    };
    row("ksat", ksat, true, 0);
    row("theta_sat", theta_sat, true, 0);
    row("theta_res", theta_res, true, 0);
    row("alpha", alpha, true, 0);
    row("Par_n", Par_n, true, 0);
    row("thickness", thickness, true, 0);

    EvapMaxDepth = keys.numberOr("EvapMaxDepth", thickness[1]);
    ThicknessScaling = keys.numberOr("ThicknessScaling", 1);
    if (ThicknessScaling != 1)
        *msg << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of " << ThicknessScaling
             << "[end-entry]";
    for (double& d : thickness) d *= ThicknessScaling;
    totalDepth = 0;
    for (size_t i = 1; i < n1; ++i) totalDepth += thickness[i];

    if (keys.value("GrainSizeDist", false, v)) {
        if (const std::string broken = FirstBrokenNumber(v); !broken.empty()) {
            *msg << "FATAL: parameter \"GrainSizeDist\" of soil type " << code << ": \"" << broken
                 << "\" in its row is not one number" << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        const std::vector<double> g = ReadNumbers(v, 7);
        if (g.size() < 7 || !AllFinite(g)) throw ERR_SOIL_BLOCK;
        const std::string surplus = SurplusNumbers(v, 7);
        if (!surplus.empty())
            warn("GrainSizeDist holds 7 values (sand, silt, clay, stones1..4); the surplus \"" + surplus +
                 "\" after them is left unread");
        double sum = 0;
        bool negative = false;
        for (size_t i = 0; i < 7; ++i) {
            sum += g[i];
            if (i > 0 && g[i] < 0) negative = true;
        }
        if (g[0] <= 0) {
            *msg << "FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: " << code << "\n"
                 << text << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        if (negative) {
            *msg
                << "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: "
                << code << "\n"
                << text << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        if (std::fabs(sum - 1.0) > 1e-4) {
            *msg << "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n "
                    "soil type: "
                 << code << "\n"
                 << text << "[end-entry]";
            throw ERR_SOIL_BLOCK;
        }
        for (size_t i = 0; i < 7; ++i) GrainSizeDist[i] = g[i];
    } else {
        const double fallback[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
        for (size_t i = 0; i < 7; ++i) GrainSizeDist[i] = fallback[i];
    }

    for (int k = 0; k <= 10; ++k) {
        char key[24];
        std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
        SU_PAR[k] = keys.numberOr(key, 0);
    }

    row("Par_tau", Par_tau, false, 0.5);
    row("k_recession", k_recession, false, 1.0);
    PMacroThresh = keys.numberOr("PMacroThresh", 1000);
    MacroCapacity = keys.numberOr("MacroCapacity", 0);
    CapacityRedu = keys.numberOr("CapacityRedu", 1);
    MacroDepth = keys.numberOr("MacroDepth", 1);
    row("DryHeatCapacity", DryHeatCapacity, false, -1);
    row("DryDensity", DryDensity, false, -1);
    row("DryThermalConduct", DryThermalConduct, false, -1);
    if (keys.number("KMinFrozenSoil", KMinFrozenSoil))
        lnKMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631;
    // mm/h to m/s
    PMacroThresh /= 3.6e6;
    MacroCapacity /= 3.6e6;
    maxratio = keys.numberOr("maxratio", 1000);
    FCap = keys.numberOr("FCap", 25);
    mSB = keys.numberOr("mSB", 35);
    ksat_topmodel = keys.numberOr("ksat_topmodel", 1e-5);
    suction = keys.numberOr("suction", 300);
    capacityRange = (mSB - FCap) / 100;
    if (!row("Par_m", Par_m, false, 0))
        for (size_t i = 0; i < n1; ++i) Par_m[i] = Par_n[i] != 0 ? 1 - 1 / Par_n[i] : 0.0;
    MaxInterflowDepth = keys.numberOr("MaxInterflowDepth", 2);

    thetaPointCount = 30;
    suctionPointCount = 30;
    prepareLayerTables();

    // Conductivity recession in the interflow zone: each layer whose centre lies above
    // MaxInterflowDepth is reduced by its horizon's factor to the power of the depth of
    // its centre below the top of the horizon.
    double above = 0;
    size_t j = 1;
    for (int h = 1; h <= horizonCount; ++h) {
        double d = 0;
        for (int l = 0; l < horizonLayers[static_cast<size_t>(h)]; ++l, ++j) {
            d = l == 0 ? thickness[j] / 2 : d + thickness[j - 1] / 2 + thickness[j] / 2;
            if (above + thickness[j] / 2 > MaxInterflowDepth) return;
            ksat[j] *= std::pow(k_recession[j], d);
            above += thickness[j];
        }
    }
}
