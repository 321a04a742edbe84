// The soil table of the section "[soil_table]": one record per soil type with its
// numerical layers (van Genuchten and thermal parameters per layer) and single values,
// written as one line or as a block of horizons ("MultipleHorizons").
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class messagestream;
class modelobject;
struct valuesource;

// Most numerical layers a soil type may have: the per-layer tables of every soil type
// and the soil stacks of every cell grow with it.
constexpr int kMaxSoilLayers = 1000;

// Error codes of the soil table reader.
constexpr int ERR_SOIL_BLOCK = 29;    // a block entry that cannot be read
constexpr int ERR_SOIL_ONELINE = 30;  // a one-line entry that cannot be read, unequal layer counts

// Water-retention lookup of one layer: 31 entries each (index 1..30 used, see the
// soil lookups).
struct retentiontable {
    std::vector<double> suctionHeads, thetaAtSuction, thetaTable, krelTable;
    // The water contents never rise over indices 1..30 (a van Genuchten curve): a bracket
    // found before can be checked instead of searched for (thetaAtSuction, thetaTable).
    bool nonIncreasing = false;
    bool krelNonIncreasing = false;
    // Water content at the field-capacity suction of 3.45 m, as GetThetaFromSuction gives it.
    double fieldCapacity = 0;
};

namespace soillookup {

constexpr int kPoints = 30;  // table points 1..30
// Suction at which the unsaturated zone takes a layer's field capacity (a table point), m.
constexpr double kFieldCapacitySuction_m = 3.45;

// Search over indices 1..30 of a monotone table: the largest index whose entry is above
// x (decreasing arrays) or below x (increasing arrays). Callers make sure that entry 1
// is and entry 30 is not, so the result lies in 1..29. Fixed steps of 16, 8, 4, 2, 1
// with selects instead of branches: the look-ups run in the soil's innermost loops,
// where the branches of a bisection are mispredicted about every other time.
inline int SearchTable(const double* v, double x, bool decreasing) {
    int i = 1;
    for (int step = 16; step > 0; step >>= 1) {
        const int j = i + step;
        if (j < kPoints) {
            const bool before = decreasing ? v[j] > x : v[j] < x;
            i = before ? j : i;
        }
    }
    return i;
}

// The search over a decreasing water-content table, starting from the bracket of an
// earlier look-up: when the table never rises, the index whose entry is above x while
// the next one's is not is the one the search finds, so a still valid bracket is kept.
inline int SearchWaterContent(bool nonIncreasing, const double* v, double x, int& hint) {
    const int h = hint;
    if (nonIncreasing && h >= 1 && h < kPoints && v[h] > x && !(v[h + 1] > x)) return h;
    hint = SearchTable(v, x, true);
    return hint;
}

// Suction (m) at water content theta; hint as for SearchWaterContent.
inline double SuctionFromTheta(const retentiontable& t, double theta, int& hint) {
    const double* th = t.thetaAtSuction.data();
    const double* h = t.suctionHeads.data();
    if (theta <= th[kPoints]) return h[kPoints];
    if (theta >= th[1]) return 0;
    const int hi = SearchWaterContent(t.nonIncreasing, th, theta, hint);
    const double w = (theta - th[hi + 1]) / (th[hi] - th[hi + 1]);
    return w * h[hi] + (1 - w) * h[hi + 1];
}

// Relative conductivity at the smaller of two water contents; hint as for
// SearchWaterContent.
inline double KrelFromTheta(const retentiontable& t, double a, double b, int& hint) {
    const double* th = t.thetaTable.data();
    const double* kr = t.krelTable.data();
    const double x = b < a ? b : a;  // std::min(a, b)
    if (x < th[kPoints]) return kr[kPoints];
    if (x >= th[1]) return 1;
    const int hi = SearchWaterContent(t.krelNonIncreasing, th, x, hint);
    const double w = (x - th[hi + 1]) / (th[hi] - th[hi + 1]);
    return w * kr[hi] + (1 - w) * kr[hi + 1];
}

}  // namespace soillookup

