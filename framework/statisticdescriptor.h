// The record by which a zone statistic publishes its current values, and the run's
// table of those records, searched by title by the external coupling.
#pragma once

#include <cstdint>

// Arrays are owned by the publishing statistic and indexed by column from 1
// (element 0 unused); the record only points to them.
struct statisticdescriptor {
    int64_t year = 0, month = 0, day = 0, hour = 0;  // date at registration
    int64_t columnCount = 0;                          // the coupling reads columns 1..columnCount-1
    double* currentValues = nullptr;                  // values of the last completed line; null: entry free
    double* couplingAccumulator = nullptr;            // zeroed with the header, then the coupling's own
    double* shares = nullptr;                         // zone area share; 1.0 for a total column
    const char* title = nullptr;                      // "<title>_submodel:<subtitle>"
    int64_t* codes = nullptr;                         // zone code; 0 for a total column
};

constexpr int STATISTIC_TABLE_USABLE = 200;

// One per run: 201 zeroed records of which the first 200 are handed out, in
// registration order from index 0.
struct statisticdescriptortable {
    statisticdescriptor entries[STATISTIC_TABLE_USABLE + 1] = {};

    statisticdescriptor* data() { return entries; }
    static constexpr int usable() { return STATISTIC_TABLE_USABLE; }
    statisticdescriptor& operator[](int i) { return entries[i]; }
    const statisticdescriptor& operator[](int i) const { return entries[i]; }
};
