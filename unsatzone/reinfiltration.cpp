// River-link cells as copies in an extra row 0 (surface water interaction 2 or more):
// before each cell loop every river-link cell's whole state (every present grid and
// stack of the record) is copied into row 0, column c = its place in the exchange
// order; the loop computes row 0 on one thread, so the cells draw river water in that
// order; afterwards the states go back to the cells' own positions.
//
// Row 0 of each grid and stack is pointed at the module's copies only while the copies
// are in use (gather to scatter): between cell loops no grid shows a row 0, so grids of
// other modules are never left pointing at memory of this module.
#include <algorithm>
#include <new>

#include "framework/controlfile.h"
#include "settings/process_regions.h"
#include "unsatzone/unsatzone_module.h"

namespace {

// Grid identifiers of the cell record, in record order; empty strings stand for grids
// the module binds under one of several identifiers (filled in from its members).
const char* const kRecordGrids[] = {
    "albedo", "clay_depth", "baseflow", "drainage_distance", "drainage_level", "EnergyBalance", "ETR2ETP",
    "potential_evaporation", "real_evaporation", "FreezingDegreeDays", "frozenSoilInGroundwater", "flow_times",
    "gw_kolmation_1", "gw_1_colmation_frozen", "gw_1_colmation_unfrozen", "river_exfiltration", "river_infiltration",
    "groundwater_level", "groundwater_recharge", "groundwater_distance", "Theta_in_GWLEVEL", "HydrologicResponseUnits",
    "MasterHydrologicResponseUnits", "#glacier", "GlacierizedCellsOld", "infiltration_excess", "total_infiltration",
    "irrigation_amounts", "irrigation_codes", "kolmation", "lake_codes", "macropore_infiltration",
    "max_ponding_storage", "Max_Pumping", "MPIRegions", "#input", "Percolation", "ponding_storage", "rain_fraction",
    "drainage_flow", "#silting", "directflow", "interflow", "HeatFlux_Lower_Boundary_Condition", "melt_from_snowcover",
    "river_depth", "river_links", "river_width", "ROOTgrid", "SurfaceEvaporationResistance", "RelCellArea",
    "gw_storage_coeff_1", "infiltration_saturation", "SBHIGH_grid", "SB_1_grid", "SB_2_grid", "snowstorage_liquid",
    "slope_angle", "#snowsolid", "soil_types", "snow_storage_total", "number_of_substeps", "surftemp", "temperature",
    "tangens_beta", "DailyTemperature", "thawingDegreeDays", "ThawDepthTMod", "MeanThetaInRootZone",
    "T_Lower_Boundary_Condition", "AnnualTemperature", "Capillar_Uprise", "#elevation", "aquifer_thickness_1",
    "#qdown", "#qdownext", "upperIndexSnow", "#zones", "pot_transpiration0", "real_transpiration0"};

// Stems only: ReinfiltrationGrids appends the vegetation layer number from 1 on, so with two
// layers "landuse" is looked up as "landuse1" and "landuse2".
const char* const kVegetationGrids[] = {"landuse", "pot_transpiration", "real_transpiration",
                                        "vegetation_coverage_degree", "root_depth", "leaf_area_index",
                                        "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"};

}  // namespace