// Freezing-curve lookup of one layer: freezingSteps + 1 entries each.
struct freezingcurvetable {
    std::vector<double> unfrozenFraction, unfrozenSlope, freezingDepression;
};

// One soil type. Per-layer vectors hold layers 0..n (n = layerCount), layer 1 the top
// layer; element 0 repeats layer 1 unless stated otherwise.
class soiltyperecord {
public:
    soiltyperecord() = default;
    explicit soiltyperecord(int c) : code(c) {}

    // One-line entry (code name FCap mSB K suction method theta_sat theta_res alpha n
    // layers thickness maxratio kReduction). where, when given, names the entry's file
    // and line in the message of a layer count beyond kMaxSoilLayers.
    void ReadSoilEntryOldFormat(messagestream* msg, const std::string& line, const valuesource* where = nullptr);
    // Block entry in the "MultipleHorizons" form (code in soil_block.cpp).
    void ReadSoilEntryMultipleHorizons(messagestream* msg, const std::string& text,
                                       const valuesource* where = nullptr);

    int GetCode() const { return code; }
    // How messages name the entry: "soil type <code>", or the noun and suffix a reader of
    // another table of this kind sets before reading ("snow type 1 of [...]").
    void SetLabel(std::string noun, std::string suffix) {
        labelNoun = std::move(noun);
        labelSuffix = std::move(suffix);
    }
    std::string Label() const { return labelNoun + " " + std::to_string(code) + labelSuffix; }
    const std::string& GetName() const { return name; }
    int GetLayerCount() const { return layerCount; }
    const std::vector<double>& GetKsat() const { return ksat; }

    // --- hydraulic, freezing and heat lookups (soil_lookups.cpp); layer 0..n. The lookups
    // only read the record, so parallel cell loops may share it.
    // Tabulates van Genuchten retention and Mualem relative conductivity at the 30 suction heads.
    void MakeRetentionTables(int layer);
    // Tabulates the unfrozen fraction and its slope over temperature and the freezing-point
    // shift over relative saturation; factor converts temperatures into suctions.
    void MakeFreezingCurveTables(int layer, double factor);
    double GetSuctionFromTheta(int layer, double theta) const {  // m
        int hint = 0;
        return soillookup::SuctionFromTheta(RetentionTable[static_cast<size_t>(layer)], theta, hint);
    }
    double GetKrelFromTheta(int layer, double a, double b) const {  // at the smaller water content
        int hint = 0;
        return soillookup::KrelFromTheta(RetentionTable[static_cast<size_t>(layer)], a, b, hint);
    }
    double GetThetaFromSuction(int layer, double suction) const {  // suction in m
        const retentiontable& t = RetentionTable[static_cast<size_t>(layer)];
        const double* th = t.thetaAtSuction.data();
        const double* h = t.suctionHeads.data();
        if (suction >= h[soillookup::kPoints]) return th[soillookup::kPoints];
        if (suction <= 0) return th[0];
        const int hi = soillookup::SearchTable(h, suction, false);
        if (h[hi + 1] - h[hi] < 0.001) return th[hi];  // the finest heads are not interpolated
        const double w = (suction - h[hi]) / (h[hi + 1] - h[hi]);
        return w * th[hi + 1] + (1 - w) * th[hi];
    }
    // Per layer k = 1..n at position offset + k of the caller's arrays.
    void GetUnfrozenFraction(int offset, double* fraction, double* slope, const double* temperature,
                             const double* theta) const;
    void GetSoilHeatCapacity(int offset, const double* temperature, double* capacity, const double* fraction,
                             const double* latent, double waterDensity, double heatCapacityWater,
                             double heatCapacityIce0, double heatCapacityIce20, const double* theta) const;
    // Unfrozen fraction of layer k alone at temperature T and water content theta.
    double UnfrozenFractionAt(int layer, double temperature, double theta) const;
    // Freezing-point shift (positive, K) at a relative saturation.
    double GetFreezingPointDepression(int layer, double saturation) const;
    // Only the slope, or only the fraction, for layers 1..n at positions 1..n.
    void GetUnfrozenFractionSlope(double* slope, const double* temperature, const double* theta) const;
    void GetUnfrozenFractionValue(double* fraction, const double* temperature, const double* theta) const;

