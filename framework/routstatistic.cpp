// Routed-discharge statistics: sub-basin columns without a total, the observed
// discharge descriptor and the goodness-of-fit blocks at the end of the run.
#include "framework/routstatistic.h"

#include <algorithm>

#include "framework/sigint_guard.h"
#include "framework/messagestream.h"

namespace {

// Stands before each of the four blocks of criteria and once more after the last, so five of these
// lines close the file.
const char* const kSeparator = "----------------------\n";

}  // namespace

routstatistic::routstatistic(int* errorCode, messagestream* msg, statisticdescriptor* table, int tableSize,
                             gridmatrix cellWeights, int nrows, int ncols, zonerecord* zones, int zoneCount,
                             int statcode, int precision, std::string& fileName, const char* outputDirectory,
                             int outputListLength, const int* outputList, const double* shares)
    : zonalstatistic(errorCode, msg, table, tableSize, cellWeights, nrows, ncols, zones, zoneCount, statcode,
                     precision, fileName, outputDirectory, outputListLength, outputList),
      subbasinShares_(shares) {
    // When the statistic is off, the observed arrays stay empty and the descriptor keeps no
    // pointers to them, which is why the other methods test IsOn before they touch these arrays.
    if (!IsOn()) return;
    // No total column here. The column count stays one above the last sub-basin, as
    // readers of the descriptor take columns 1 to count - 1: every sub-basin.
    observedCurrent_.assign(lineRoom_, 0.0);
    observedAccumulator_.assign(lineRoom_, 0.0);
    observedShares_.assign(lineRoom_, 0.0);
    observedCodes_.assign(lineRoom_, 0);
    observedTitle_ = "observed Runoff";
    // From here on the descriptor holds raw pointers into this object's vectors and title. None of
    // them may be resized or reassigned later, or the pointers, and their copies in the published
    // table, would dangle.
    observed_.columnCount = descriptor_.columnCount;
    observed_.currentValues = observedCurrent_.data();
    observed_.couplingAccumulator = observedAccumulator_.data();
    observed_.shares = observedShares_.data();
    observed_.codes = observedCodes_.data();
    observed_.title = observedTitle_.c_str();
}

// Builds three header lines: the quoted zone codes, the title and the shares with seven decimals.
// Codes 1 and 2 with shares 0.4 and 0.6 end the first line with "1" and "2" and the third with
// 0.4000000 and 0.6000000. The same loops fill the codes and shares of both descriptors, so this
// must run before anyone reads them.
int routstatistic::WriteHeader(const char* title, const char* subtitle, statisticdescriptor* table, int tableSize) {
    if (!IsOn()) return 0;
    ClaimFile(title, subtitle);
    SigintGuard sigint(SigintGuard::Reset);
    OpenFile("wt");

    const int columns = ZoneColumns();
    std::string text = "YY\tMM\tDD\tHH";
    for (int j = 1; j <= columns; ++j) {
        const zonerecord& z = zones_[ZoneOfColumn(j)];
        text += "\t\"";
        AppendFixed(text, z.code, 0);
        text += '"';
        currentValues_[j] = observedCurrent_[j] = 0;
        codes_[j] = observedCodes_[j] = static_cast<int64_t>(z.code);
    }
    text += '\n';

    SetTitle(title, subtitle);
    text += title_;
    text += '\n';
    // The cut comes after the title has gone into the text, so the file keeps the full title and
    // only the stored one is limited to 1199 characters.
    if (title_.size() > 1199) title_.resize(1199);

    text += "--\t--\t--\t--";
    for (int j = 1; j <= columns; ++j) {
        const double share = subbasinShares_ ? subbasinShares_[ZoneOfColumn(j)] : 0.0;
        text += '\t';
        AppendFixed(text, share, 7);
        shares_[j] = observedShares_[j] = share;
    }
    text += '\n';

    WriteHeaderText(text);

    const int own = Register(descriptor_, table, tableSize);
    // The observed entry must sit directly behind the own one, so own 3 needs a table of at least
    // 5 entries with entry 4 free. An entry counts as taken once its currentValues is set.
    if (own < 0 || own + 1 >= tableSize || table[own + 1].currentValues) return -1;
    table[own + 1] = observed_;
    return own + 1;
}

// Sums the zone records over the steps of a line and writes the line when stepCount_ reaches
// aggregation_. With three steps of values 4, 6 and 8 and a cell weight of 2 each, a mean mode
// gives 18 / 6 = 3. The other modes keep the last step's weight and give 18 / 2 = 9.
void routstatistic::CloseStepRouting(long year, long month, long day, long hour) {
    if (!IsOn()) return;
    const int n = zoneCount_;
    if (aggregation_ < 2) {
        if (stepCount_ != aggregation_) return;
    } else {
        const bool mean = mode_ == 1 || mode_ == 2 || mode_ == 5;
        // The earlier steps' sums are added to the current step's records, so these must hold this
        // step alone when the method is called.
        for (int k = 1; k <= n; ++k) {
            zonerecord& z = zones_[k];
            z.cellCount += periodValue_[k];
            if (mean) {
                z.weightSum += periodWeight_[k];
                z.weightSum2 += periodCellWeight_[k];
            }
        }
        // The period is not complete: the running sums are put aside for the next step, and no
        // line is written.
        if (stepCount_ != aggregation_) {
            for (int k = 0; k <= n; ++k) {
                periodValue_[k] = zones_[k].cellCount;
                periodWeight_[k] = zones_[k].weightSum;
                periodCellWeight_[k] = zones_[k].weightSum2;
            }
            return;
        }
    }

    double* line = NewLine(year, month, day, hour);
    observed_.year = year;
    observed_.month = month;
    observed_.day = day;
    observed_.hour = hour;
    const int columns = ZoneColumns();
    for (int j = 1; j <= columns; ++j) {
        const zonerecord& z = zones_[ZoneOfColumn(j)];
        // (value / weight) x (weight / cell weight): the mean over the period's steps.
        PutColumn(line, (z.weightSum > 0 && z.weightSum2 != 0) ? z.cellCount / z.weightSum2 : 0.0);
    }
    // The next period has to start from zero, or its first step would add the sums of the line
    // just written.
    if (aggregation_ >= 2) {
        std::fill(periodValue_.begin(), periodValue_.end(), 0.0);
        std::fill(periodWeight_.begin(), periodWeight_.end(), 0.0);
        std::fill(periodCellWeight_.begin(), periodCellWeight_.end(), 0.0);
    }
    stepCount_ = 0;
    if (linesHeld_ >= capacityLines_) FlushBuffer();
}

