// Construction (section, grids, statistics), wiring, tracer set-up, flush and release
// of irrigation.
#include "surface/irrigation.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "framework/messagestream.h"
#include "settings/irrigation_table.h"

// Builds the irrigation model from its control section, ties it to the soil's and river routing's
// arrays and takes it down again. The constructor settles the subbasin table first, since the
// demand table, the share-out records, the cell index and the statistics are all sized or indexed
// by it. The routing setters then check and keep pointers that others own, and tracer grids are
// bound in two stages, InitTracers before LinkUnsatTracers. Failures travel as thrown integers:
// the constructor and InitTracers turn them into an error code, while the setters,
// LinkUnsatTracers and ReleaseModule let them reach the caller.
irrigationclass::irrigationclass(int* error, messagestream* m, statisticdescriptor* table, int tableSize,
                                 const char* sectionName, const ModelSettings& s, gridtable* registry,
                                 const irrigationtable* ruleTable, const zonetable* soilZones, int spinUpSwitch)
    : teilmodellklasse(m, sectionName, s, registry, 1),
      rules(ruleTable),
      statTable(table),
      statTableSize(tableSize),
      spinUp(spinUpSwitch) {
    *error = 0;
    // The early returns inside this block leave *error at 0 and skip the clean-up at the end. A
    // thrown 0 is replaced by ERR_OTHER_EXCEPTION, so that a failure cannot read as success.
    try {
        if (OpenSection(true) == 0) return;
        *msg << "file irrigation, compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        // Optional grid: index 0 means not registered, and regionGrid then stays null.
        if (int i = GetGridIndex("MPIRegions", false)) regionGrid = Entry(i).grid;
        // Subbasins are the soil model's zones, so that river routing indexes the same ones.
        if (soilZones && soilZones->count > 0) {
            ownZones = *soilZones;
            subbasinGrid = Entry(GetGridIndexOrFail("zonegrid_soilmodel")).grid;
        } else if (zones) {
            ownZones = *zones;
            subbasinGrid = zoneGrid;
        }
        // The demand table and the share-out records serve the wiring even in spin-up mode.
        const int n = ownZones.count;
        // Subbasins count from 1 and record 0 is a filler, so 3 subbasins need 4 records.
        demand.assign(static_cast<size_t>(n) + 1, irrigationdemand{});
        for (int z = 1; z <= n; ++z)
            demand[static_cast<size_t>(z)].share = ownZones.records[static_cast<size_t>(z)].share;
        supply.assign(static_cast<size_t>(n) + 1, irrigation::subbasinsupply{});
        if (spinUp == 1) {
            *msg << "WARNING: spin-up mode ([SpinUp] switch 1) switches off irrigation, which [" << ModuleName
                 << "] switches on: nothing is irrigated in this run; switch [SpinUp] off to irrigate"
                 << "[end-entry]";
            // Spin-up ends here with *error 0, before any grid is bound or statistic made. The
            // later methods that touch those members therefore test spinUp as well as flowControl.
            CloseControlFile();
            return;
        }
        // Both items come from the same control file through the same call, so the order of these
        // two lines decides which statistic gets which name and code.
        ReadStatisticItem(groundwaterStatFile, groundwaterStatcode);
        ReadStatisticItem(surfaceStatFile, surfaceStatcode);
        CloseControlFile();
        CheckRules();

        precipitation = BindGrid("precipitation");
        codes = BindGrid("irrigation_codes");
        maxPumping = BindGrid("Max_Pumping");
        amountsIndex = GetGridIndexOrFail("irrigation_amounts");
        amounts = BindGrid("irrigation_amounts");
        sb1 = BindGrid("SB_1_grid");
        sbLow = BindGrid("SBLOW_grid");
        sbHigh = BindGrid("SBHIGH_grid");
        etr2etp = BindGrid("ETR2ETP");
        rootDepth = BindGrid("root_depth1");

        // Needs the final subbasinGrid and ownZones from above: the indices put into cellZone have
        // to match the records of demand and supply.
        IndexZoneCells(subbasinGrid, regionGrid, &ownZones, cellZone, cellWeight);
        const int ruleCount = rules ? rules->Count() : 0;
        // Rules count from 1 too; without a rule table one unused element remains.
        datedAmount.assign(static_cast<size_t>(ruleCount) + 1, 0.0);
        surfaceSum.assign(static_cast<size_t>(n) + 1, 0.0);
        weightSum.assign(static_cast<size_t>(n) + 1, 0.0);

        MakeStatistic(groundwaterStat, groundwaterStatcode, "irrigation water amount from groundwater [mm]");
        MakeStatistic(surfaceStat, surfaceStatcode, "irrigation water amount from  surface water [mm]");
    } catch (int code) {
        *error = code != 0 ? code : ERR_OTHER_EXCEPTION;
    } catch (const std::bad_alloc&) {
        *error = ERR_MEMORY;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // Still open only if an exception came before the regular close above.
    if (controlFile.isOpen()) CloseControlFile();
    // The object exists even after a failed set-up, so its destructor calls FreeAll a second time;
    // FreeAll has to stay repeatable.
    if (*error != 0) FreeAll();
}

irrigationclass::~irrigationclass() {
    if (!released) FreeAll();
}

void irrigationclass::ReadStatisticItem(std::string& name, int& code) {
    ReadControlValues2(controlFile, "%s%d", &name, &code, "Name des GWSTANDstatfiles fuer ");
}

// Returns a grid that is certain to be non-null, or throws. A missing name fails in
// GetGridIndexOrFail, a registered name without a grid fails here. The registry keeps the grid;
// callers hold only the pointer.
gridmatrix irrigationclass::BindGrid(const char* identifier) {
    gridmatrix g = Entry(GetGridIndexOrFail(identifier)).grid;
    if (!g) {
        *msg << "FATAL: " << identifier << " is registered without a grid, but " << ModuleName << " needs its values"
             << "[end-entry]";
        throw static_cast<int>(ERR_GRID_NOT_FOUND);
    }
    return g;
}

// Stops at the first rule whose origin is neither groundwater nor surface water, before any grid
// is bound. Without a rule table the count is 0 and the check passes.
void irrigationclass::CheckRules() {
    const int count = rules ? rules->Count() : 0;
    for (int k = 1; k <= count; ++k) {
        const irrigationrule& rule = (*rules)[k];
        if (rule.origin == irrigation::FROM_GROUNDWATER || rule.origin == irrigation::FROM_SURFACE_WATER) continue;
        *msg << "FATAL: the irrigation rule with code " << rule.code << " (" << rule.name << ") takes its water from "
             << "source " << rule.origin << "; the source has to be 1 (groundwater) or 2 (surface water)"
             << "[end-entry]";
        throw static_cast<int>(ERR_IRRIGATION_TABLE);
    }
}

// The file name is chosen by the address of s: groundwaterStat gets its own name, any other
// statistic the surface-water one. A third statistic would need its own case here.
void irrigationclass::MakeStatistic(statistic& s, int statcode, const char* title) {
    std::string& name = &s == &groundwaterStat ? groundwaterStatFile : surfaceStatFile;
    s.file = MakeZoneStatistic(s.zones, &ownZones, ownZones.count, statTable, statTableSize, statcode, 4, name);
    s.file->WriteHeader(title, ModuleName, statTable, statTableSize);
}

void irrigationclass::SetQgArrays(double** q) {
    qg = q;
}

// Points into the demand vector, so resizing that vector would leave river routing with a dangling
// pointer. In spin-up mode the table is still handed out, with the shares set by the constructor.
irrigationdemand* irrigationclass::GetIrrigationDemand() {
    return flowControl != 0 && !demand.empty() ? demand.data() : nullptr;
}

void irrigationclass::SetRiverflowTable(riverflowrecord* table) {
    riverflow = table;
}

// Does not return, so the setters use a pointer after their null test without an else branch.
void irrigationclass::RoutingMissing(const char* head, const char* tail) {
    *msg << head << tail << "[end-entry]";
    throw static_cast<int>(ERR_IRRIGATION_NEEDS_ROUTING);
}

// Both arrays are tested before either is stored, so a failure leaves the earlier pointers as they
// were. Spin-up is not exempt: the arrays are required there too.
void irrigationclass::SetMaxirrigArrays(double** mi, double** fromReservoirs) {
    if (flowControl == 0) return;
    if (!mi)
        RoutingMissing("FATAL: if irrigation is modelled, also routing has to be modelled!",
                       "\n(Adress of array maxirrig[] is NULL\n");
    if (!fromReservoirs)
        RoutingMissing("FATAL: if irrigation is modelled, also routing has to be modelled!",
                       "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
    maxirrig = mi;
    maxirrigFromReservoirs = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(int** target) {
    if (flowControl == 0) return;
    // Only the second array, target[1], is looked at; it gives the downstream subbasin of each
    // subbasin.
    if (!target || !target[1])
        RoutingMissing("FATAL: if irrigation is modelled, also routing has to be modelled! ",
                       "\n(Adress of array routing-target is NULL)\n");
    // A result of 0 means the map is sound, otherwise it is the offending subbasin. With 3
    // subbasins, a target of 4 is out of range, and 1 to 2 with 2 back to 1 is a cycle; both end
    // the run here.
    if (const int s = irrigation::FirstUnsoundSubbasin(target[1], ownZones.count)) {
        *msg << "FATAL: the downstream map of river routing leads subbasin " << s << " (zone code "
             << static_cast<long>(ownZones.records[static_cast<size_t>(s)].code) << ") outside the subbasins 0.."
             << ownZones.count << " or round a cycle instead of to an outlet"
             << "[end-entry]";
        throw static_cast<int>(ERR_IRRIGATION_NEEDS_ROUTING);
    }
    routingTarget = target;
    // The downstream indices are copied into the share-out records, so a later change to the
    // routing map reaches them only through another call of this setter.
    for (int s = 1; s <= ownZones.count; ++s) supply[static_cast<size_t>(s)].downstream = target[1][s];
}

void irrigationclass::SetAbfrel(double** a) {
    if (flowControl == 0) return;
    if (!a)
        RoutingMissing("FATAL: if irrigation is modelled, also routing has to be modelled!",
                       " \n(Adress of array abfrel is NULL)\n");
    abfrel = a;
}

// Reports through *error, which may be null, in which case a failure goes unreported. Every
// exception from the grid binding is caught here, and one that is no integer becomes
// ERR_OTHER_EXCEPTION.
void irrigationclass::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                                  int descriptorCount) {
    if (error) *error = 0;
    if (flowControl == 0 || spinUp == 1) return;
    int code = 0;
    teilmodellklasse::InitTracers(&code, count, table, descriptors, descriptorCount);
    try {
        // Grids are bound only after the base set-up succeeded, because the loop relies on its
        // tracerCount. Slot 0 stays null; tracer 2 binds "concflux_tracer_2_input".
        if (code == 0) {
            tracerInflow.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
            for (int i = 1; i <= tracerCount; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "concflux_tracer_%1d_input", i);
                tracerInflow[static_cast<size_t>(i)] = BindGrid(name);
            }
        }
    } catch (int c) {
        code = c != 0 ? c : ERR_OTHER_EXCEPTION;
    } catch (...) {
        code = ERR_OTHER_EXCEPTION;
    }
    if (error) *error = code;
}

// Has no error argument and no catch, so a missing soil grid leaves as BindGrid's exception. The
// lists are built afresh, so a repeated call binds again instead of appending.
void irrigationclass::LinkUnsatTracers() {
    if (flowControl == 0 || spinUp == 1) return;
    unsatStorage.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
    pumpedGroundwater.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", i, "unsatzon_model");
        unsatStorage[static_cast<size_t>(i)] = BindGrid(name);
        // Groundwater irrigation is water of the column's store it is pumped from, not of
        // the top layer that evaporation concentrates.
        std::snprintf(name, sizeof name, "concstor_tracer_%d_pumped_groundwater", i);
        // Looked up without BindGrid because this grid may be absent; the slot then stays null,
        // and users of the list have to test for that.
        if (const int g = GetGridIndex(name, false)) pumpedGroundwater[static_cast<size_t>(i)] = Entry(g).grid;
    }
}