// Collects the grids that make up a cell's record from three sources: the identifiers of the
// tables above, the grid members of the module, and the snow grids when the snow model is on. The
// order of the result is the order of the values in the exchange buffers.
std::vector<gridmatrix> unsatzonmodellklasse::ReinfiltrationGrids() const {
    std::vector<gridmatrix> grids;
    auto add = [&](gridmatrix g) {
        // The same grid can turn up both by identifier and as a member, so pointers are compared
        // and null ones dropped. A duplicate would break the row swap: RedirectHaloRow would save
        // the already redirected row 0 as the second entry's original, and RestoreHaloRow would
        // then leave the grid pointing at the module's copies.
        if (g && std::find(grids.begin(), grids.end(), g) == grids.end()) grids.push_back(g);
    };
    auto byId = [&](const std::string& id) {
        // Index 0 means the identifier has no grid in this run; it is then left out of the record.
        if (int i = GetGridIndex(id.c_str(), true)) add(Entry(i).grid);
    };
    // Entries with a leading # are markers matched to a member here, not identifiers. A new marker
    // in kRecordGrids needs its own branch, or it falls through to the lookup by identifier.
    for (const char* id : kRecordGrids) {
        const std::string s = id;
        if (s == "#glacier") add(glacierGrid);
        else if (s == "#input") add(waterInput);
        else if (s == "#silting") add(siltingUpWater);
        else if (s == "#snowsolid") add(snowStorageSolid);
        else if (s == "#elevation") add(elevation);
        else if (s == "#qdown") add(qDownGrid);
        else if (s == "#qdownext") add(qDownExtGrid);
        else if (s == "#zones") add(soilZoneGrid);
        else byId(s);
    }
    for (int v = 1; v <= vegetationLayers; ++v)
        for (const char* stem : kVegetationGrids) byId(stem + std::to_string(v));
    // Further grids the cell loop reads or writes under identifiers of this build.
    for (gridmatrix g : {permafrostThawDepth, gwTableExtern, surfaceStorage, standingAtStepEnd, thawDepth, colmation, colmationFrozen,
                         colmationUnfrozen, lowerBoundaryTemperature, airTemperature, heatFluxLowerBoundaryGrid,
                         energyBalance, surfaceTemperature_K, riverLinkGrid, riverDepth, riverWidth, kolmationGrid,
                         maxPondingStorage, sbHigh, sbLow, substepCount, percolation, capillaryUprise,
                         groundwaterRecharge, riverInfiltration, riverExfiltration, drainageFlow, drainageLevel,
                         drainageDistance, drainageDepth, clayDepth, tangensBeta, sb1, sb2, rootGrid, meanThetaRootZone, etr2etp,
                         gwStorageCoeff, gwDrainable, frozenSoilInGroundwater, macroporeInfiltration, infiltrationExcess,
                         totalInfiltration, infiltrationSaturation, thetaInGwLevel, mpiRegions, hruGrid, hruMasterGrid,
                         potEvaporation, realEvaporation, soilTypes, balance, maxPumping, irrigationAmounts,
                         irrigationCodes, lakeCodes})
        add(g);
    for (auto* layers : {&landuse, &rootDepth, &vegetationCover, &leafArea, &canopyResistance,
                         &interceptionResistance, &roughnessLength, &potTranspiration, &realTranspiration})
        for (gridmatrix g : *layers) add(g);
    // Layered snow: the top snow level, the step's input to the pack and the snow model's grids.
    const layeredsnowsetup& sn = snowSetup;
    if (sn.on())
        for (gridmatrix g : {sn.upperIndex, sn.stepInput, sn.surftemp, sn.energyBalance, sn.rainFraction, sn.snowSolid,
                             sn.snowLiquid, sn.snowTotal, sn.meltFromSnowcover})
            add(g);
    return grids;
}

// Reserves one value per exchange cell for a grid and returns how many values the grid adds to a
// cell's record: 1, or 0 when it is absent. The grid itself is not touched until RedirectHaloRow.
int unsatzonmodellklasse::allocateGridElementsInRow0(gridmatrix grid, int cells) {
    if (!grid) return 0;
    row0grid g;
    g.grid = grid;
    g.values.assign(static_cast<size_t>(cells), 0.0);
    row0Grids.push_back(std::move(g));
    return 1;
}

// Stack counterpart of the function above: it returns the number of levels, since each level is
// one value of the record. An allocation failure caught here is reported and rethrown as the int
// 1, so the bad_alloc handler of prepareMPIReinfiltration does not see it.
int unsatzonmodellklasse::allocateStackElementsInRow0(gridstack stack, int cells, int levels) {
    if (!stack) return 0;
    row0stack s;
    s.stack = stack;
    s.levels = levels;
    try {
        s.cells.assign(static_cast<size_t>(cells), nullptr);
    } catch (const std::bad_alloc&) {
        *msg << "FATAL: memory allocation error (2) in allocateStackElementsInRow0()" << "[end-entry]";
        throw 1;
    }
    try {
        s.values.assign(static_cast<size_t>(cells) * static_cast<size_t>(levels), 0.0);
    } catch (const std::bad_alloc&) {
        *msg << "FATAL: memory allocation error (3) in allocateStackElementsInRow0()" << "[end-entry]";
        throw 1;
    }
    // The levels of all cells lie in one block, cell after cell: with 4 levels, cell 2 starts at
    // value 8. The pointers stay valid when s is moved into the list, because moving a vector
    // hands over its buffer. The values must not be resized afterwards.
    for (int c = 0; c < cells; ++c) s.cells[static_cast<size_t>(c)] = s.values.data() + static_cast<size_t>(c) * levels;
    row0Stacks.push_back(std::move(s));
    return levels;
}

