// End of a run: flush buffered outputs, release every module and the tables.
#include "app/console_interrupt.h"
#include "app/modellapplication.h"
#include "framework/special_output.h"
#include "lateral/groundwater_module.h"
#include "settings/defaultini.h"
#include "settings/tracer_settings.h"
#include "surface/interception.h"
#include "surface/irrigation.h"
#include "snow/snow_module.h"
#include "surface/silting_up.h"
#include "lateral/surface_routing_module.h"
#include "unsatzone/unsatzone_module.h"

void ModellApplication::ClearMemory() {
    try {
        *msg << "reached end of simulation sucessfully" << "[end-entry]";
        if (initialized == 1) {
            FlushAll();
            TakePeriodGridState();
        } else {
            for (size_t i = 1; i < inputs.size(); ++i)
                if (inputs[i]) inputs[i]->SetInitialized(0);
            for (auto& sm : submodels)
                if (sm) sm->SetInitialized(0);
            if (precipitationCorrection) precipitationCorrection->SetInitialized(0);
            if (tracerSettings) tracerSettings->SetInitialized(0);
            if (settingsObject) settingsObject->SetInitialized(0);
        }
        // From here on the modules go: a failure below finds every buffered line written.
        releasing = true;
        for (size_t i = inputs.size(); i-- > 1;) {
            if (inputs[i]) inputs[i]->ReleaseModule();
            inputs[i].reset();
        }
        if (irrigation) irrigation->ReleaseTracers();
        if (snow) snow->ReleaseTracers();
        if (interception) interception->ReleaseTracers();
        static const submodelslot releaseOrder[] = {
            SLOT_ROUTING,          SLOT_UNSATZONE,         SLOT_SILTING_UP,  SLOT_SURFACE_ROUTING,
            SLOT_INTERCEPTION,     SLOT_IRRIGATION,        SLOT_SNOW,        SLOT_EVAPOTRANSPIRATION,
            SLOT_RADIATION_CORRECTION, SLOT_REGIONAL_SUPERPOSITION, SLOT_GROUNDWATER};
        if (siltingUp) siltingUp->ReleaseTracers();
        for (submodelslot s : releaseOrder) {
            // The soil writes its end lines, buffers and statistics and frees its grids
            // (append to the storage file when river routing wrote it first).
            if (s == SLOT_UNSATZONE && unsatzone)
                unsatzone->FinalizeModel(submodels[SLOT_ROUTING] &&
                                         submodels[SLOT_ROUTING]->GetFlowControlParameter() != 0);
            // The precipitation correction is released after regional superposition.
            if (s == SLOT_GROUNDWATER && precipitationCorrection) precipitationCorrection->ReleaseModule();
            if (s == SLOT_GROUNDWATER && groundwater) groundwater->ReleaseTracers();
            // Surface routing appends its block after river routing's and the soil's.
            if (s == SLOT_SURFACE_ROUTING && surfaceRouting) {
                const bool append = (submodels[SLOT_ROUTING] && submodels[SLOT_ROUTING]->GetFlowControlParameter()) ||
                                    (submodels[SLOT_UNSATZONE] && submodels[SLOT_UNSATZONE]->GetFlowControlParameter());
                surfaceRouting->FinalizeModel(append);
                continue;
            }
            if (submodels[s]) submodels[s]->ReleaseModule();
        }
        // The vegetation grids' state, then the state's date, follow the blocks of every module.
        if (initialized == 1) WriteVegetationState();
        if (initialized == 1) WritePeriodGridState();
        if (initialized == 1) WriteStateDate();
        if (tracerSettings) tracerSettings->ReleaseModule();
        if (submodels[SLOT_SPECIAL_OUTPUT]) submodels[SLOT_SPECIAL_OUTPUT]->ReleaseModule();
        if (settingsObject) settingsObject->ReleaseModule();
        // Every module has written its state: the state files replace the previous ones,
        // all of them or, when one could not be written whole, none. A run that computed
        // no step (ended while its first step waited for the coupling partner, say) has
        // no state of its own: the files it read stay as they were, byte for byte, with
        // their date and fingerprints.
        const bool noStep = initialized == 1 && !stepComputed;
        if (files && noStep) files->Discard();
        else if (files) files->Commit(msg);
        if (noStep)
            *msg << "WARNING: the run ended before its first step: no step was computed, so no state is written "
                    "and the state files it started from are left as they were"
                 << "[end-entry]";
        // An output read through a named pipe whose reader went away before taking all
        // of it is a failed write (error 16), as a write that fails during the run is.
        const bool pipesRead = !files || files->ReleasePipes(msg);
        if (initialized == 1) ReportEarlyEndState();
        if (!pipesRead) {
            *msg << "deleting modules..." << "[end-entry]";
            ReleaseAll();
            throw 16;
        }
        *msg << "o.k.\n" << "[end-entry]";
        *msg << "deleting modules..." << "[end-entry]";
        ReleaseAll();
    } catch (int code) {
        *msg << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::SaveAfterFailure() {
    if (initialized != 1 || savedAfterFailure || releasing) return;
    savedAfterFailure = true;
    try {
        *msg << "INFO: writing the buffered outputs of the steps computed before the failure" << "[end-entry]";
        FlushAll();
    } catch (int code) {
        *msg << "ERROR: writing the buffered outputs failed with code " << code << "[end-entry]";
    } catch (...) {
        *msg << "ERROR: writing the buffered outputs failed" << "[end-entry]";
    }
}

void ModellApplication::ReleaseAll() {
    // The inputs give their registry entries back before the registry goes.
    for (size_t i = inputs.size(); i-- > 1;) inputs[i].reset();
    inputs.clear();
    specialOutput = nullptr;
    superposition = nullptr;
    siltingUp = nullptr;
    snow = nullptr;
    unsatzone = nullptr;
    surfaceRouting = nullptr;
    interception = nullptr;
    irrigation = nullptr;
    groundwater = nullptr;
    radiationCorrection = nullptr;
    evapotranspiration = nullptr;
    routing = nullptr;
    for (auto& sm : submodels) sm.reset();
    precipitationCorrection.reset();
    tracerSettings.reset();  // after the sub-models, which read its table
    tracerTable = nullptr;
    tracerCount = 0;
    settingsObject.reset();  // frees the grids it read or made, once
    fpeFlags = {};
    if (gridTable) {
        // Companion grids left in the registry belong to the registry.
        for (gridtableentry& e : gridTable->entries) {
            for (gridmatrix* g : {&e.sumGrid, &e.minGrid, &e.maxGrid, &e.vegGrid}) {
                free_matrix(*g, e.firstRow, e.lastRow, 1, e.companionCols);
                *g = nullptr;
            }
        }
        gridTable.reset();
    }
    statisticTable.reset();
}