// Clearing the lists drops pointers and frees no grid. It comes before the base release so that no
// list outlasts the tracer set-up.
void irrigationclass::ReleaseTracers() {
    if (flowControl == 0 || spinUp == 1) return;
    tracerInflow.clear();
    unsatStorage.clear();
    pumpedGroundwater.clear();
    teilmodellklasse::ReleaseTracers();
}

void irrigationclass::FlushOutputBuffers() {
    if (flowControl == 0 || spinUp == 1) return;
    // The file is null once FreeAll has run, hence the test.
    for (statistic* s : {&groundwaterStat, &surfaceStat})
        if (s->file) s->file->FlushBuffer();
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->FlushBuffer();
}

// Every step can be repeated without effect, which the failed constructor followed by the
// destructor relies on. The demand and supply tables are left in place.
void irrigationclass::FreeAll() {
    groundwaterStat.file.reset();
    surfaceStat.file.reset();
    cellZone.clear();
    cellWeight.clear();
    zoneCells = zonecelllists{};
    tracerInflow.clear();
    unsatStorage.clear();
    pumpedGroundwater.clear();
}

void irrigationclass::ReleaseModule() {
    if (flowControl != 0 && spinUp != 1 && !released) {
        // Both statistics are finished even when one cannot be written; the first
        // failure is raised afterwards.
        int firstError = 0;
        // FinishStatistic takes firstError by reference, so a failure of the groundwater statistic
        // is remembered while the surface-water one is still finished.
        for (statistic* s : {&groundwaterStat, &surfaceStat}) FinishStatistic(s->file, firstError);
        FreeAll();
        // Set before the base release and the throw below, so the destructor does not free again
        // even when this method ends in an exception.
        released = true;
        modelobject::ReleaseModule();
        // Thrown last, when the statistics are freed and the base class has been released.
        if (firstError) throw firstError;
        return;
    }
    // Reached when irrigation is off, in spin-up or on a repeated call: there are no statistics to
    // finish, but the base release still runs.
    released = true;
    modelobject::ReleaseModule();
}
