// Grids and zone statistics of the evapotranspiration module: registration, output
// flush and release.
#include <utility>

#include "framework/messagestream.h"
#include "surface/evapotranspiration_module.h"

namespace {

// Only the title of the potential transpiration statistic in RegisterOutputs uses this suffix.
// Haude has no case of its own and is reached through the default, so a method added later without
// a case here would be labelled HAUDE.
const char* MethodSuffix(int method) {
    switch (method) {
    case verdunstungsmodellklasse::PENMAN_MONTEITH:
        return "(Penman/Monteith)_";
    case verdunstungsmodellklasse::HAMON:
        return "(HAMON)_";
    case verdunstungsmodellklasse::WENDLING:
        return "(WENDLING)_";
    default:
        return "(HAUDE)_";
    }
}

}  // namespace

// The grid holds rows r0 to r1 and columns 1 to ncols. Domain cells start at the given value and
// the others at nodata. IsDomainCell reads zoneGrid and mpiRegions, so both must be bound before
// the first grid is made.
gridmatrix verdunstungsmodellklasse::NewOutputGrid(int r0, int r1, double value) {
    gridmatrix g = matrix(r0, r1, 1, ncols, nrows);
    for (int r = r0; r <= r1; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = IsDomainCell(r, c) ? value : nodata;
    return g;
}

void verdunstungsmodellklasse::RegisterOutput(int index, const std::string& fileName, gridmatrix grid,
                                              const std::string& id, int writecode, int r0, int r1) {
    // The grid is recorded as owned before it is registered, with index 0 for "not in the
    // registry". If RegisterGrid throws, FreeEverything still finds the memory and frees it, but
    // does not try to release an entry. The real index is filled in only once registration has
    // returned.
    ownedGrids.push_back(owned{grid, 0, r0, r1});
    RegisterGrid(index, fileName, grid, nullptr, 0, id, writecode, r0, r1);
    ownedGrids.back().index = index;
}

void verdunstungsmodellklasse::MakeStatistic(statfile& s, const std::string& fileName, int statcode, int decimals,
                                             const std::string& title, const char* subtitle) {
    std::string name = fileName;
    // The statistic is built on s.zones, which lives in the same statfile. FreeEverything
    // therefore finishes the statistic first and drops the zones afterwards. The header can only
    // be written once the statistic exists.
    s.stat = MakeZoneStatistic(s.zones, zones, zoneCount, statTable, statTableSize, statcode, decimals, name);
    s.stat->WriteHeader(title.c_str(), subtitle, statTable, statTableSize);
}

void verdunstungsmodellklasse::RegisterOutputs() {
    // Slot 0 holds the total and slots 1 to layers the single layers, hence one slot more than
    // there are layers. With 3 layers the vectors have 4 slots.
    const size_t n1 = static_cast<size_t>(layers) + 1;
    potTranspiration.assign(n1, nullptr);
    realTranspiration.assign(n1, nullptr);
    potInterception.assign(n1, nullptr);
    potTranspirationIndex.assign(n1, 0);
    realTranspirationIndex.assign(n1, 0);
    potInterceptionIndex.assign(n1, 0);
    potTranspirationStat.resize(n1);
    realTranspirationStat.resize(n1);
    interceptionStat.resize(n1);

    const int r0 = firstRow, r1 = lastRow;
    // The total keeps the configured name and each layer gets its tag, so one name in the control
    // file yields distinct files. For "etp.grd" and two layers these are etp.grd, etp_Layer_1.grd
    // and etp_Layer_2.grd.
    auto nameOf = [](const std::string& name, int k) { return k == 0 ? name : LayerName(name, k); };
    int next = 1;
    for (int k = 0; k <= layers; ++k) {
        const size_t K = static_cast<size_t>(k);
        // Three entries, each the next free one after the one before: a used entry is
        // never taken over.
        const int i1 = NextFreeGridIndex(next);
        if (i1 > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid left" << GRIDTABLE_LAST + 1 << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        // Entry i1 is chosen but not yet registered, so the search has to start behind it;
        // starting at next again would find the same entry. The third search steps past i2 for the
        // same reason.
        const int i2 = NextFreeGridIndex(i1 + 1);
        if (i2 > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid left of " << GRIDTABLE_LAST + 1 << "!\n" << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        const int i3 = NextFreeGridIndex(i2 + 1);
        if (i3 > GRIDTABLE_LAST) {
            *msg << "FATAL: no free ghrid left of " << GRIDTABLE_LAST + 1 << "!\n" << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        const std::string n = std::to_string(k);
        // All three indices are known by now, so a full registry stops the run before this layer
        // has allocated or registered anything. What earlier layers registered is in ownedGrids
        // and is released by FreeEverything.
        potTranspiration[K] = NewOutputGrid(r0, r1, 0);
        RegisterOutput(i1, nameOf(potTranspirationOut.gridName, k), potTranspiration[K], "pot_transpiration" + n,
                       potTranspirationOut.writecode, r0, r1);
        potTranspirationIndex[K] = i1;
        // The soil writes real transpiration into every row.
        realTranspiration[K] = NewOutputGrid(1, nrows, 0);
        RegisterOutput(i2, nameOf(realTranspirationOut.gridName, k), realTranspiration[K], "real_transpiration" + n,
                       realTranspirationOut.writecode, 1, nrows);
        realTranspirationIndex[K] = i2;
        potInterception[K] = NewOutputGrid(r0, r1, 0);
        RegisterOutput(i3, nameOf(interceptionOut.gridName, k), potInterception[K], "potential_InterceptionEvap" + n,
                       interceptionOut.writecode, r0, r1);
        potInterceptionIndex[K] = i3;
        // The following search starts behind the last entry taken. The single grids after the loop
        // carry on from the same counter.
        next = i3 + 1;

        MakeStatistic(potTranspirationStat[K], nameOf(potTranspirationOut.statName, k), potTranspirationOut.statcode,
                      5, "pot_transpiration" + n + MethodSuffix(method), ModuleName);
        // Slot 0 gets a title of its own, because its statistic is described as the sum over
        // transpiration, interception and evaporation, while slots 1 and up describe the
        // transpiration of one layer.
        MakeStatistic(realTranspirationStat[K], nameOf(realTranspirationOut.statName, k),
                      realTranspirationOut.statcode, 5,
                      k == 0 ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_")
                             : "real_transpiration" + n,
                      ModuleName);
        MakeStatistic(interceptionStat[K], nameOf(interceptionOut.statName, k), interceptionOut.statcode, 5,
                      "potential_InterceptionEvap" + n, ModuleName);
    }

    // Registers one unlayered grid and moves the shared counter on, so the order of the calls
    // below decides the order of the entries. The index member is set only after registration has
    // succeeded.
    auto single = [&](const std::string& fileName, const char* id, int writecode, double value, int& index) {
        const int i = NextFreeGridIndex(next);
        if (i > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid left" << GRIDTABLE_LAST + 1 << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        gridmatrix g = NewOutputGrid(r0, r1, value);
        RegisterOutput(i, fileName, g, id, writecode, r0, r1);
        index = i;
        next = i + 1;
        return g;
    };
    potEvaporation = single(potEvaporationOut.gridName, "potential_evaporation", potEvaporationOut.writecode, 0,
                            potEvaporationIndex);
    realEvaporation = single(realEvaporationOut.gridName, "real_evaporation", realEvaporationOut.writecode, 0,
                             realEvaporationIndex);
    snowEvaporation = single(snowEvaporationOut.gridName, "snow_evaporation", snowEvaporationOut.writecode, 0,
                             snowEvaporationIndex);
    // This grid, the cloudiness and the carried sunshine have fixed names and writecode 0 instead
    // of settings from the control file. The carried sunshine starts at 0.5 rather than 0 in the
    // domain cells.
    correctedRadiation = single("correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0, correctedRadiationIndex);
    cloudiness = single("cloudiness", "cloudiness", 0, 0, cloudinessIndex);
    carriedSunshine = single("SSDTemp", "SSDTemp", 0, 0.5, carriedSunshineIndex);

    MakeStatistic(potEvaporationStat, potEvaporationOut.statName, potEvaporationOut.statcode, 5,
                  "potential_evaporation", "");
    MakeStatistic(realEvaporationStat, realEvaporationOut.statName, realEvaporationOut.statcode, 5,
                  "real_evaporation", "");
    MakeStatistic(snowEvaporationStat, snowEvaporationOut.statName, snowEvaporationOut.statcode, 5,
                  "snow_evaporation", "");
    MakeStatistic(radiationStat, radiationOut.statName, radiationOut.statcode, 2,
                  "Global_Radiation_corrected_by_Exposition_", ModuleName);
    MakeStatistic(cloudinessStat, cloudinessOut.statName, cloudinessOut.statcode, 2, "cloudiness", ModuleName);
}

void verdunstungsmodellklasse::FlushOutputBuffers() {
    if (flowControl == 0) return;
    auto flush = [](statfile& s) {
        if (s.stat) s.stat->FlushBuffer();
    };
    // RegisterOutputs gives the three vectors the same length, so one size serves for all of them.
    // Slot 0, the total, is flushed too.
    for (size_t k = 0; k < potTranspirationStat.size(); ++k) {
        flush(potTranspirationStat[k]);
        flush(interceptionStat[k]);
        flush(realTranspirationStat[k]);
    }
    flush(radiationStat);
    flush(cloudinessStat);
    flush(realEvaporationStat);
    flush(potEvaporationStat);
    flush(snowEvaporationStat);
}

// Called from the constructor's handlers, from ReleaseModule and from the destructor. The flag is
// set before the work starts, so an error raised at the end does not lead to a second pass that
// would free the grids twice.
void verdunstungsmodellklasse::FreeEverything() {
    if (released) return;
    released = true;
    // Every statistic is finished and every grid freed even when a statistic cannot
    // write its last lines; the first such error is raised afterwards.
    int failure = 0;
    auto finish = [&](statfile& s) {
        if (s.stat) {
            FinishStatistic(s.stat, failure);
        }
        // Swapping with an empty vector gives the memory back at once, whereas clear() would keep
        // the capacity.
        std::vector<zonerecord>().swap(s.zones);
    };
    for (size_t k = 0; k < potTranspirationStat.size(); ++k) {
        finish(potTranspirationStat[k]);
        finish(interceptionStat[k]);
        finish(realTranspirationStat[k]);
    }
    for (statfile* s : {&radiationStat, &cloudinessStat, &realEvaporationStat, &potEvaporationStat,
                        &snowEvaporationStat})
        finish(*s);
    // An entry is released only while it still points to this grid; if another grid has taken the
    // place, the entry is left alone. The memory is freed in either case, with the row bounds it
    // was allocated with, which differ between grids: real transpiration covers 1 to nrows, the
    // others firstRow to lastRow.
    for (owned& o : ownedGrids) {
        if (o.index > 0 && gridTable && gridTable->entries[static_cast<size_t>(o.index)].grid == o.grid)
            ReleaseGrid(o.index);
        free_matrix(o.grid, o.r0, o.r1, 1, ncols);
    }
    ownedGrids.clear();
    // The vectors keep their length and only lose their pointers, so an index that was valid
    // before now yields null instead of a freed grid.
    for (auto* v : {&potTranspiration, &realTranspiration, &potInterception}) v->assign(v->size(), nullptr);
    potEvaporation = realEvaporation = snowEvaporation = correctedRadiation = cloudiness = carriedSunshine = nullptr;
    if (failure) throw failure;
}

void verdunstungsmodellklasse::ReleaseModule() {
    int failure = 0;
    if (flowControl > 0) {
        try {
            // The storage content has to be written while the grids still exist, hence before
            // FreeEverything. It is left out when initialization was not reached or the grids are
            // already gone.
            if (initialized && !released) WriteStorageContent();
            FreeEverything();
        } catch (int code) {
            failure = code;
        }
    }
    // The base class is released even after an error above, which is why the code is kept and
    // thrown only afterwards.
    modelobject::ReleaseModule();
    if (failure) throw failure;
}