// Sets up the exchange order, the row 0 copies and the buffers, and returns the number of values
// per cell record (0 when the exchange is off or this instance has no river-link cells). Grids and
// stacks must be bound before the call, because their pointers are collected here.
int unsatzonmodellklasse::prepareMPIReinfiltration() {
    if (!flowControl || config.surfaceWaterInteraction < 2) return 0;
    // The cells in exchange order: links of this instance, each link's cells in order.
    exchangeCells.clear();
    // The position in this list becomes the column in row 0, so the order of links and of cells
    // within a link decides the order in which the cells are computed.
    if (riverLinks)
        for (const RiverLink& link : riverLinks->riverLinks)
            if (link.instance == processRank)
                for (const riverlinkcell& cell : link.GetCells()) exchangeCells.push_back(cell);
    const int C = static_cast<int>(exchangeCells.size());
    long S = 0;
    if (C > 0) {
        // Checked only when this instance has exchange cells; tracers without river-link cells
        // pass.
        if (tracerCount > 0) {
            // River infiltration and tracers exclude each other. The message names both
            // where the user wrote them.
            long tracerLine = 0;
            // The control file is opened only to name the line of the tracer section; if it can't
            // be opened or the section isn't found, the message leaves the line out.
            if (controlFile.open(controlFileName)) {
                if (FindSection("[substance_transport]", false)) tracerLine = controlFile.tokenLine();
                controlFile.close();
            }
            *msg << "FATAL: river infiltration and tracers exclude each other: line 4 of [unsatzon_model] (control "
                 << "file " << ControlSourceName(controlFileName) << ", line " << config.surfaceWaterInteractionLine
                 << ") is " << config.surfaceWaterInteraction
                 << ", which lets the river infiltrate into the soil (2 or more), and [substance_transport]"
                 << (tracerLine > 0 ? " (line " + std::to_string(tracerLine) + ")" : std::string()) << " carries "
                 << tracerCount << (tracerCount == 1 ? " tracer" : " tracers")
                 << ". Set line 4 of [unsatzon_model] to 1 (exfiltration into the river only) or 0, or run without "
                    "tracers (0 in [substance_transport])"
                 << "[end-entry]";
            throw 1150;
        }
        // IsRiverLinkCopy reads this grid and answers false for every cell while it is null.
        if (!riverLinkGrid)
            if (int i = GetGridIndex("river_links", true)) riverLinkGrid = Entry(i).grid;
        try {
            for (gridmatrix g : ReinfiltrationGrids()) S += allocateGridElementsInRow0(g, C);
            // Levels run from 0 to layerCount, hence the + 1. For example, 90 grids and these 5
            // stacks with 30 layers give S = 90 + 5 * 31 = 245 values per cell, and 10 exchange
            // cells need buffers of 2450 values.
            for (gridstack s : {theta, hydraulicHeads, geodeticHeads, qDown, soilTemperature})
                S += allocateStackElementsInRow0(s, C, layerCount + 1);
            const layeredsnowsetup& sn = snowSetup;
            if (sn.on())
                for (gridstack s : {sn.swes, sn.swel, sn.temperature, sn.theta, sn.heads, sn.heights, sn.fluxes,
                                    sn.thickness, sn.density})
                    S += allocateStackElementsInRow0(s, C, sn.m + 1);
            sendBuffer.assign(static_cast<size_t>(C) * static_cast<size_t>(S), 0.0);
            receiveBuffer.assign(sendBuffer.size(), 0.0);
        } catch (const std::bad_alloc&) {
            MemoryError(81);
        }
        // Set only once all copies and buffers exist, because a nonzero count is what lets gather
        // and scatter work.
        row0Cells = C;
    }
    recordLength = S;
    return static_cast<int>(S);
}