    std::string name;          // one word, at most 199 characters
    int code = 0;              // as written; in entry 0 the number of entries
    int method = 0;            // method of the one-line form (1)
    double FCap = 0;           // percent
    double mSB = 0;            // percent
    double capacityRange = 0;  // (mSB - FCap) / 100
    double ksat_topmodel = 0;  // m/s
    double suction = 0;
    int thetaPointCount = 0;
    int suctionPointCount = 0;
    int layerCount = 0;  // n
    int horizonCount = -1;
    std::vector<int> horizonLayers;              // 0..horizons, [0] = n
    std::vector<retentiontable> RetentionTable;  // 0..n, built by the soil lookups
    std::vector<double> ksat;                    // m/s
    std::vector<double> thickness;               // m
    std::vector<double> theta_sat, theta_res;
    std::vector<double> Par_n, Par_m;
    std::vector<double> alpha;  // 1/m
    std::vector<double> Par_tau;
    std::vector<double> k_recession;  // per m
    double kReduction = 0;            // per m of depth (one-line form)
    double maxratio = 0;
    double EvapMaxDepth = 0.1;     // m
    double MaxInterflowDepth = 2;  // m
    double ThicknessScaling = 1;
    double totalDepth = 0;     // m
    double PMacroThresh = 1;   // m/s
    double MacroCapacity = 0;  // m/s
    double MacroDepth = 0;     // m
    double CapacityRedu = 1;
    double GrainSizeDist[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};      // sand silt clay stones1..4
    double SU_PAR[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};               // SU_PAR00..SU_PAR10
    std::vector<double> DryHeatCapacity, DryDensity, DryThermalConduct;  // negative: not given
    double KMinFrozenSoil = -1;
    double lnKMinFrozenSoil = -20;
    double freezingLimit = -10;  // degrees C
    double conductivityFactorSolid = -1;
    double conductivityFactorWater = -1;
    int freezingSteps = 1000;
    std::vector<freezingcurvetable> FreezingCurveTable;  // 0..n

private:
    std::string labelNoun = "soil type", labelSuffix;
    void readOneLine(messagestream* msg, const std::string& line, const valuesource* where);
    void readBlock(messagestream* msg, const std::string& text, const valuesource* where);
    // Refuses a layer count outside [1, kMaxSoilLayers] before anything is sized by it.
    void checkLayerCount(messagestream* msg, long long layers, const valuesource* where) const;
    // Sizes the per-layer lookups of layers 0..n (the freezing rows with freezingSteps + 1
    // entries each, filled later by the unsaturated zone).
    void prepareLayerTables();
};

// entries[0] holds the number of soil types as its code; entries[1..n] in control-file order.
struct SoilTable {
    std::vector<soiltyperecord> entries;

    // Reads the mandatory section "[soil_table]" from obj's open control file. Every
    // value is checked against its physical range and every code must be new.
    static std::unique_ptr<SoilTable> Read(modelobject& obj);
    // Refuses a value of the record outside its physical range (error 29 or 30); with
    // plausibleBands, WARNINGs for a soil's values outside the bands of real soils.
    static void CheckRanges(messagestream* msg, const valuesource& where, const soiltyperecord& record,
                            bool block, bool plausibleBands = true);

    int Count() const { return entries.empty() ? 0 : entries[0].code; }
    soiltyperecord& operator[](int i) { return entries[static_cast<size_t>(i)]; }
    const soiltyperecord& operator[](int i) const { return entries[static_cast<size_t>(i)]; }
    // Numerical layers of every soil type (0 for an empty table).
    int LayerCount() const { return Count() >= 1 ? entries[1].layerCount : 0; }
    // 1-based table position a grid code is replaced by, 0 when no entry has the code
    // (same rule as LanduseTable::PositionOf).
    int PositionOf(int code) const;
    const std::unordered_map<int, int>& Positions() const { return positions; }
    void BuildPositions();

private:
    std::unordered_map<int, int> positions;
};
