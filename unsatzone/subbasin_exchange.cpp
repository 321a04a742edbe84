/*
 * Sizes, zeroes and frees the per-tracer sub-basin arrays and the river-flow table; each array is
 * one block with row pointers into it.
 */
#include "unsatzone/subbasin_exchange.h"

void pertracerarray::Allocate(int tracers, int subbasins) {
    const size_t width = static_cast<size_t>(subbasins) + 1;
    const size_t height = static_cast<size_t>(tracers) + 1;
    values.assign(width * height, 0.0);
    rowPointers.resize(height);
    // Set after assign, which may move the block; rows handed out before a new Allocate may no
    // longer be valid.
    for (size_t t = 0; t < height; ++t) rowPointers[t] = values.data() + t * width;
}

void pertracerarray::Release() {
    // Swapping with an empty vector gives the memory back, while clear() would keep it.
    std::vector<double>().swap(values);
    std::vector<double*>().swap(rowPointers);
}

void subbasinexchange::Allocate(int tracers, int subbasins, bool withRiverflowTable) {
    tracerCount = tracers;
    subbasinCount = subbasins;
    for (pertracerarray* a : {&QDin, &QIin, &QD, &QI, &QBb, &Qg}) a->Allocate(tracers, subbasins);
    if (withRiverflowTable)
        riverflowTable.assign(static_cast<size_t>(subbasins) + 1, riverflowrecord{});
    else
        std::vector<riverflowrecord>().swap(riverflowTable);
}

void subbasinexchange::Release() {
    for (pertracerarray* a : {&QDin, &QIin, &QD, &QI, &QBb, &Qg}) a->Release();
    std::vector<riverflowrecord>().swap(riverflowTable);
}