// Writes one cell's record at offset, grids first and then the levels of each stack, and returns
// the offset where the next record begins. UnpackCellState must read in exactly this order. Row 0
// stands for the copies only between RedirectHaloRow and RestoreHaloRow.
long unsatzonmodellklasse::PackCellState(int row, int column, double* buffer, long offset) const {
    for (const row0grid& g : row0Grids) buffer[offset++] = g.grid[row][column];
    for (const row0stack& s : row0Stacks) {
        const double* v = s.stack[row][column];
        std::copy(v, v + s.levels, buffer + offset);
        offset += s.levels;
    }
    return offset;
}

long unsatzonmodellklasse::UnpackCellState(int row, int column, const double* buffer, long offset) {
    for (row0grid& g : row0Grids) g.grid[row][column] = buffer[offset++];
    for (row0stack& s : row0Stacks) {
        std::copy(buffer + offset, buffer + offset + s.levels, s.stack[row][column]);
        offset += s.levels;
    }
    return offset;
}

long unsatzonmodellklasse::PackCellList(const std::vector<riverlinkcell>& cells, double* buffer, long offset) const {
    for (const riverlinkcell& cell : cells) offset = PackCellState(cell.row, cell.column, buffer, offset);
    return offset;
}

// Swaps the row pointer inside each grid, so everything that reads the grid through its row table
// sees the copies. The guard matters: a second run would save the copies as the originals and lose
// the real row 0.
void unsatzonmodellklasse::RedirectHaloRow() {
    if (row0Redirected) return;
    for (row0grid& g : row0Grids) {
        g.saved = g.grid[0];
        g.grid[0] = g.values.data();
    }
    // A stack's row is an array of pointers to the cells' levels, so it is replaced by the pointer
    // array and not by the values.
    for (row0stack& s : row0Stacks) {
        s.saved = s.stack[0];
        s.stack[0] = s.cells.data();
    }
    row0Redirected = true;
}

void unsatzonmodellklasse::RestoreHaloRow() {
    if (!row0Redirected) return;
    for (row0grid& g : row0Grids) g.grid[0] = g.saved;
    for (row0stack& s : row0Stacks) s.stack[0] = s.saved;
    row0Redirected = false;
}

void unsatzonmodellklasse::GatherReinfiltrationCells() {
    if (row0Cells == 0) return;
    PackCellList(exchangeCells, sendBuffer.data(), 0);
    std::copy(sendBuffer.begin(), sendBuffer.end(), receiveBuffer.begin());  // the one instance with itself
    RedirectHaloRow();
    long offset = 0;
    // Must follow the redirection, since unpacking writes through row 0 of each grid; column c
    // receives the state of exchangeCells[c].
    for (int c = 0; c < row0Cells; ++c) offset = UnpackCellState(0, c, receiveBuffer.data(), offset);
    CommunicateGather();
}

// Runs the gather backwards, with the two buffers in swapped roles.
void unsatzonmodellklasse::ScatterReinfiltrationCells() {
    if (row0Cells == 0) return;
    long offset = 0;
    // The copies have to be packed before RestoreHaloRow, after which row 0 no longer leads to
    // them.
    for (int c = 0; c < row0Cells; ++c) offset = PackCellState(0, c, receiveBuffer.data(), offset);
    std::copy(receiveBuffer.begin(), receiveBuffer.end(), sendBuffer.begin());
    RestoreHaloRow();
    offset = 0;
    // Overwrites the whole record at the cell's own position, so anything written there since the
    // gather is lost. If a cell occurs twice in the exchange order, the later column's state
    // remains.
    for (const riverlinkcell& cell : exchangeCells) offset = UnpackCellState(cell.row, cell.column, sendBuffer.data(), offset);
    CommunicateScatter();
}

// True for a river-link cell at its own position while its state is computed in row 0. Row 0 is
// excluded because the link grid is part of the record, so the copies carry positive link values
// too. Rows without storage count as having no link.
bool unsatzonmodellklasse::IsRiverLinkCopy(int r, int c) const {
    return row0Cells > 0 && r != 0 && riverLinkGrid && riverLinkGrid[r] && riverLinkGrid[r][c] > 0;
}
