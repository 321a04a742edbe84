// The land-use, multilayer land-use, soil and irrigation tables of the settings object:
// read in stages 3 to 5, their grids checked in stages 13, 15 and 16, released at the end.
#include "settings/defaultini.h"

namespace {

// Registry index of a grid with that identifier and a grid behind it, else 0.
int gridWithData(const modelobject& obj, const char* identifier) {
    const int i = obj.GetGridIndex(identifier, true);
    return i > 0 && obj.Entry(i).grid ? i : 0;
}

}  // namespace

void defaultini::ReadMultiLayerLanduseTable(int) {
    ownedMultiLayerLanduse = MultiLayerLanduseTable::Read(*this);
    multiLayerLanduseTable = ownedMultiLayerLanduse.get();
}

void defaultini::ReadLanduseTable(int var) {
    ownedLanduse = LanduseTable::Read(*this, var);
    landuseTable = ownedLanduse.get();
}

void defaultini::ReadSoilTable(int) {
    ownedSoil = SoilTable::Read(*this);
    soilTable = ownedSoil.get();
}

void defaultini::ReadIrrigation(int var) {
    irrigationSwitch = 0;
    if (var > 1) ReadIrrigationTable();
}

void defaultini::ReadIrrigationTable() { irrigation = irrigationtable::Read(*this, irrigationSwitch); }

void defaultini::IrrigationRuleError(int rule) { ReportIrrigationRuleError(msg, rule); }

void defaultini::StageLanduseCodes() {
    landuseGridIndex = gridWithData(*this, "landuse");
    CheckLanduseCodes(landuseGridIndex);
    if (landuseGridIndex == 0) {
        landuseLayers.assign(1, nullptr);
        landuseLayerCount = 0;
        return;
    }
    if (ownedMultiLayerLanduse) {
        MakeLanduseLayerGrids();
        landuseLayerCount = ownedMultiLayerLanduse->LayerCount();
    } else {
        // The land-use grid itself is the only layer.
        gridtableentry& e = Entry(landuseGridIndex);
        landuseLayers.assign(2, e.grid);
        landuseLayerCount = 1;
        e.identifier = "landuse1";
    }
}

void defaultini::StageVegetationGrids() {
    if (landuseGridIndex == 0 || landuseLayerCount < 1) return;
    *msg << "generateMultiLayerParameterGrids..." << "[end-entry]";
    generateMultiLayerParameterGrids(landuseLayerCount);
    *msg << "...ok" << "[end-entry]";
}

void defaultini::StageIrrigationCodes() {
    if (irrigationSwitch == 0) {
        irrigation.reset();
        return;
    }
    *msg << "check_irrig_Codes" << "[end-entry]";
    irrigationCodesIndex = gridWithData(*this, "irrigation_codes");
    check_irrig_Codes(irrigationCodesIndex);
    *msg << "...ok" << "[end-entry]";
}

void defaultini::StageSoilCodes() {
    *msg << "check_SOIL_Codes..." << "[end-entry]";
    soilTypesIndex = gridWithData(*this, "soil_types");
    check_SOIL_Codes(soilTypesIndex);
    *msg << "...ok" << "[end-entry]";
}

void defaultini::ReleaseTables() {
    // The records point into the vegetation state's layer arrays: tables go first.
    multiLayerLanduseTable = nullptr;
    landuseTable = nullptr;
    soilTable = nullptr;
    ownedMultiLayerLanduse.reset();
    ownedLanduse.reset();
    ownedSoil.reset();
    irrigation.reset();
    vegetation.reset();  // its grids belong to the registry
    landuseGridIndex = soilTypesIndex = irrigationCodesIndex = 0;
}
