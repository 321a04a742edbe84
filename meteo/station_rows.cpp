// The station files of an input: header, start row, read-ahead blocks and the row
// of each step.
#include <algorithm>

#include "meteo/meteointerpol.h"

void meteointerpol::ReadStationDescription(int file) {
    stationdata::ReadHeader(ReadContext(), files[file]);
}

void meteointerpol::FindStartDateStations(int file) {
    stationdata::FindStartRow(ReadContext(), files[file], startDate);
}

void meteointerpol::FillReadAheadBuffer(int file) {
    if (!stationdata::FillBlock(ReadContext(), files[file])) endOfData = 1;
}

// Advances one station file by one row: its date goes to s.date, its values to s.value, and
// endOfData is set when nothing is left.
void meteointerpol::FetchStationRow(int file) {
    stationfile& s = files[file];
    // Tests the date of the row taken last, before a new one is read; s.date runs hour, day,
    // month, year.
    if (timekey(s.date[3], s.date[2], s.date[1], s.date[0]) >= endTimekey) {
        endOfData = 1;
        return;
    }
    if (s.position > s.fill) {
        FillReadAheadBuffer(file);
        if (endOfData) return;
    }
    // position counts from 1. With position 3 and 5 stations, k is 2: dates start at element 8,
    // values at element 10.
    const size_t k = static_cast<size_t>(s.position - 1);
    const int64_t* d = s.blockDates.data() + k * 4;  // year, month, day, hour
    s.date[0] = d[3];
    s.date[1] = d[2];
    s.date[2] = d[1];
    s.date[3] = d[0];
    // A date of zeros marks the end; values and position then stay unchanged.
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) {
        endOfData = 1;
        return;
    }
    const double* v = s.blockValues.data() + k * static_cast<size_t>(s.count);
    std::copy(v, v + s.count, s.value.begin() + 1);
    s.allEqual = stationdata::AllValuesEqual(s.value.data(), s.count, bound) ? 1 : 0;
    ++s.position;
}
