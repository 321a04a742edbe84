// Grids of the unsaturated zone: bindings of other modules' grids, registration of its
// own grids and stacks in the registry, zone statistics, the control-cell detail files
// and the release of what the module allocated.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "framework/parallel_rows.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

// Ties the module's grids to the shared grid table. BindGrids fetches pointers to grids that other
// modules entered there, and RegisterAll creates and enters the module's own. Memory from NewGrid
// and NewStack is noted in ownedGrids and ownedStacks with its row bounds, and table slots taken
// by Register are noted in gridIndex; ReleaseOwnedMemory works through these lists. RegisterAll
// relies on pointers that BindGrids sets, such as the slope angle, so binding comes first. The
// statistics and the control-cell files get their headers here, and KeepStandingWater copies the
// surface water for later use.
int unsatzonmodellklasse::OwnIndex(const std::string& identifier) const {
    for (const auto& [id, index] : gridIndex)
        if (id == identifier) return index;
    // Zero means that this module has not registered the identifier; BindGrids reads index 0 in
    // the same way. If an identifier was entered twice, the first entry wins.
    return 0;
}

// Allocates a grid for the module's rows and fills it: cells in the region get the start value,
// the others nodata, unless allCells gives every cell the start value. With widened, one row is
// added on both sides but kept within 1..nrows: rows 11 to 20 become 10 to 21, and rows 1 to 10
// become 1 to 11.
gridmatrix unsatzonmodellklasse::NewGrid(double inside, bool allCells, bool widened) {
    const long first = widened ? std::max(1, firstRow - 1) : firstRow;
    const long last = widened ? std::min(nrows, lastRow + 1) : lastRow;
    gridmatrix g = matrix(first, last, 1, ncols, nrows);
    // The bounds are stored with the pointer because free_matrix must be given the same first and
    // last row as the allocation.
    ownedGrids.push_back({g, first, last});
    ParallelRows(static_cast<int>(first), static_cast<int>(last), ncols, [&](int r) {
        // The conditional binds weaker than the or, so this reads as (allCells or in region) ?
        // inside : nodata.
        for (int c = 1; c <= ncols; ++c) g[r][c] = allCells || InRegion(r, c) ? inside : nodata;
    });
    return g;
}

// Allocates a stack addressed as [row][column][layer] and fills the layers of a cell with the
// start value in the region and nodata outside. Unlike NewGrid it has no widened form.
gridstack unsatzonmodellklasse::NewStack(double inside) {
    gridstack s = matrix3d(firstRow, lastRow, 1, ncols, layerCount, nrows);
    ownedStacks.push_back({s, firstRow, lastRow});
    ParallelRows(firstRow, lastRow, static_cast<long>(ncols) * (layerCount + 1), [&](int r) {
        // Layers run from 0 to layerCount, so a column holds layerCount + 1 values; with 3 layers,
        // slots 0 to 3 are filled. The end pointer of std::fill is exclusive.
        for (int c = 1; c <= ncols; ++c) std::fill(s[r][c], s[r][c] + layerCount + 1, InRegion(r, c) ? inside : nodata);
    });
    return s;
}

