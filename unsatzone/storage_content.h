// The soil model's block "[unsatzon_model]" of the storage content file, as text: the
// travel-time zone records and the linear-storage outflows (QD, QI) of every tracer
// (0: water) and sub-basin, with the sub-basin codes and parameters a reading run
// compares with its own. Plain functions without I/O or messages; the module
// (storage_content.cpp) opens the file and reports what these return.
//
// States are written in the shortest text that reads back to the same double, so a
// restart continues exactly; counts, codes and parameters keep their "%d", "%.0f" and
// "%g" forms, and every line keeps its label, so files of either form read alike.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "unsatzone/runoff_formation.h"

namespace storagecontent {

// Runoff state of one tracer (0: water): zone records [sub-basin 1..Z][zone 0..maxzeit]
// and the storage outflows per sub-basin 0..Z.
struct runoffstate {
    runoffzones* direct = nullptr;  // zoneFZT_QD
    runoffzones* inter = nullptr;   // zoneFZT_QI
    double* QD = nullptr;
    double* QI = nullptr;
};

constexpr int kParameterRows = 6;

// What a block holds: the run's own values when it is written, the values a stored
// block is compared with (and the states it fills) when it is read.
struct blocklayout {
    int subbasins = 0;                 // Z
    const int* codes = nullptr;        // zone code per sub-basin 1..Z
    // kelsqd, kelsqi [min], drainage density, kelsqlat (inverted), QB-Red.Faktor,
    // SnowRunoff_fraction, per sub-basin 1..Z.
    std::array<const double*, kParameterRows> parameters{};
    const double* maxzeit = nullptr;   // largest zone per sub-basin 1..Z
    std::vector<runoffstate> runoff;   // tracers 0..T
};

// The block, from its head line "[unsatzon_model]" to the empty line that ends it.
std::string FormatBlock(const blocklayout& b);

// Outcome of reading a block.
struct readresult {
    enum kind { OK, NO_BLOCK, MISMATCH, NOT_A_NUMBER, FILE_ENDS, OUT_OF_RANGE };
    kind what = OK;
    std::string label;           // the value's label
    double control = 0, stored = 0;  // MISMATCH: the run's value and the file's; OUT_OF_RANGE: the file's
    long line = 0;               // line of the file (from 1)
    std::string text;            // that line (NOT_A_NUMBER, OUT_OF_RANGE)
    std::string must;            // OUT_OF_RANGE: what the value must be ("0 or more")
};

// Reads the block of `file` (the first line containing "unsatzon_model") into the
// states of `into`, comparing counts, codes and parameters on the way. A stored
// parameter s matches the run's c when |(s - c) / s| <= 1e-5, a stored 0 only 0. The
// water's zone records and storage outflows must lie in their ranges (kStateRanges).
readresult ParseBlock(std::string_view file, const blocklayout& into);

// Whether a stored parameter matches the run's value.
bool ParameterMatches(double stored, double control);

}  // namespace storagecontent
