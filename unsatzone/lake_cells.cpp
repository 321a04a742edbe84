// Operations that change the soil columns from outside the cell loop: the lake cells
// at construction ("[lake_model]") and the groundwater table of an external coupling
// partner ("GWTableExtern"). The pumping cap for irrigation is in step_preparation.cpp.
#include <string>
#include <vector>

#include "settings/soil_table.h"
#include "unsatzone/column_kernel.h"
#include "unsatzone/external_table.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/switch_sets.h"

namespace {
const char* const kBar = "\n\n=======================================\n";
}

bool unsatzonmodellklasse::IsLakeCell(int r, int c) const {
    return lakeCodes && lakeCodes[r] && lakeCodes[r][c] >= 0;
}

void unsatzonmodellklasse::InitLakeModel(const char* section) {
    lakeSwitch = 0;
    lakeCodes = nullptr;
    const int lakeIndex = GetGridIndex("lake_codes", true);
    if (!lakeIndex) {
        *msg << "INFO: no LAKE-grid was found in " << ModuleName << "\n"
             << "Lake modelling is switched off for " << ModuleName << "." << "[end-entry]";
        return;
    }
    if (!controlFile.open(controlFileName)) {
        *msg << "FATAL: error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        throw 28;
    }
    FindSection(section, true);
    ReadControlValue(controlFile, "%d", &lakeSwitch, (std::string("flow control parameter for ") + section).c_str());
    lakeSwitch = CheckSwitch(msg, controlFile, "[lake_model]", "switch", lakeSwitch, ERR_CONTROLFILE);
    if (hruGrid && hruMasterGrid && lakeSwitch != 0) {  // HRU mode: lakes are not treated
        *msg << "WARNING: response-unit mode ([SpinUp]) switches off the lake model, which [lake_model] switches "
                "on: the lakes' cells are computed as land, and their SP elements of [routing_model] as reservoirs; "
                "switch [SpinUp] off to run the lakes"
             << "[end-entry]";
        lakeSwitch = 0;
    }
    if (lakeSwitch == 0) {
        CloseControlFile();
        return;
    }
    // The lake cells pond their water: without the ponding storage of pond 1 (and its
    // "max_ponding_storage") they cannot be treated.
    if (config.pond != 1) {
        *msg << "ERROR:" << kBar << "!!!! ERROR !!!! \n\n" << "Error in initialization method for " << section
             << ".\n" << "pond_use must be set in " << ModuleName << "\n" << "for using the " << section << kBar
             << "[end-entry]";
        CloseControlFile();
        throw 215;
    }
    int method = 0;
    ReadControlValue(controlFile, "%d", &method, (std::string("initialization method for ") + section).c_str());
    // The control file is held in memory: closing it cannot fail (error 11 has no cause).
    CloseControlFile();
    if (method != 1 && method != 2) {
        *msg << "FATAL: " << kBar << "!!!! ERROR !!!! \n\n " << "Error in initialization method for " << section
             << ".\n" << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
             << "In either case, theta_soil will be set to saturation,\n"
             << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
             << "will be set to 0." << kBar << "[end-entry]";
        throw 215;
    }
    lakeCodes = Entry(lakeIndex).grid;

    const int n = layerCount;
    const int mode = config.startStateMode;
    // A state written at the end of a run with the lake model on holds the soil of the
    // lake cells that run set as a lake's as it left them: a restart keeps it and sets the
    // same cells (every lake cell, or those the state marks), so that it continues that
    // run; a cell the state marks as a lake cell that run left alone stays alone.
    const lakestate from = mode == 1 ? StateLakeCells() : lakestate{};
    const double threshold = method == 1 ? 1 : 0.3;  // ponding [mm] above which a start sets a cell
    auto saturate = [&](int r, int c) {
        groundwaterDistance[r][c] = 0;
        groundwaterLevel[r][c] = 1;
        const soiltyperecord& soil = *SoilAt(r, c);
        for (int k = 1; k <= n - 1; ++k) theta[r][c][k] = soil.theta_sat[static_cast<size_t>(k)];
    };
    lakeCellsTreated.assign(static_cast<size_t>(nrows) * static_cast<size_t>(ncols), -1);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c) || !IsLakeCell(r, c)) continue;
            const size_t cell = static_cast<size_t>(r - 1) * static_cast<size_t>(ncols) + static_cast<size_t>(c - 1);
            const double mark = from.kind == 2 ? from.marked[cell] : nodata;
            const bool inherited = from.kind == 1 || (from.kind == 2 && (mark == 0 || mark == 1));
            const bool treat = inherited ? (from.kind == 1 || mark == 1)
                                         : mode == 0 || (mode > 0 && pondingStorage[r][c] > threshold);
            lakeCellsTreated[cell] = treat ? 1 : 0;
            if (treat && method == 2) {
                if (config.drainage == 1 && drainageLevel) drainageLevel[r][c] = -1;
                slopeAngle[r][c] = 0;
                if (irrigationAmounts) irrigationAmounts[r][c] = 0;
            }
            if (treat && !inherited) saturate(r, c);
            // The lake bottom lies the ponding depth below the terrain [mm to m].
            if (method == 2 && maxPondingStorage && maxPondingStorage[r][c] > nodata)
                elevation[r][c] -= maxPondingStorage[r][c] / 1000;
        }
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(double) {
    if (!flowControl) return;
    externalTableMode = true;
    const int n = layerCount;
    // One column's arrays, made once for the whole pass.
    std::vector<double> store(5 * static_cast<size_t>(n + 1));
    double* G = store.data();
    double* d = G + n + 1;
    double* ts = d + n + 1;
    double* fc = ts + n + 1;
    double* th = fc + n + 1;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!(soilZoneGrid[r] && soilZoneGrid[r][c] > nodata)) {
                balance[r][c] = baseflow[r][c] = groundwaterDistance[r][c] = nodata;
                continue;
            }
            const double table = gwTableExtern[r][c];
            if (!(table > nodata)) {
                balance[r][c] = 0;
                continue;
            }
            const soiltyperecord& soil = *SoilAt(r, c);
            const double* geo = geodeticHeads[r][c];
            for (int k = 0; k <= n; ++k) G[k] = geo[k];
            for (int k = 1; k <= n; ++k) {
                const size_t K = static_cast<size_t>(k);
                d[k] = soil.thickness[K];
                ts[k] = soil.theta_sat[K];
                fc[k] = soil.GetThetaFromSuction(k, soilcolumn::kFieldCapacitySuction_m);
                th[k] = theta[r][c][k];
            }
            const double h0 = groundwaterDistance[r][c] + G[0];
            const soilcolumn::TableMove m = soilcolumn::MoveGroundwaterTable(
                n, static_cast<int>(groundwaterLevel[r][c]), G, d, ts, fc, th, h0, table);
            for (int k = 1; k <= n; ++k) theta[r][c][k] = th[k];
            gwTableExtern[r][c] = m.table;
            balance[r][c] = 1000 * m.water_m;
            groundwaterLevel[r][c] = m.level;
            baseflow[r][c] = 0;
            // A table above the terrain sits at the surface: the column stores no more.
            groundwaterDistance[r][c] = m.table > G[0] ? 0.0 : m.table - G[0];
        }
}
