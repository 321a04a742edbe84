// Routed-discharge statistics of river routing: one column per sub-basin and no
// total, a second published descriptor for observed discharge, and at the end of
// the run goodness-of-fit criteria of routed against observed discharge for time
// shifts of -10 to +10 steps.
#pragma once

#include <vector>

#include "framework/zonalstatistic.h"

// Sums over the steps of one sub-basin and one time shift, made by the routing
// (of discharges, or of their natural logarithms).
struct qualitysums {
    double pairs = 0;                 // pairs of simulated and observed values
    double differenceSum = 0;         // sum of simulated - observed
    double squaredDifferenceSum = 0;  // sum of (simulated - observed)^2
    double observedCount = 0;
    double observedSum = 0;
    double squaredObservedSum = 0;
};

// 21 rows for the shift indices 0..20 (shift index - 10), each with the sums of
// sub-basins 1..n (index 0 unused), stored contiguously.
class qualitysumtable {
public:
    static constexpr int kShifts = 21;
    explicit qualitysumtable(int subbasins)
        : n_(subbasins), sums_(static_cast<size_t>(kShifts) * (subbasins + 1)) {}
    qualitysums& at(int shiftIndex, int subbasin) { return sums_[shiftIndex * (n_ + 1) + subbasin]; }
    const qualitysums& at(int shiftIndex, int subbasin) const { return sums_[shiftIndex * (n_ + 1) + subbasin]; }
    int Subbasins() const { return n_; }

private:
    int n_;
    std::vector<qualitysums> sums_;
};

class routstatistic : public zonalstatistic {
public:
    // Written for a criterion that the sums do not define (fewer than three pairs,
    // or observations without variance).
    static constexpr double kUndefined = -9999.0;

    // As zonalstatistic, plus the sub-basin shares (index 0 the domain area in km2,
    // 1..n the shares), which must outlive the statistic.
    routstatistic(int* errorCode, messagestream* msg, statisticdescriptor* table, int tableSize,
                  gridmatrix cellWeights, int nrows, int ncols, zonerecord* zones, int zoneCount, int statcode,
                  int precision, std::string& fileName, const char* outputDirectory, int outputListLength,
                  const int* outputList, const double* shares);

    // Creates the file with its header and publishes the own descriptor and, in the
    // entry after it, the observed-discharge descriptor. Result the observed entry's
    // index; 0 when off; -1 when the table has no two free entries in a row.
    int WriteHeader(const char* title, const char* subtitle, statisticdescriptor* table, int tableSize) override;
    // Writes the lines still held and frees the buffers.
    void Finish() override;
    // Appends the four blocks of criteria after the last line (end of the run).
    virtual void WriteQualityCriteria(const qualitysumtable& linear, const qualitysumtable& logarithmic);
    // Ends the step (in place of CloseStep).
    virtual void CloseStepRouting(long year, long month, long day, long hour);

    // Current observed discharge of the written columns (from 1), filled by the
    // routing every step; null when the statistic is off.
    double* ObservedValues() { return IsOn() ? observedCurrent_.data() : nullptr; }
    const statisticdescriptor& ObservedDescriptor() const { return observed_; }

    // R-square (Nash-Sutcliffe) criterion from one record of sums.
    static double RSquare(const qualitysums& s);
    // Criterion on the variance of the differences (bias removed).
    static double CoefficientOfVariation(const qualitysums& s);

private:
    const double* subbasinShares_ = nullptr;
    statisticdescriptor observed_;
    std::vector<double> observedCurrent_, observedAccumulator_, observedShares_;
    std::vector<int64_t> observedCodes_;
    std::string observedTitle_;
};
