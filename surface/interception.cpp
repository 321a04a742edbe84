// Construction (section, grids, statistics), tracer set-up, flush and release of
// canopy interception.
#include "surface/interception.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "framework/messagestream.h"
#include "framework/switch_sets.h"
#include "framework/output_files.h"
#include "settings/landuse_table.h"
#include "settings/multilayer_landuse_table.h"
#include "surface/layer_file_names.h"

// Set-up runs in a fixed order because each stage feeds the next: the layer count sizes the layer
// list, the section supplies file names and switches, the bound zone and region grids decide which
// cells count, and only then are the module's own grids made and registered. The helpers report
// failure by throwing an int code, which ends here in *error, so a caller must test *error before
// using the object.
interzeptionsmodellklasse::interzeptionsmodellklasse(int* error, messagestream* m, statisticdescriptor* table,
                                                     int tableSize, const char* sectionName,
                                                     const ModelSettings& s, gridtable* registry)
    : teilmodellklasse(m, sectionName, s, registry, 1), statTable(table), statTableSize(tableSize) {
    *error = 0;
    try {
        // A section that OpenSection answers with 0 is not an error: *error stays 0 and the layer
        // list stays empty, so later loops over the layers and FreeAll find nothing to do.
        if (OpenSection(true) == 0) return;
        *msg << "file " << "interzep" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        if (int i = GetGridIndex("MPIRegions", false)) regionGrid = Entry(i).grid;

        layerCount = VegetationLayerCount(multiLayerLanduseTable);
        // One element more than there are vegetation layers, since element 0 holds the cell
        // totals: two layers give elements 0, 1 and 2.
        layers.resize(static_cast<size_t>(layerCount) + 1);
        ReadInterceptionSection();
        // The section gives one base name per quantity, and each layer derives its own from it.
        // This must come before MakeLayerGrids, which reads, registers and opens files under the
        // derived names.
        for (int k = 0; k <= layerCount; ++k) {
            layer& L = layers[static_cast<size_t>(k)];
            L.throughfallFile = LayerFileName(throughfallFile, k);
            L.evaporationFile = LayerFileName(evaporationFile, k);
            L.storageFile = LayerFileName(storageFile, k);
            L.throughfallStat.fileName = LayerFileName(throughfallStatFile, k);
            L.evaporationStat.fileName = LayerFileName(evaporationStatFile, k);
            L.storageStat.fileName = LayerFileName(storageStatFile, k);
        }
        CloseControlFile();

        BindInputGrids();
        PrecomputeCells();
        MakeLayerGrids();
    } catch (int code) {
        *error = code != 0 ? code : ERR_OTHER_EXCEPTION;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // An error can strike with the control file still open and some layers already registered, so
    // both are undone here. FreeAll leaves the lists empty, which makes the destructor's second
    // call to it harmless.
    if (*error != 0) {
        CloseControlFile();
        FreeAll();
    }
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() {
    if (!released) FreeAll();
}

void interzeptionsmodellklasse::ReadNameAndCode(std::string& name, int& code, const char* label) {
    ReadControlValues2(controlFile, "%s%d", &name, &code, label);
}

// The calls pass a type and a message label but no key, so their order is what ties each value to
// its field. Moving or inserting a read shifts the values that follow it.
void interzeptionsmodellklasse::ReadInterceptionSection() {
    controlfile& f = controlFile;
    ReadControlValue(f, "%d", &method, " method for ");
    method = CheckSwitch(msg, f, "[interception_model]", "method", method, ERR_CONTROLFILE);
    ReadControlValue(f, "%s", &throughfallFile, "name outflow grid for ");
    ReadControlValue(f, "%d", &throughfallWritecode, "write code outflow grid for ");
    ReadNameAndCode(throughfallStatFile, throughfallStatcode, "name outflow statistics file for ");
    ReadControlValue(f, "%s", &evaporationFile, "name potential interception evaporation grid for ");
    ReadControlValue(f, "%d", &evaporationWritecode, "write code potential interception evaporation grid for ");
    ReadNameAndCode(evaporationStatFile, evaporationStatcode, "name potential interception statistics file for ");
    ReadControlValue(f, "%s", &storageFile, "name interception storage grid for ");
    ReadControlValue(f, "%d", &storageWritecode, "write code interception storage grid for ");
    ReadNameAndCode(storageStatFile, storageStatcode, "name interception storage statistics file for ");
    const char* thicknessLabel = "parameter interception storage maximum water layer thickness for ";
    ReadControlValue(f, "%lf", &maxWaterThickness, thicknessLabel);
    // BucketCapacity multiplies this value by the leaf area index for land uses without a capacity
    // of their own. Infinity would give a bucket that never overflows, and NaN would silently
    // become capacity 0. A negative finite value passes this test and also ends as capacity 0.
    if (!std::isfinite(maxWaterThickness)) {
        *msg << "FATAL: the maximum water layer thickness " << maxWaterThickness << " in " << f.name() << " (line "
             << f.tokenLine() << ", section [" << ModuleName << "]) is not a finite number" << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    ReadControlValue(f, "%d", &readGridSwitch, "readgrid parameter for ");
    readGridSwitch = CheckSwitch(msg, f, "[interception_model]", "read grids", readGridSwitch, 17);
    // A run that reads the intercepted water reads its tracer contents with it.
    startStateMode = readGridSwitch == 1 ? 1 : 0;
}

// Returns the grid held by the registry, not a copy, so the module must not free it; FreeAll
// leaves these pointers alone. A missing identifier already fails in GetGridIndexOrFail, while the
// test below catches an entry that exists but has no grid.
gridmatrix interzeptionsmodellklasse::BindGrid(const std::string& identifier) {
    gridmatrix g = Entry(GetGridIndexOrFail(identifier.c_str())).grid;
    if (!g) {
        *msg << "FATAL: " << identifier << " is registered without a grid, but " << ModuleName
             << " needs its values" << "[end-entry]";
        throw static_cast<int>(ERR_GRID_NOT_FOUND);
    }
    return g;
}

void interzeptionsmodellklasse::BindInputGrids() {
    for (int k = 1; k <= layerCount; ++k) {
        layer& L = layers[static_cast<size_t>(k)];
        const std::string n = std::to_string(k);
        L.landuse = BindGrid("landuse" + n);
        L.lai = BindGrid("leaf_area_index" + n);
        L.cover = BindGrid("vegetation_coverage_degree" + n);
    }
    for (int k = 0; k <= layerCount; ++k) {
        layer& L = layers[static_cast<size_t>(k)];
        const std::string n = std::to_string(k);
        L.potTranspiration = BindGrid("pot_transpiration" + n);
        L.potInterceptionEvap = BindGrid("potential_InterceptionEvap" + n);
        L.realTranspiration = BindGrid("real_transpiration" + n);
    }
    // Methods 1 and 2 run after the snow model and take its outflow when it is there.
    int input = 0;
    if (method == 1 || method == 2) input = GetGridIndex("snowcover_outflow", false);
    // Index 0 means not found, so methods 1 and 2 without a snow model end at precipitation just
    // like the other methods. Precipitation itself is mandatory: BindGrid throws when it is
    // absent.
    inputGrid = input ? Entry(input).grid : BindGrid("precipitation");
    elevationGrid = BindGrid("[elevation_model]");
    // Glacier data are optional. When both grids are registered, GlacierizedCells wins; when
    // neither is, the pointer stays null.
    if (int i = GetGridIndex("GlacierizedCells", false)) glacierGrid = Entry(i).grid;
    else if (int j = GetGridIndex("ice_firn", false)) glacierGrid = Entry(j).grid;

    // Capacity per unit of leaf area of every land use, by table position.
    const int uses = landuseTable ? landuseTable->Count() : 0;
    // The -1 marks a land use without a capacity, because BucketCapacity falls back to the
    // section's maximum thickness for negative values. With a leaf area index of 4, a capacity of
    // 0.5 holds 2 mm, while -1 with a maximum thickness of 0.3 holds 1.2 mm. Element 0 is only
    // padding for the table's positions, which start at 1.
    capacityPerLai.assign(static_cast<size_t>(uses) + 1, -1.0);
    for (int i = 1; i <= uses; ++i) capacityPerLai[static_cast<size_t>(i)] = (*landuseTable)[i].GetIntercepCap();
}

// Needs regionGrid, which the constructor looks up beforehand; a later change to that pointer
// would not reach the cell index built here.
void interzeptionsmodellklasse::PrecomputeCells() {
    IndexZoneCells(zoneGrid, regionGrid, zones, cellZone, cellWeight);
}

// Returns a new grid that the caller owns, covering only the rows firstRow to lastRow. Cells with
// a zone start at 0 and the others hold nodata; with read set, usable file values then replace the
// zeros.
gridmatrix interzeptionsmodellklasse::LayerGrid(const std::string& file, bool read) {
    gridmatrix g = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* z = zoneGrid ? zoneGrid[r] : nullptr;
        for (int c = 1; c <= ncols; ++c) g[r][c] = (z && z[c] != nodata) ? 0.0 : nodata;
    }
    if (!read) return g;
    gridmatrix in = nullptr;
    try {
        ReadGrid(file, &in, 0, true, true, 0, false, true, false);
        NoteStateInputFile(InputPath(file));  // written again under its name at the end of the run
    } catch (...) {
        // The new grid is not yet stored in a layer, so FreeAll could not reach it; it has to be
        // freed here before the error travels on to the constructor.
        free_matrix(g, firstRow, lastRow, 1, ncols);
        throw;
    }
    // Missing, negative or non-finite storages of model cells start empty.
    long replaced = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            // The nodata written above serves as the domain mask, so file values outside the zones
            // are ignored and not counted as replaced.
            if (g[r][c] == nodata) continue;
            const double v = in[r] ? in[r][c] : nodata;
            // Written as !(v >= 0) so that NaN is caught as well, since every comparison with NaN
            // is false. A stored 1.5 is kept, while -0.2 is counted and leaves the 0 from the
            // initial fill.
            if (v == nodata || !(v >= 0) || !std::isfinite(v)) ++replaced;
            else g[r][c] = v;
        }
    }
    // The grid read from the file spans all rows from 1 to nrows, unlike g, so the two must be
    // freed with different row bounds.
    free_matrix(in, 1, nrows, 1, ncols);
    if (replaced > 0)
        *msg << "WARNING: " << replaced << " cells of the interception storage grid " << file
             << " hold nodata or a negative value inside the model domain; their storage starts at 0"
             << "[end-entry]";
    return g;
}