// Enters an existing grid or stack in the table and remembers the slot under its identifier, so
// that OwnIndex can find it and ReleaseOwnedMemory can give it back. No memory is allocated here.
// The pointers are passed by value, so a grid has to exist before it is registered.
void unsatzonmodellklasse::Register(const std::string& file, gridmatrix grid, gridstack stack, long levels,
                                    const std::string& identifier, int writecode, bool widened) {
    const int index = NextFreeGridIndex(nextRegistration);
    if (index > GRIDTABLE_LAST) {
        *msg << "FATAL: no more free grids in memeory, (max. " << GRIDTABLE_LAST + 1 << ")!" << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    // Same row range as in NewGrid. The widened flag must match the one used at allocation,
    // otherwise the table would describe rows the memory does not have, or leave out rows it has.
    const int first = widened ? std::max(1, firstRow - 1) : firstRow;
    const long last = widened ? std::min(nrows, lastRow + 1) : lastRow;
    RegisterGrid(index, file, grid, stack, levels, identifier, writecode, first, last);
    gridIndex.emplace_back(identifier, index);
    // The next search starts behind this slot, so the order of the Register calls decides the
    // order in which slots are requested.
    nextRegistration = index + 1;
}

// Sets the member pointers to grids already in the table. These are borrowed: they do not enter
// ownedGrids, so ReleaseOwnedMemory does not free them. Grids fetched with need are mandatory,
// while those fetched with find may be missing and then stay null, which later code has to test.
void unsatzonmodellklasse::BindGrids() {
    auto need = [&](const std::string& id) { return Entry(GetGridIndexOrFail(id.c_str())).grid; };
    auto find = [&](const std::string& id) -> gridmatrix {
        const int i = GetGridIndex(id.c_str(), true);
        return i ? Entry(i).grid : nullptr;
    };
    const int L = vegetationLayers;
    // Vegetation layers count from 1, so the vectors get one slot more than there are layers. With
    // 2 layers, landuse[1] and landuse[2] are bound to "landuse1" and "landuse2", and landuse[0]
    // stays null.
    const size_t L1 = static_cast<size_t>(L) + 1;
    for (std::vector<gridmatrix>* v : {&landuse, &rootDepth, &vegetationCover, &leafArea, &canopyResistance,
                                       &interceptionResistance, &roughnessLength, &potTranspiration,
                                       &realTranspiration})
        v->assign(L1, nullptr);
    for (int v = 1; v <= L; ++v) {
        const std::string k = std::to_string(v);
        landuse[v] = need("landuse" + k);
        rootDepth[v] = need("root_depth" + k);
        vegetationCover[v] = need("vegetation_coverage_degree" + k);
        leafArea[v] = need("leaf_area_index" + k);
        canopyResistance[v] = need("SurfaceCanopyResistance" + k);
        interceptionResistance[v] = need("SurfaceIntercepResistance" + k);
        roughnessLength[v] = need("RoughnessLength" + k);
    }
    // Transpiration also has a layer 0, unlike the parameters above: with 2 layers, the grids with
    // the suffixes 0, 1 and 2 must all exist.
    for (int v = 0; v <= L; ++v) {
        potTranspiration[v] = need("pot_transpiration" + std::to_string(v));
        realTranspiration[v] = need("real_transpiration" + std::to_string(v));
    }
    evaporationResistance = need("SurfaceEvaporationResistance");
    albedo = need("albedo");
    potEvaporation = need("potential_evaporation");
    realEvaporation = need("real_evaporation");
    slopeAngle = need("slope_angle");
    soilTypes = need("soil_types");
    // Taken by its fixed place in the table, not by identifier, so the elevation grid has to be at
    // index 2.
    elevation = Entry(2).grid;
    gwStorageCoeff = find("gw_storage_coeff_1");
    gwKx = find("gw_k_x_1");
    gwKy = find("gw_k_y_1");
    if (config.pond == 1) {
        // The scaling below changes the bound grid itself, not a copy, so this function must not
        // run twice on the same grid: 0.02 would become 20 and then 20000. Nodata cells are left
        // as they are, since a scaled nodata would no longer be recognised.
        maxPondingStorage = need("max_ponding_storage");
        // Metres to millimetres, once, by process 0 (routing reads mm).
        if (processRank == 0)
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (IsValid(r, c) && maxPondingStorage[r] && maxPondingStorage[r][c] != nodata)
                        maxPondingStorage[r][c] *= 1000;
    }
    if (config.drainage == 1) {
        drainageDepth = need("drainage_depth");
        drainageDistance = need("drainage_distance");
    }
    if (config.clay == 1) clayDepth = need("clay_depth");
    snowStorageSolid = find("snowstorage_solid");
    flowTimes = find("flow_times");
    if (!flowTimes)
        *msg << "INFO: \n------------------------------------------------------------------------\n\nWarning! There "
                "was no flow travel time grid for surface runoff read in\nAll surface runoof will be routed "
                "immediately to the outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow "
                "travel time grid may be created by Morvex, writing the\nflow travel times for each grid cell to "
                "the sub basins outlet in secounds\nwhich are reclassified into model time steps in Pluvo.\n\n"
                "------------------------------------------------------------------------\n"
             << "[end-entry]";
    if (heat.on()) {
        airTemperature = need("temperature");
        lowerBoundaryTemperature = find("T_Lower_Boundary_Condition");
        heatFluxLowerBoundaryGrid = find("HeatFlux_Lower_Boundary_Condition");
        // Records whether a flux grid was supplied, so the choice of boundary does not need
        // another look at the table.
        heatFluxLowerBoundary = heatFluxLowerBoundaryGrid != nullptr;
        colmationFrozen = find("gw_1_colmation_frozen");
        colmationUnfrozen = find("gw_1_colmation_unfrozen");
        // The colmation grid is demanded only when both the frozen and the unfrozen values are
        // present; with one of them missing, the run goes on without it.
        if (colmationFrozen && colmationUnfrozen) colmation = need("gw_kolmation_1");
    }
    if (irrigation) {
        irrigationCodes = need("irrigation_codes");
        // May stay null here; RegisterAll then supplies a grid filled with 1.
        etr2etp = find("ETR2ETP");
    }
    siltingUpWater = find("DirectRunoffSiltingUp");
    // This flag has to be set before the fallback below. Afterwards siltingUpWater may point to
    // the surface storage, and a null test could no longer tell the two sources apart.
    siltingUpIsSurfaceStorage = siltingUpWater == nullptr;
    // The water surface routing leaves standing after a sub-step; with the silting-up
    // model's direct runoff as the silting water, the soil takes it into the next
    // sub-step's water input itself.
    surfaceStorage = find("SurfStorSiltingUp");
    if (!siltingUpWater) siltingUpWater = surfaceStorage;
    // Standing water read from a file is a start state whichever modules are on (the
    // soil takes it in): the run writes it again under that name.
    if (surfaceStorage)
        if (const int k = GetGridIndex("SurfStorSiltingUp", false)) {
            SetRestartState(k);
            const std::string& file = Entry(k).fileName;
            if (!file.empty() && WasReadAsInput(file)) NoteStateInputFile(InputPath(file));
        }
    // The silting-up model puts the water standing at the start of a step into the
    // step's water input; the soil keeps what stood there to offer it whole in the
    // first sub-step, as it offers the surface storage without that model.
    if (!siltingUpIsSurfaceStorage && surfaceStorage) {
        // Created for all cells, since KeepStandingWater copies whole rows without asking for the
        // region.
        standingAtStepEnd = NewGrid(0, true, false);
        // Fills the copy at once, so the first step starts from the water present now and not from
        // the zeros of the new grid.
        KeepStandingWater();
    }
    // A grid that was set before is kept; the lookup only fills a gap. The same holds for the
    // master grid.
    if (!hruGrid) hruGrid = find("HydrologicResponseUnits");
    if (!hruMasterGrid) hruMasterGrid = find("MasterHydrologicResponseUnits");
}

// Prepares one zone statistic: copies the zone codes and shares, creates the statistic object,
// names its owner where the item belongs to the section's list, and writes the header. An error
// code from the constructor is thrown on as an int, before any header is written.
void unsatzonmodellklasse::MakeStatistic(zonestatisticfile& s, const namedcode& item, const char* title,
                                         int decimals) {
    // One record more than there are zones, so indices 0 to count are valid. The copy stops at the
    // shorter of the two lists; records without a source keep their default values.
    const size_t Z1 = static_cast<size_t>(soilZones.count) + 1;
    s.zones.assign(Z1, zonerecord{});
    for (size_t z = 0; z < Z1 && z < soilZones.records.size(); ++z) {
        s.zones[z].code = soilZones.records[z].code;
        s.zones[z].share = soilZones.records[z].share;
    }
    s.fileName = item.name;
    int err = 0;
    s.statistic = std::make_unique<zonalstatistic>(
        &err, msg, descriptors, descriptorCount, RelCellArea, nrows, ncols, s.zones.data(), soilZones.count,
        item.code, decimals, s.fileName, outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
        outputListCount, outputListCodes.empty() ? nullptr : outputListCodes.data());
    if (err != 0) throw err;
    // The items of the section by the quantity they hold; other statistics by their title.
    static const char* const names[STAT_COUNT] = {"QDRAIN", "GWSTAND", "GWN",  "SB_1", "SB_2", "ROOT",
                                                  "INFEX",  "POND",    "QD",   "QI",   "QB",   "QG",
                                                  "GWIN",   "GWEX",    "MACRO", "INFILT"};
    // The addresses are compared, not the contents, so the caller must pass the element of
    // config.statistics itself; a copy would match nothing. Items kept elsewhere, such as the
    // substep and thaw depth statistics, get no owner here. The names are indexed by the same
    // numbers as the items, so a new item needs its name at the matching place.
    for (int k = 0; k < STAT_COUNT; ++k)
        if (&item == &config.statistics[static_cast<size_t>(k)])
            s.statistic->SetOwner(std::string("the ") + names[k] + " statistic of [" + ModuleName + "]");
    s.statistic->WriteHeader(title, ModuleName, descriptors, descriptorCount);
}

// Creates the statistics that do not depend on drainage or ponding. Those tied to a solution
// method or to heat transfer are made only when that option is on; otherwise their pointer stays
// as it was, so users have to test it.
void unsatzonmodellklasse::MakeStatistics() {
    const auto& S = config.statistics;
    MakeStatistic(gwstandStat, S[STAT_GWSTAND], "groundwater level [m below surface] (GWSTAND)", 5);
    MakeStatistic(gwnStat, S[STAT_GWN], "groundwater recharge per zone [mm] (GWN)", 5);
    MakeStatistic(sb1Stat, S[STAT_SB_1], "rel. soil moisture 0..root depth per zone ", 5);
    MakeStatistic(sb2Stat, S[STAT_SB_2], "abs. soil moisture 0..profile depth per zone ", 5);
    MakeStatistic(rootStat, S[STAT_ROOT], "root depth [mm per zone] ", 5);
    MakeStatistic(infexStat, S[STAT_INFEX], "Infiltration excess [mm per zone]  ", 5);
    MakeStatistic(qdStat, S[STAT_QD], "direct discharge [mm per Zone] (QD)", 6);
    MakeStatistic(qiStat, S[STAT_QI], "Interflow [mm per zone]", 6);
    MakeStatistic(qbStat, S[STAT_QB], "base flow [mm per Zone]", 6);
    MakeStatistic(qgStat, S[STAT_QG], "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
    MakeStatistic(macroStat, S[STAT_MACRO], "macropore_infiltration_per_zone_[mm] ", 6);
    MakeStatistic(infiltStat, S[STAT_INFILT], "total_infiltration_per_zone_[mm] ", 6);
    if (config.method == 3)
        MakeStatistic(substepsStat, config.substepsStatistic, "Number_of_Substeps_per_Time_Step[-] ", 6);
    if (heat.on()) MakeStatistic(temperStat, heat.statistic, "soil thaw depth [m] ", 5);
}

// Counterpart of MakeStatistics for the two optional parts, kept separate so that the caller can
// run it at another point.
void unsatzonmodellklasse::MakeDrainageAndPondStatistics() {
    if (config.drainage == 1)
        MakeStatistic(qdrainStat, config.statistics[STAT_QDRAIN], "drainage discharge [mm per zone] (QDRAIN)", 5);
    if (config.pond == 1)
        MakeStatistic(pondStat, config.statistics[STAT_POND], "ponding water storage content [mm per zone]  ", 5);
}

// Enters the module's grids in the table in a fixed order. The state grids come first, in one of
// two orders, followed by fluxes and helper grids. Some are allocated here just before they are
// registered; others, such as theta, the heads and the drainage grids, must already exist.
void unsatzonmodellklasse::RegisterAll() {
    const auto& O = config.outputs;
    const long n = layerCount;
    const bool readMode = config.startStateMode == 1 || config.startStateMode == 3;
    // True if the lower boundary temperature grid exists but has no table entry, so it was not
    // bound from another module. This is worked out before any registration, because entering the
    // grid would change the answer.
    const bool madeLowerBoundary = OwnIndex("T_Lower_Boundary_Condition") == 0 && heat.on() &&
                                   lowerBoundaryTemperature && GetGridIndex("T_Lower_Boundary_Condition", true) == 0;
    // The calls are wrapped so that both orders below use the same arguments. The wrappers for
    // lower boundary, soil temperature and ponding check their own condition and do nothing when
    // it is not met.
    auto regTheta = [&] { Register(O[OUT_THETA].name, thetaGrid, theta, n, "theta", O[OUT_THETA].code); };
    auto regGeo = [&] { Register(O[OUT_HGEO].name, geodeticGrid, geodeticHeads, n, "geodetic_heads", O[OUT_HGEO].code); };
    auto regHeads = [&] {
        Register(O[OUT_HH].name, hydraulicGrid, hydraulicHeads, n, "hydraulic_heads", O[OUT_HH].code);
    };
    auto regLower = [&] {
        if (madeLowerBoundary)
            Register("T_Lower_Boundary_Condition", lowerBoundaryTemperature, nullptr, 0, "T_Lower_Boundary_Condition", 0);
    };
    auto regTemper = [&] {
        if (heat.on())
            Register(heat.stack.name, soilTemperatureGrid, soilTemperature, n, "Soil_Temperature_Stack", heat.stack.code);
    };
    auto regDistance = [&] {
        Register(O[OUT_GWSTAND].name, groundwaterDistance, nullptr, 0, "groundwater_distance", O[OUT_GWSTAND].code);
    };
    auto regPond = [&] {
        if (config.pond == 1) Register(O[OUT_POND].name, pondingStorage, nullptr, 0, "ponding_storage", O[OUT_POND].code);
    };
    auto regBaseflow = [&] { Register(O[OUT_DELTAGW].name, baseflow, nullptr, 0, "baseflow", O[OUT_DELTAGW].code); };
    auto regLevel = [&] {
        Register(O[OUT_GWLEVEL].name, groundwaterLevel, nullptr, 0, "groundwater_level", O[OUT_GWLEVEL].code);
    };
    auto regThetaGw = [&] {
        Register(O[OUT_GWTHETA].name, thetaInGwLevel, nullptr, 0, "Theta_in_GWLEVEL", O[OUT_GWTHETA].code);
    };
    // Both branches register the same set and differ only in the sequence, and with it in the
    // slots requested. A new state grid has to be added to both.
    if (readMode) {
        regTheta(), regGeo(), regHeads(), regLower(), regTemper(), regDistance(), regLevel(), regThetaGw(),
            regBaseflow(), regPond();
    } else {
        regDistance(), regPond(), regGeo(), regTheta(), regHeads(), regLower(), regTemper(), regBaseflow(),
            regLevel(), regThetaGw();
    }
    // The state a restart in start-state mode 1 or 3 reads.
    for (const char* id : {"theta", "geodetic_heads", "hydraulic_heads", "Soil_Temperature_Stack",
                           "groundwater_distance", "ponding_storage", "baseflow", "groundwater_level",
                           "Theta_in_GWLEVEL"})
        SetRestartState(OwnIndex(id));

    // Shorthand for a grid over the module's own rows, with the value in the region and nodata
    // elsewhere.
    auto fresh = [&](double v) { return NewGrid(v); };
    Register(O[OUT_QUNTEN].name, qDownGrid, qDown, n, "q_down", O[OUT_QUNTEN].code);
    qDownExtGrid = fresh(0);
    Register("q_downext", qDownExtGrid, nullptr, n, "q_downext", 0);
    Register(O[OUT_SB05].name, sb1, nullptr, 0, "SB_1_grid", O[OUT_SB05].code);
    Register("MeanThetaInRootZone", meanThetaRootZone, nullptr, 0, "MeanThetaInRootZone", 0);
    if (irrigation) {
        irrigationAmounts = fresh(0);
        Register(O[OUT_IRRIG].name, irrigationAmounts, nullptr, 0, "irrigation_amounts", O[OUT_IRRIG].code);
        maxPumping = fresh(0);
        Register("Max_Pumping", maxPumping, nullptr, 0, "Max_Pumping", 0);
        Register("SBLOW_grid", sbLow, nullptr, 0, "SBLOW_grid", 0);
        Register("SBHIGH_grid", sbHigh, nullptr, 0, "SBHIGH_grid", 0);
        // Without a supplied grid a factor of 1 is used in the region. The flag records that the
        // grid is the module's own and not a borrowed one.
        if (!etr2etp) {
            etr2etp = fresh(1);
            etr2etpOwned = true;
            Register("", etr2etp, nullptr, 0, "ETR2ETP", 0);
        }
    }
    // Filled with 0 outside the region as well, so readers find no nodata there; the same goes for
    // the balance grid.
    gwTableExtern = NewGrid(0, true);
    Register("GWTableExtern", gwTableExtern, nullptr, 0, "GWTableExtern", 0);
    balance = NewGrid(0, true);
    Register("Balance", balance, nullptr, 0, "Balance", 0);
    tangensBeta = fresh(0);
    // Converts the slope angle from degrees to radians: 45 becomes about 0.785. No tangent is
    // taken at this point. Region cells in rows without slope data keep 0, and cells outside the
    // region keep nodata.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (InRegion(r, c) && slopeAngle[r]) tangensBeta[r][c] = slopeAngle[r][c] * 3.141592653 / 180;
    Register("tangens_beta", tangensBeta, nullptr, 0, "tangens_beta", 0);
    sb2 = fresh(0);
    Register(O[OUT_SB1_].name, sb2, nullptr, 0, "SB_2_grid", O[OUT_SB1_].code);
    macroporeInfiltration = fresh(0);
    Register(O[OUT_MACROPORE].name, macroporeInfiltration, nullptr, 0, "macropore_infiltration",
             O[OUT_MACROPORE].code);
    if (config.method == 3) {
        substepCount = fresh(0);
        Register(config.substepsGrid.name, substepCount, nullptr, 0, "number_of_substeps", config.substepsGrid.code);
    }
    // One row of the table below: the member that receives the new grid, the output item that
    // supplies file name and write code, and the identifier in the grid table.
    struct plain {
        gridmatrix* grid;
        unsatoutput item;
        const char* id;
    };
    const plain plains[] = {{&rootGrid, OUT_WURZ, "ROOTgrid"},
                            {&groundwaterRecharge, OUT_GWN, "groundwater_recharge"},
                            {&capillaryUprise, OUT_GWN_UPRISE, "Capillar_Uprise"},
                            {&percolation, OUT_GWN_PERCOL, "Percolation"},
                            {&directflow, OUT_QD, "directflow"},
                            {&interflow, OUT_QI, "interflow"},
                            {&infiltrationExcess, OUT_INFEX, "infiltration_excess"}};
    // The table holds the addresses of the members, so the new pointer is stored in the member
    // first and then passed on to Register.
    for (const plain& p : plains) {
        *p.grid = fresh(0);
        Register(O[p.item].name, *p.grid, nullptr, 0, p.id, O[p.item].code);
    }
    totalInfiltration = fresh(0);
    Register("total_infiltration", totalInfiltration, nullptr, 0, "total_infiltration", 0);
    infiltrationSaturation = fresh(0);
    Register(O[OUT_SATURATION].name, infiltrationSaturation, nullptr, 0, "infiltration_saturation",
             O[OUT_SATURATION].code);
    if (frozenSoilInGroundwater)
        Register("frozenSoilInGroundwater", frozenSoilInGroundwater, nullptr, 0, "frozenSoilInGroundwater", 0, true);
    if (heat.on()) {
        // Widened at allocation and again at registration below; the two flags belong together.
        // For rows 11 to 20, both then cover rows 10 to 21.
        thawDepth = NewGrid(0, false, true);
        Register(heat.thawDepthGrid.name, thawDepth, nullptr, 0, "ThawDepthTMod", heat.thawDepthGrid.code, true);
    }
    if (config.drainage == 1) {
        Register(O[OUT_QDRAIN].name, drainageFlow, nullptr, 0, "drainage_flow", O[OUT_QDRAIN].code);
        Register("drainage_level", drainageLevel, nullptr, 0, "drainage_level", 0);
    }
}

// Prepares the text files for the single control cell: sizes a memory buffer for each file, builds
// the header line and writes it, which also shows early whether the file can be written. Nothing
// is set up if the control cell is not among the rows and the region handled here.
void unsatzonmodellklasse::SetUpDetailFiles() {
    const int r = config.controlRow, c = config.controlColumn;
    // The order of the tests matters: the row and the lower column limit are checked before
    // InRegion is asked about the cell.
    controlCellActive = r >= 1 && c >= 1 && r >= firstRow && r <= lastRow && InRegion(r, c);
    if (!controlCellActive) return;
    const int n = layerCount, L = vegetationLayers;
    // Describes one file: its item, the word in the header, the first layer that gets a column
    // title, and the message for a failure.
    struct filedef {
        unsatdetail item;
        const char* head;
        int firstLayer;  // -1: the other-data columns
        const char* error;
    };
    const filedef defs[] = {
        {DETAIL_HHYD, "hhyd", 1, "FATAL: error opening file for hydraulic head (single point) \n-> check disk space or user rights"},
        {DETAIL_OTHER, "otherdata", -1, "FATAL: error opening file for other detail data (single point) \n-> check disk space or user rights"},
        {DETAIL_THETA, "theta", 1, "FATAL: error opening file for soil theta (single point) \n-> check disk space or user rights"},
        {DETAIL_QBOTTOM, "q_bottom", 1, "FATAL: error opening file for bottom flux (single point) \n-> check disk space or user rights"},
        {DETAIL_ETR, "etr", 0, "FATAL: error opening file for transpiration/evaporation per layer (single point) \n-> check disk space or user rights"},
        {DETAIL_INTERFLOW, "interflow_per_layer", 1, "FATAL: error opening file for interflow (single point) \n-> check disk space or user rights"},
        {DETAIL_TEMPERATURE, "temper", 1, "FATAL: error opening file for soil temperatures (single point details) \n-> check disk space or user rights"},
    };
    for (const filedef& d : defs) {
        if (d.item == DETAIL_TEMPERATURE && !heat.on()) continue;
        detailbuffer& b = details[d.item];
        b.path = d.item == DETAIL_TEMPERATURE ? heat.detailFile : config.detailFiles[d.item];
        // A layer file has slots 0 to n, even where the titles start at layer 1. The other-data
        // file has 18 fixed titles and 6 per vegetation layer, plus one slot: with 2 layers, 30
        // titles and 31 slots. A new column must be added to this count as well as to the header.
        b.valuesPerRecord = d.firstLayer < 0 ? 6 * L + 19 : n + 1;
        // Number of records that fit in about 2 MiB, at 8 bytes a value plus 32 bytes a record.
        // With 30 layers a record takes 8 * 31 + 32 = 280 bytes, which gives 7489 records. The
        // lower limit of 1 keeps the buffer usable when a single record is larger than that.
        b.capacity = std::max(1L, 2097152L / (8L * b.valuesPerRecord + 32));
        b.held = 0;
        b.dates.assign(static_cast<size_t>(b.capacity) * 4, 0);
        b.values.assign(static_cast<size_t>(b.capacity) * static_cast<size_t>(b.valuesPerRecord), 0.0);

        char text[256];
        // No tab follows the cell, so the first column title is joined to it: for row 5 and column
        // 7 the theta file starts its values with "theta[5][7][1]".
        std::snprintf(text, sizeof text, "YY\tMM\tDD\tHH\t%s[%d][%d]", d.head, r, c);
        std::string head = text;
        if (d.item == DETAIL_ETR) head += "(etr[0] is evaporation from first layer)";
        if (d.firstLayer < 0) {
            head += "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
                    "GWLEVEL\tROOT";
            head += "\tAlbedo\tRSE";
            // Six titles per vegetation layer, matching the factor 6 in valuesPerRecord.
            for (int v = 1; v <= L; ++v) {
                std::snprintf(text, sizeof text, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", v, v, v, v, v, v);
                head += text;
            }
        } else {
            for (int k = d.firstLayer; k <= n; ++k) {
                std::snprintf(text, sizeof text, "[%d]\t", k);
                head += text;
            }
        }
        head += "\n";
        const std::string section =
            d.item == DETAIL_TEMPERATURE ? std::string("[heat_transfer]") : std::string("[") + ModuleName + "]";
        // The path is claimed before it is opened, because opening with "wt" already empties an
        // existing file.
        ClaimOutputFile(b.path, "soil detail file", std::string("the ") + d.head + " detail file of " + section, msg);
        FILE* f = OpenOutputFile(b.path, "wt", "soil detail file", msg);
        // errno is read directly after the failed open, before another call can change it. If the
        // file did open, an empty string from WriteAndClose means success.
        const std::string failure = f ? WriteAndClose(f, head) : SystemReason(errno);
        if (!f || !failure.empty()) {
            *msg << d.error << "\n" << b.path << failure << "[end-entry]";
            throw 62;
        }
    }
}

// Copies the standing water, and the tracers in it, to the module's own grids. It does nothing
// unless BindGrids created the copy, so it can be called without checking the configuration. A row
// without surface storage is skipped together with its tracers.
void unsatzonmodellklasse::KeepStandingWater() {
    if (!standingAtStepEnd || !surfaceStorage) return;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        if (!surfaceStorage[r]) return;
        for (int c = 1; c <= ncols; ++c) standingAtStepEnd[r][c] = surfaceStorage[r][c];
        // The tracers of that water, as surface routing left them.
        for (size_t t = 1; t < soilTracers.size(); ++t) {
            // Tracers count from 1. One that lacks the source grid, the target grid or this row is
            // passed over, and the others are still copied.
            const soiltracer& st = soilTracers[t];
            if (!st.standingKept || !st.standing || !st.standing[r]) continue;
            for (int c = 1; c <= ncols; ++c) st.standingKept[r][c] = st.standing[r][c];
        }
    });
}

// Gives back the table slots, then frees the memory, then the statistics. The lists are emptied on
// the way, so a second call finds nothing in them to free again.
void unsatzonmodellklasse::ReleaseOwnedMemory() {
    if (gridTable) stepWaters.Release(*gridTable);
    // The table entries go before the memory, so that the table does not point to freed grids in
    // between.
    for (const auto& [id, index] : gridIndex) ReleaseGrid(index);
    gridIndex.clear();
    for (const ownedgrid& g : ownedGrids) free_matrix(g.grid, g.first, g.last, 1, ncols);
    ownedGrids.clear();
    // KeepStandingWater tests this pointer; without the reset it would write into freed memory.
    standingAtStepEnd = nullptr;
    for (const ownedstack& s : ownedStacks) free_matrix3d(s.stack, s.first, s.last);
    ownedStacks.clear();
    // These grids are freed with the module's own row range, so they must have been allocated
    // without widening.
    for (const preSpinUpGrid& g : preSpinUpGrids) free_matrix(g.grid, firstRow, lastRow, 1, ncols);
    preSpinUpGrids.clear();
    // The list may name statistics that were not created in this run, as reset on an empty pointer
    // does nothing. A new statistic should be added here so that it is closed together with the
    // others.
    for (zonestatisticfile* s : {&gwstandStat, &gwnStat, &sb1Stat, &sb2Stat, &rootStat, &infexStat, &qdStat, &qiStat,
                                &qbStat, &qgStat, &macroStat, &infiltStat, &substepsStat, &temperStat, &qdrainStat,
                                &pondStat, &immoStat, &gwinStat, &gwexStat})
        s->statistic.reset();
    exchange.Release();
}
