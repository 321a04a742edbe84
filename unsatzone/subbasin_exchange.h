// Per-sub-basin arrays through which the unsaturated zone, surface routing, river
// routing, irrigation and groundwater flow exchange runoff and river water. The
// unsaturated zone owns them; the others keep pointers and never free them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Record of the river-flow table, one per sub-basin (16 doubles, 128 bytes).
struct riverflowrecord {
    double flow_mm[10];  // [0] routed water [mm per step]; [1..9] tracer concentrations in it
    double flowm3s;      // the same water [m3/s], written by river routing, lowered by irrigation
    double speed;        // flow velocity at that flow [m/s]
    double area_km2;     // sub-basin area [km2]
    double taken_m3s;    // river water taken by infiltrating cells in the step [m3/s]
    double reserved;     // set to 0 by river routing, not read
    double channelIds;   // two int32: routing description (from 1) and channel; see below
};
static_assert(sizeof(riverflowrecord) == 16 * sizeof(double), "a river-flow record is 16 doubles");

// Field 15 holds two 32-bit integers in its 8 bytes; copied bytewise, never through a
// pointer cast, so the double is never read as something else.
inline void SetChannelIndices(riverflowrecord& r, int32_t routingIndex, int32_t channelIndex) {
    const int32_t v[2] = {routingIndex, channelIndex};
    std::memcpy(&r.channelIds, v, sizeof v);
}
inline void GetChannelIndices(const riverflowrecord& r, int32_t& routingIndex, int32_t& channelIndex) {
    int32_t v[2];
    std::memcpy(v, &r.channelIds, sizeof v);
    routingIndex = v[0];
    channelIndex = v[1];
}

// Array [tracer 0..T][sub-basin 0..Z] of doubles in one block (sub-basin 0 unused);
// rows() hands out the row pointers other modules keep.
class pertracerarray {
public:
    void Allocate(int tracers, int subbasins);
    void Release();
    double** rows() { return rowPointers.empty() ? nullptr : rowPointers.data(); }
    double& at(int tracer, int subbasin) { return rowPointers[static_cast<size_t>(tracer)][subbasin]; }
    bool empty() const { return rowPointers.empty(); }

private:
    std::vector<double> values;
    std::vector<double*> rowPointers;
};

// The runoff arrays (water in mm per step, tracers as concentrations) and the river-flow
// table. Allocated once the tracer count is known, zero-filled; the table only when
// groundwater flow is coupled.
struct subbasinexchange {
    int tracerCount = 0;  // T
    int subbasinCount = 0;  // Z
    pertracerarray QDin, QIin;  // runoff arriving at the sub-basin storages in the step
    pertracerarray QD, QI;      // outflow of the direct-runoff and interflow storages
    pertracerarray QBb;         // baseflow
    pertracerarray Qg;          // total runoff
    std::vector<riverflowrecord> riverflowTable;  // records 0..Z, record 0 unused; empty: none

    // Throws 81 (through the caller's memory error) on exhaustion: callers catch bad_alloc.
    void Allocate(int tracers, int subbasins, bool withRiverflowTable);
    void Release();
    riverflowrecord* RiverflowTable() { return riverflowTable.empty() ? nullptr : riverflowTable.data(); }
};