// Registers a grid at the first free entry from next on and moves next past it. If next is 1 and
// the first free entry is 7, the result is 7 and next becomes 8, so the following call does not
// search the earlier entries again.
int interzeptionsmodellklasse::RegisterNext(int& next, const std::string& file, gridmatrix grid,
                                            const std::string& id, int writecode) {
    const int i = NextFreeGridIndex(next);
    if (i > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid left " << GRIDTABLE_LAST + 1 << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    RegisterGrid(i, file, grid, nullptr, 0, id, writecode, firstRow, lastRow);
    next = i + 1;
    return i;
}

void interzeptionsmodellklasse::MakeStatistic(statistic& s, const std::string& file, int statcode,
                                              const char* stem, int k) {
    // The callers pass s.fileName itself as file, so this is a self-assignment, which std::string
    // allows.
    s.fileName = file;
    s.file = MakeZoneStatistic(s.zones, zones, zoneCount, statTable, statTableSize, statcode, 5, s.fileName);
    char title[1201];
    // The layer number and an underscore complete the stem: "throughfall_in_mm_layer_" with k = 2
    // becomes "throughfall_in_mm_layer_2_".
    std::snprintf(title, sizeof title, "%s%d_", stem, k);
    s.file->WriteHeader(title, ModuleName, statTable, statTableSize);
    // This pointer refers to the storage of s.zones, so that vector must not be resized while the
    // statistic is in use. A null value tells that the statistic is switched off.
    s.sums = s.file->IsOn() ? s.zones.data() : nullptr;
}

void interzeptionsmodellklasse::MakeLayerGrids() {
    // Three entries per layer (storage, evaporation, throughfall), each the next free
    // one after the entry taken before.
    int next = 1;
    // Tests for a free entry before any grid is allocated or read. It finds only a registry that
    // is already full; one that fills up during the loop is caught in RegisterNext.
    if (NextFreeGridIndex(next) > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid left " << GRIDTABLE_LAST + 1 << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    for (int k = 0; k <= layerCount; ++k) {
        layer& L = layers[static_cast<size_t>(k)];
        const std::string n = std::to_string(k);
        // Each grid is stored in its layer before it is registered. If RegisterNext throws,
        // FreeAll then finds the grid and frees it, and the index still at 0 keeps it from
        // releasing an entry that was not taken.
        L.storage = LayerGrid(L.storageFile, readGridSwitch == 1);
        L.storageIndex = RegisterNext(next, L.storageFile, L.storage, "interception_storage" + n, storageWritecode);
        SetRestartState(L.storageIndex);  // a restart reads it
        L.evaporation = LayerGrid(L.evaporationFile, false);
        L.evaporationIndex =
            RegisterNext(next, L.evaporationFile, L.evaporation, "interception_evaporation" + n, evaporationWritecode);
        L.throughfall = LayerGrid(L.throughfallFile, false);
        L.throughfallIndex =
            RegisterNext(next, L.throughfallFile, L.throughfall, "throughfall" + n, throughfallWritecode);
        MakeStatistic(L.evaporationStat, L.evaporationStat.fileName, evaporationStatcode,
                      "interception_evaporation_in_mm_layer_", k);
        MakeStatistic(L.storageStat, L.storageStat.fileName, storageStatcode, "interception_storage_in_mm_layer_", k);
        MakeStatistic(L.throughfallStat, L.throughfallStat.fileName, throughfallStatcode, "throughfall_in_mm_layer_",
                      k);
    }
}

// The outcome is collected in a local code because error may be null. With the module off, nothing
// is set up and the error is 0.
void interzeptionsmodellklasse::InitTracers(int* error, int count, tracerrecord* table,
                                            statisticdescriptor* descriptors, int descriptorCount) {
    if (error) *error = 0;
    if (flowControl == 0) return;
    int code = 0;
    teilmodellklasse::InitTracers(&code, count, table, descriptors, descriptorCount);
    try {
        // The inflow grids are looked up only after the base set-up has succeeded; otherwise its
        // error code is passed on unchanged.
        if (code == 0) {
            tracerInflow.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
            for (int i = 1; i <= tracerCount; ++i) {
                char a[64], b[64], c[64];
                std::snprintf(a, sizeof a, "concflux_tracer_%1d_snow_model", i);
                std::snprintf(b, sizeof b, "concflux_tracer_%1d_irrigation", i);
                std::snprintf(c, sizeof c, "concflux_tracer_%1d_input", i);
                // As the water input: only methods 1 and 2 run after the snow model and
                // take its outflow; the others catch the rain before the snow model runs.
                const bool afterSnow = method == 1 || method == 2;
                int k = afterSnow ? GetGridIndexOneOf3(a, b, c) : GetGridIndex(b, false);
                // The input flux is the last resort and must exist. Tracer 2 under method 11 tries
                // "concflux_tracer_2_irrigation", then "concflux_tracer_2_input", and a failure of
                // this lookup ends in the handlers below.
                if (!k) k = GetGridIndexOrFail(c);
                tracerInflow[static_cast<size_t>(i)] = Entry(k).grid;
            }
        }
    } catch (int c) {
        // A thrown 0 would look like success to the caller, so it is replaced by the general error
        // code.
        code = c != 0 ? c : ERR_OTHER_EXCEPTION;
    } catch (...) {
        code = ERR_OTHER_EXCEPTION;
    }
    if (error) *error = code;
}

void interzeptionsmodellklasse::ReleaseTracers() {
    if (flowControl == 0) return;
    // Only the pointers are dropped; the inflow grids belong to the registry entries they were
    // taken from.
    tracerInflow.clear();
    teilmodellklasse::ReleaseTracers();
}

int interzeptionsmodellklasse::GetInterceptionMethod() const { return flowControl != 0 ? method : 0; }

void interzeptionsmodellklasse::FlushOutputBuffers() {
    if (flowControl == 0) return;
    // A statistic has no file until MakeStatistic has run for it, hence the null test.
    for (layer& L : layers)
        for (statistic* s : {&L.throughfallStat, &L.evaporationStat, &L.storageStat})
            if (s->file) s->file->FlushBuffer();
    // Tracers are numbered from 1, so element 0 is skipped; an empty list ends the loop at once.
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->FlushBuffer();
}

// Frees what the module made itself, not the input grids it bound. It can run on a half-built
// object and more than once, since null pointers and zero indices are skipped and the lists end up
// empty.
void interzeptionsmodellklasse::FreeAll() {
    for (layer& L : layers) {
        for (gridmatrix* g : {&L.storage, &L.evaporation, &L.throughfall}) {
            // The bounds must be those LayerGrid allocated with, including firstRow as the first
            // row.
            if (*g) free_matrix(*g, firstRow, lastRow, 1, ncols);
            *g = nullptr;
        }
        for (int* i : {&L.storageIndex, &L.evaporationIndex, &L.throughfallIndex}) {
            if (*i) ReleaseGrid(*i);
            *i = 0;
        }
        for (statistic* s : {&L.throughfallStat, &L.evaporationStat, &L.storageStat}) {
            s->file.reset();
            s->sums = nullptr;
        }
    }
    layers.clear();
    cellZone.clear();
    cellWeight.clear();
    tracerInflow.clear();
}

// The full release happens once. A second call, or one with the module off, goes straight to the
// base release at the end.
void interzeptionsmodellklasse::ReleaseModule() {
    if (flowControl != 0 && !released) {
        // Every statistic is finished and every grid freed even when a file cannot be
        // written; the first failure is raised afterwards.
        int firstError = 0;
        for (layer& L : layers)
            for (statistic* s : {&L.throughfallStat, &L.evaporationStat, &L.storageStat})
                FinishStatistic(s->file, firstError);
        FreeAll();
        // Set before the error is raised, so that the destructor does not repeat the release after
        // a failed write.
        released = true;
        modelobject::ReleaseModule();
        // By now the grids are freed and the base is released, so a caller that catches this code
        // must not go on using the layers.
        if (firstError) throw firstError;
        return;
    }
    released = true;
    modelobject::ReleaseModule();
}
