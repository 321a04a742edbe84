// Per-sub-basin arrays through which the unsaturated zone, surface routing, river
// routing, irrigation and groundwater flow exchange runoff and river water. The
// unsaturated zone owns them; the others keep pointers and never free them.
#pragma once

#include "framework/river_exchange.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Field 15 of a river-flow record holds two 32-bit integers: the routing description
// (from 1) and the channel.
inline void SetChannelIndices(riverflowrecord& r, int32_t routingIndex, int32_t channelIndex) {
    r.routing_index = routingIndex;
    r.channel_index = channelIndex;
}
inline void GetChannelIndices(const riverflowrecord& r, int32_t& routingIndex, int32_t& channelIndex) {
    routingIndex = r.routing_index;
    channelIndex = r.channel_index;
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