// ---------------------------------------------------------------- goodness of fit

namespace {

// Sample variance of the observations; 0 for fewer than three or when they do not
// vary (relative to their mean square, so that rounding of a constant series
// cannot fake a tiny variance).
double observedVariance(const qualitysums& s) {
    // Observations 1, 2 and 3 give a spread of 14 - 36 / 3 = 2 and a variance of 1. A series of
    // zeros has a spread of 0 and a limit of 0, and the "<=" catches it.
    if (s.observedCount <= 2) return 0;
    const double spread = s.squaredObservedSum - s.observedSum * s.observedSum / s.observedCount;
    if (spread <= 1e-12 * s.squaredObservedSum) return 0;
    return spread / (s.observedCount - 1);
}

}  // namespace

// For simulated 1, 2, 4 against observed 1, 2, 3 the error is 1 / 2 and the variance 1, so the
// result is 0.5. A perfect fit gives 1, and a fit worse than the observed mean goes below 0.
double routstatistic::RSquare(const qualitysums& s) {
    const double v = observedVariance(s);
    if (s.pairs <= 2 || v == 0) return kUndefined;
    const double e = s.squaredDifferenceSum / (s.pairs - 1);
    return 1.0 - e / v;
}

// Takes the mean difference out first. A simulation that lies 2 above the observations 1, 2, 3
// throughout has the sums 6 and 12, so w = (12 - 36 / 3) / 2 = 0 and the result is 1, where
// RSquare gives 1 - 6 = -5.
double routstatistic::CoefficientOfVariation(const qualitysums& s) {
    const double v = observedVariance(s);
    if (s.pairs <= 2 || v == 0) return kUndefined;
    const double w = (s.squaredDifferenceSum - s.differenceSum * s.differenceSum / s.pairs) / (s.pairs - 1);
    return 1.0 - w / v;
}

void routstatistic::WriteQualityCriteria(const qualitysumtable& linear, const qualitysumtable& logarithmic) {
    if (!IsOn()) return;
    // The held lines must reach the file first, or they would land behind the criteria.
    FlushBuffer();
    SigintGuard sigint(SigintGuard::Reset);

    struct block {
        const char* label;
        const char* shiftZeroLabel;
        const qualitysumtable* table;
        bool rSquare;
    };
    const block blocks[4] = {{"lin. R-square", "LIN. R-SQUARE", &linear, true},
                             {"log. R-square", "LOG. R-SQUARE", &logarithmic, true},
                             {"coeff.var.lin", "COEFF.VAR.LIN", &linear, false},
                             {"coeff.var.log", "COEFF.VAR.LOG", &logarithmic, false}};
    // Stands in for zones beyond the table's sub-basins. Its zero counts make both criteria return
    // kUndefined, so the columns stay aligned.
    const qualitysums none;
    auto sumsOf = [&](const qualitysumtable& t, int i, int k) -> const qualitysums& {
        return k <= t.Subbasins() ? t.at(i, k) : none;
    };

    const int columns = ZoneColumns();
    std::string text;
    for (const block& b : blocks) {
        text += kSeparator;
        for (int i = 0; i < qualitysumtable::kShifts; ++i) {
            const int shift = i - 10;
            text += shift == 0 ? b.shiftZeroLabel : b.label;
            text += '\t';
            text += std::to_string(shift);
            for (int j = 1; j <= columns; ++j) {
                const qualitysums& s = sumsOf(*b.table, i, ZoneOfColumn(j));
                text += '\t';
                AppendFixed(text, b.rSquare ? RSquare(s) : CoefficientOfVariation(s), precision_ - 1);
            }
            text += '\n';
        }
    }
    text += kSeparator;

    // The size is taken after the flush and before the append, so a failed write or close cuts off
    // the criteria alone and keeps the lines.
    const long before = FileSize();
    OpenFile("a+");
    WriteOrRestore(text, before);
    try {
        CloseFile();
    } catch (int) {
        RestoreFile(before);
        throw;
    }

    // The bias-free criterion of shift 0 is left in the zone records for the routing.
    for (int k = 1; k <= zoneCount_; ++k) {
        // Index 10 is shift 0. The weight of 1 lets a reader that divides value by weight get the
        // criterion itself, which may be kUndefined.
        zones_[k].cellCount = CoefficientOfVariation(sumsOf(linear, 10, k));
        zones_[k].weightSum = 1;
    }
}

void routstatistic::Finish() {
    // The observed descriptor's arrays stay until destruction: the table points into them.
    zonalstatistic::Finish();
}
