// Construction and wiring of the modules of a run.
#include "app/modellapplication.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "app/console_interrupt.h"
#include "framework/special_output.h"
#include "lateral/groundwater_module.h"
#include "meteo/regional_superposition.h"
#include "routing/routing_module.h"
#include "settings/defaultini.h"
#include "settings/tracer_settings.h"
#include "surface/interception.h"
#include "surface/irrigation.h"
#include "snow/snow_module.h"
#include "surface/silting_up.h"
#include "surface/radiation_correction.h"
#include "lateral/surface_routing_module.h"
#include "unsatzone/unsatzone_module.h"
#include "surface/evapotranspiration_module.h"

ModellApplication::ModellApplication(messagestream* m, int argc, char** argv, int argIndex) {
    msg = m;
    init(argc, argv, argIndex);
}

ModellApplication::~ModellApplication() { ReleaseAll(); }

dumpoptions ModellApplication::ReadDumpOptions(messagestream* msg, int argc, char** argv) {
    dumpoptions d;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "-dumpmode", 9) == 0) {
            d.mode = 1;
            if (const char* colon = std::strchr(a, ':')) {
                errno = 0;
                char* end = nullptr;
                long long v = std::strtoll(colon + 1, &end, 10);
                if (end == colon + 1 || errno == ERANGE) {
                    *msg << "FATAL: Error in argument list: invalid number of max dumpfiles given in argument " << a
                         << "[end-entry]";
                    throw 1061;
                }
                d.maxFiles = v;
                *msg << "INFO: max dumpfiles given in argument " << a << " read as " << static_cast<long>(v)
                     << " (64-bit build)" << "[end-entry]";
            }
        } else if (std::strncmp(a, "-closeAfterDump", 15) == 0) {
            d.closeAfterDump = 1;
        } else if (std::strncmp(a, "-repairAfterDump", 16) == 0) {
            d.repairAfterDump = 1;
        }
    }
    return d;
}

void ModellApplication::init(int argc, char** argv, int argIndex) {
    try {
        initialized = 0;
        *msg << "file " << "modapuzr" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        RunCommand = 0;
        endFlag = 0;
        controlFileName = argv[argIndex];
        files = std::make_unique<runfiles>();
        files->Activate(msg);
        files->NoteInput(controlFileName, "control file");
        // The diagnostics file of the program is an output of every run.
        files->Claim(msg->FileName(), "diagnostics file", "the program", msg);
        // The other control files of the command line are inputs of this run as well.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] != '-' && std::filesystem::is_regular_file(argv[i])) files->NoteInput(argv[i], "control file");
        gridTable = std::make_unique<gridtable>();
        statisticTable = std::make_unique<statisticdescriptortable>();

        int err = 0;
        settingsObject = std::make_unique<defaultini>(&err, msg, controlFileName, statisticTable->data(),
                                                      statisticdescriptortable::usable(), 2, gridTable.get());
        if (err) throw err;
        bool done = false;
        while (!done) settingsObject->InitStep(&done);
        settingsObject->CreateGridStatistics();
        settingsObject->GetSettings(settings);
        compiledControlFileName = settings.controlFile;
        files->NoteInput(compiledControlFileName, "compiled control file");
        settingsObject->SetInitialized(1);
        spinupsettings su = settingsObject->ReadSpinUpAndCreateHRUs();
        spinUpSwitch = su.spinUpSwitch;
        preSpinUp = su.preSpinUp;
        repeatCount = su.repeatCount;
        hrus = std::move(su.hrus);

        inputs.clear();
        inputs.resize(static_cast<size_t>(settings.meteoCount) + 1);
        for (int i = 1; i <= settings.meteoCount; ++i) {
            const int index = settingsObject->FirstFreeGridIndex();
            if (index > GRIDTABLE_LAST) {
                *msg << "FATAL: no more free grids in memeory, (max. " << GRIDTABLE_LAST + 1 << ")!" << "[end-entry]";
                throw 12;
            }
            const std::string& name = settings.meteoNames[static_cast<size_t>(i - 1)];
            int e = 0;
            inputs[i] = std::make_unique<meteointerpol>(&e, msg, statisticTable->data(),
                                                        statisticdescriptortable::usable(), name, settings,
                                                        gridTable.get(), index, &hrus);
            if (e) throw e;
            inputs[i]->SetRadiusWarning(settings.firstSwitch);
            inputs[i]->SetHourShift(settings.min_to_int_end / 60.0);
            if (name.find("irrigation_amounts") != std::string::npos) inputs[i]->SetRadiusWarning(0);
            inputs[i]->SetInitialized(1);
            inputs[i]->SetClockInput(inputs[1].get());
        }

        {
            int e = 0;
            tracerSettings = std::make_unique<tracer_ini_class>(&e, msg, settings, &tracerCount, &tracerTable);
            if (e) throw e;
            tracerSettings->SetInitialized(1);
        }

        {
            int e = 0;
            auto rs = std::make_unique<RegionalSuperposition>(&e, msg, statisticTable->data(),
                                                              statisticdescriptortable::usable(),
                                                              "RegionalSuperposition", settings, gridTable.get(),
                                                              settings.regions);
            if (e) throw e;
            superposition = rs.get();
            submodels[SLOT_REGIONAL_SUPERPOSITION] = std::move(rs);
        }
        {
            // The precipitation correction works on the inputs' results; it needs the
            // domain's highest elevation for the refit of regression bands.
            int e = 0;
            precipitationCorrection = std::make_unique<precicorrclass>(&e, msg, inputs, settings, gridTable.get());
            if (e) throw e;
            precipitationCorrection->SetMaxElevation(settingsObject->GetMaxElevation());
            precipitationCorrection->SetSuperposition(superposition);
            precipitationCorrection->SetInitialized(1);
        }

        struct SlotDef {
            submodelslot slot;
            const char* section;
        };
        const SlotDef defs[] = {
            {SLOT_RADIATION_CORRECTION, "radiation_correction"},
            {SLOT_EVAPOTRANSPIRATION, "evapotranspiration"},
            {SLOT_SNOW, "snow_model"},
            {SLOT_INTERCEPTION, "interception_model"},
            {SLOT_SILTING_UP, "SiltingUpModel"},
            {SLOT_UNSATZONE, "unsatzon_model"},
            {SLOT_SURFACE_ROUTING, "SurfaceRoutingModel"},
            {SLOT_IRRIGATION, "irrigation"},
            {SLOT_GROUNDWATER, "groundwater_flow"},
            {SLOT_ROUTING, "routing_model"},
        };
        for (const SlotDef& d : defs) {
            if (d.slot == SLOT_UNSATZONE) substeps = settingsObject->ReadSubstepCount();
            if (d.slot == SLOT_ROUTING) {
                CheckStateStepLength();
                // Tracer set-up of the modules that carry tracers, upstream modules first,
                // before river routing. The soil's set-up makes the runoff arrays the snow
                // model and routing receive and the runoff concentrations ("_CONC_QD_<t>_",
                // "_CONC_QI_<t>_") surface routing binds, so it comes before surface routing.
                // Interception that catches the rain before the snow model comes before it,
                // so that the snow cover finds the throughfall's concentrations (else it
                // takes the rain's, and the tracer mass the throughfall carries off the
                // canopy beyond them is lost).
                teilmodellklasse* upper = interceptionBeforeSnow ? static_cast<teilmodellklasse*>(interception)
                                                                 : static_cast<teilmodellklasse*>(snow);
                teilmodellklasse* lower = interceptionBeforeSnow ? static_cast<teilmodellklasse*>(snow)
                                                                 : static_cast<teilmodellklasse*>(interception);
                for (teilmodellklasse* t : {static_cast<teilmodellklasse*>(irrigation), upper, lower,
                                            static_cast<teilmodellklasse*>(siltingUp),
                                            static_cast<teilmodellklasse*>(groundwater),
                                            static_cast<teilmodellklasse*>(unsatzone),
                                            static_cast<teilmodellklasse*>(surfaceRouting)}) {
                    if (!t) continue;
                    int te = 0;
                    t->InitTracers(&te, tracerCount, tracerTable, statisticTable->data(),
                                   statisticdescriptortable::usable());
                    if (te) throw te;
                }
            }
            int e = 0;
            std::unique_ptr<teilmodellklasse> m;
            if (d.slot == SLOT_EVAPOTRANSPIRATION) {
                auto et = std::make_unique<verdunstungsmodellklasse>(&e, msg, statisticTable->data(),
                                                                     statisticdescriptortable::usable(), settings,
                                                                     gridTable.get(), &hrus);
                evapotranspiration = et.get();
                m = std::move(et);
            } else if (d.slot == SLOT_RADIATION_CORRECTION) {
                auto rc = std::make_unique<expokorrklasse>(&e, msg, d.section, settings, gridTable.get(),
                                                           spinUpSwitch);
                radiationCorrection = rc.get();
                m = std::move(rc);
            } else if (d.slot == SLOT_SNOW) {
                auto sn = std::make_unique<schneemodellklasse>(&e, msg, statisticTable->data(),
                                                               statisticdescriptortable::usable(), d.section,
                                                               settings, gridTable.get(), spinUpSwitch, &hrus);
                snow = sn.get();
                m = std::move(sn);
            } else if (d.slot == SLOT_INTERCEPTION) {
                auto ic = std::make_unique<interzeptionsmodellklasse>(&e, msg, statisticTable->data(),
                                                                      statisticdescriptortable::usable(),
                                                                      d.section, settings, gridTable.get());
                interception = ic.get();
                m = std::move(ic);
            } else if (d.slot == SLOT_SILTING_UP) {
                auto su = std::make_unique<siltingupclass>(&e, msg, statisticTable->data(),
                                                           statisticdescriptortable::usable(), settings,
                                                           gridTable.get(), &hrus);
                siltingUp = su.get();
                m = std::move(su);
            } else if (d.slot == SLOT_UNSATZONE) {
                auto uz = std::make_unique<unsatzonmodellklasse>(&e, msg, statisticTable->data(),
                                                                 statisticdescriptortable::usable(), d.section,
                                                                 settings, gridTable.get(), settings.irrigation,
                                                                 settings.processRegions, substeps);
                if (e) throw e;
                uz->SetHruList(&hrus);
                uz->UpdateMaxPumping();
                uz->SetWaterInputGrid(interceptionBeforeSnow);
                unsatzone = uz.get();
                m = std::move(uz);
            } else if (d.slot == SLOT_SURFACE_ROUTING) {
                auto sr = std::make_unique<surfaceroutingclass>(&e, msg, statisticTable->data(),
                                                                statisticdescriptortable::usable(), settings,
                                                                gridTable.get(), substeps, hrus.size() > 1);
                if (e) throw e;
                sr->SetDumpOptions(dump.mode, dump.closeAfterDump, dump.repairAfterDump, dump.maxFiles);
                surfaceRouting = sr.get();
                m = std::move(sr);
            } else if (d.slot == SLOT_IRRIGATION) {
                // Subbasins are the soil model's zones, the ones river routing indexes.
                const bool soilOn = unsatzone && unsatzone->GetFlowControlParameter() != 0;
                auto ir = std::make_unique<irrigationclass>(
                    &e, msg, statisticTable->data(), statisticdescriptortable::usable(), d.section, settings,
                    gridTable.get(), settings.irrigation, soilOn ? &unsatzone->SoilModelZones() : nullptr,
                    spinUpSwitch);
                irrigation = ir.get();
                m = std::move(ir);
            } else if (d.slot == SLOT_GROUNDWATER) {

                auto gw = std::make_unique<gwflowclass>(&e, msg, statisticTable->data(),
                                                        statisticdescriptortable::usable(), d.section, settings,
                                                        gridTable.get(), &unsatzone->SoilModelZones(), &hrus, substeps);
                if (e) throw e;
                gw->SetSubsteps(substeps);
                if (gw->GetFlowControlParameter() != 0) groundwater = gw.get();
                m = std::move(gw);
            } else if (d.slot == SLOT_ROUTING) {
                // Sub-basins are the soil model's zones ("zonegrid_soilmodel"), handed over by
                // the unsaturated zone with its start-state mode.
                const bool soilOn = unsatzone && unsatzone->GetFlowControlParameter() != 0;
                const zonetable* soilZones = soilOn ? &unsatzone->SoilModelZones() : nullptr;
                const int startStateMode = unsatzone ? unsatzone->GetStartStateMode() : 0;
                auto r = std::make_unique<abflussmodellklasse>(
                    &e, msg, statisticTable->data(), statisticdescriptortable::usable(), settings, gridTable.get(),
                    soilZones, settings.startHour, settings.startDay, settings.startMonth, settings.startYear,
                    spinUpSwitch, startStateMode, tracerCount, tracerTable);
                routing = r.get();
                m = std::move(r);
            }
            if (e) throw e;
            CheckModuleInterval(*m, d.section);
            // The snow model is initialised by its wiring below.
            if (d.slot != SLOT_SNOW) m->SetInitialized(1);
            submodels[d.slot] = std::move(m);

            // Wiring, once each module is built. The radiation-correction factor reaches
            // evapotranspiration and snow only when the correction runs with flow control
            // 1 (the getter is null otherwise).
            switch (d.slot) {
            case SLOT_EVAPOTRANSPIRATION:
                evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
                break;
            case SLOT_SNOW:
                snow->SetRadiationCorrectionGrid(radiationCorrection->GetRadiationCorrectionGrid());
                evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageGrid());
                evapotranspiration->SetSnowMethod(snow->GetSnowMethod());
                break;
            case SLOT_INTERCEPTION:
                interceptionMethod = interception->GetInterceptionMethod();
                interceptionBeforeSnow = interceptionMethod > 10;
                snow->SetWaterInputGrid(interceptionBeforeSnow);
                break;
            case SLOT_SILTING_UP:
                siltingUp->SetWaterInputGrid(interceptionBeforeSnow);
                break;
            case SLOT_UNSATZONE:
                // Evapotranspiration and snow read the lake settings once the soil's ponding
                // grid exists.
                evapotranspiration->ReadLakeModelSettings("[lake_model]");
                dump = ReadDumpOptions(msg, argc, argv);
                snow->ReadLakeModelSettings("[lake_model]");
                snow->SetHeatTransport(unsatzone && unsatzone->IsHeatTransferActive());
                if (unsatzone && unsatzone->IsLayeredSnowActive()) {
                    // The snow model fills the soil's snow levels with the first snow type's
                    // table thicknesses and densities.
                    const soiltyperecord& type = (*unsatzone->GetLayeredSnowProperties())[1];
                    snowlayerproperties layers;
                    layers.layerCount = type.layerCount;
                    layers.thickness = type.thickness;
                    layers.density = type.DryDensity;
                    snow->LinkSnowLayers(true, &layers, unsatzone->GetTOffsetFreshSnow());
                } else {
                    snow->LinkSnowLayers(false, nullptr, 0);
                }
                snow->SetDumpOptions(dump.mode, dump.closeAfterDump, dump.repairAfterDump, dump.maxFiles);
                unsatzone->SetDumpOptions(dump.mode, dump.closeAfterDump, dump.repairAfterDump, dump.maxFiles);
                break;
            case SLOT_GROUNDWATER:
                // Evapotranspiration keeps the soil's sub-step count once groundwater is built;
                // the soil couples with groundwater flow when it runs.
                evapotranspiration->SetSubsteps(substeps);
                unsatzone->SetGroundwaterCoupling(submodels[SLOT_GROUNDWATER]->GetFlowControlParameter() != 0);
                break;
            case SLOT_ROUTING:
                // Surface routing takes the soil's baseflow and recession constants and its
                // storage file, and forms the sub-basin runoff in place of the soil.
                if (surfaceRouting && surfaceRouting->GetFlowControlParameter() != 0 && unsatzone) {
                    surfaceRouting->SetQBbArray(unsatzone->GetQBb());
                    surfaceRouting->SetDirectflowRecessionConstants(unsatzone->GetDirectflowRecessionConstants());
                    surfaceRouting->SetInterflowRecessionConstants(unsatzone->GetInterflowRecessionConstants());
                    surfaceRouting->ReadStorageContent(unsatzone->GetStorageFileName(),
                                                       unsatzone->GetStartStateMode());
                    // The soil hands its runoff to surface routing, which adds the soil's
                    // glacier runoff per sub-basin to its own.
                    unsatzone->SetSurfaceRoutingActive(true);
                    surfaceRouting->SetGlacierRunoffArray(unsatzone->GetGlacierRunoff());
                    // Lake cells pass the water routed to them on to the river.
                    surfaceRouting->SetLakeCells(unsatzone->GetLakeCodes());
                }
                break;
            default:
                break;
            }
        }
        // Groundwater flow takes the soil's runoff arrays and river-flow table, made by the
        // soil's tracer set-up above.
        if (groundwater) {
            groundwater->SetQgArrays(unsatzone->GetQg());
            groundwater->SetRiverflowTable(unsatzone->GetRiverflowTable());
        }
        // The snow model writes glacier runoff into the soil's runoff arrays and appends
        // its block to the soil's storage content file (none while the soil is off).
        snow->SetQgArrays(unsatzone ? unsatzone->GetQg() : nullptr);
        if (snow->GetFlowControlParameter() != 0)
            snow->ReadStorageContent(unsatzone ? unsatzone->GetStorageFileName() : nullptr,
                                     unsatzone ? unsatzone->GetStartStateMode() : 0);
        // Evapotranspiration keeps its sunshine bookkeeping in a block of its own, appended
        // after the snow model's.
        evapotranspiration->ReadStorageContent(unsatzone ? unsatzone->GetStorageFileName() : nullptr,
                                               unsatzone ? unsatzone->GetStartStateMode() : 0);
        // The radiation correction computed every n-th step keeps its factor and its count of
        // steps in a block of its own, appended after evapotranspiration's.
        if (radiationCorrection)
            radiationCorrection->ReadStorageContent(unsatzone ? unsatzone->GetStorageFileName() : nullptr,
                                                    unsatzone ? unsatzone->GetStartStateMode() : 0);
        // The vegetation grids continue from the saved state where a run continues from one
        // (before the check of the state's date refills their parameters for its day).
        if (unsatzone && unsatzone->GetFlowControlParameter() != 0) {
            const int mode = unsatzone->GetStartStateMode();
            const char* name = unsatzone->GetStorageFileName();
            if ((mode == 1 || mode == 3) && name && *name) settingsObject->ReadVegetationState(unsatzone->InputPath(name));
        }
        CheckStartState();
        // The albedo the state's last step left replaces the land-use albedo just filled.
        evapotranspiration->RestoreAlbedo();
        if (routing) {
            // Runoff: surface routing's Qg when it is on, else the unsaturated zone's (null
            // while the soil is off: a run with routing on then ends with error 43).
            const bool surfaceOn = surfaceRouting && surfaceRouting->GetFlowControlParameter() != 0;
            routing->SetQgArrays(surfaceOn ? surfaceRouting->GetQg() : (unsatzone ? unsatzone->GetQg() : nullptr));
            routing->InitLakeModel(interceptionBeforeSnow ? 1 : 0);
            if (routing->GetFlowControlParameter() != 0) {
                routing->InitRouting();
                routing->SetIrrigationDemand(irrigation->GetIrrigationDemand());
                // The soil's river-flow table exists when groundwater flow is on.
                routing->SetRiverflowTable(groundwater ? unsatzone->GetRiverflowTable() : nullptr);
                const char* state = unsatzone ? unsatzone->GetStorageFileName() : nullptr;
                routing->ReadStorageContent(state ? state : "", unsatzone ? unsatzone->GetStartStateMode() : 0);
            }
        }
        // Irrigation takes the soil's arrays and river routing's; without routing (its
        // getters give null) a run with irrigation stops with error 60.
        if (irrigation->GetFlowControlParameter() != 0) {
            irrigation->SetQgArrays(unsatzone ? unsatzone->GetQg() : nullptr);
            irrigation->SetRiverflowTable(groundwater && unsatzone ? unsatzone->GetRiverflowTable() : nullptr);
            irrigation->LinkUnsatTracers();
            irrigation->SetMaxirrigArrays(routing->GetMaxirrig(), routing->GetMaxirrigFromReservoirs());
            irrigation->SetRoutingTarget(routing->GetRoutingTarget());
            irrigation->SetAbfrel(routing->GetAbfrel());
        }
        // With river links the soil computes the river-link cells as copies in a row 0.
        if (unsatzone) unsatzone->prepareMPIReinfiltration();
        fpeFlags = {&submodels[SLOT_UNSATZONE]->fpeFlag,     &submodels[SLOT_RADIATION_CORRECTION]->fpeFlag,
                    &submodels[SLOT_EVAPOTRANSPIRATION]->fpeFlag, &submodels[SLOT_SNOW]->fpeFlag,
                    &submodels[SLOT_INTERCEPTION]->fpeFlag,  &submodels[SLOT_IRRIGATION]->fpeFlag,
                    &submodels[SLOT_GROUNDWATER]->fpeFlag,   &submodels[SLOT_ROUTING]->fpeFlag,
                    &submodels[SLOT_SURFACE_ROUTING]->fpeFlag};
        {
            // The point output comes last, when every module has registered its grids.
            int e = 0;
            auto so = std::make_unique<SpecialOutputClass>(&e, msg, statisticTable->data(),
                                                           statisticdescriptortable::usable(), "special_output",
                                                           settings, gridTable.get(), substeps);
            if (e) throw e;
            specialOutput = so.get();
            submodels[SLOT_SPECIAL_OUTPUT] = std::move(so);
        }
        settingsObject->ResolveExternalNames(statisticTable->data(), statisticdescriptortable::usable());
        // Every grid is registered: the periodic grids go on with the sums of the saved state.
        ReadPeriodGridState();
        *msg << "end of initialization reached..." << "[end-entry]";
        initialized = 1;
    } catch (int code) {
        if (code == kOpenCutBySignal) {
            // A signal ended the wait for a named pipe: the run ends before its first step,
            // as for a signal at any other moment of the set-up.
            EndSetUpBySignal();
            throw;
        }
        *msg << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
        // The run never started: the output folder keeps no trace of it.
        if (files) files->AbandonOutputFolder();
        throw;
    } catch (...) {
        if (files) files->AbandonOutputFolder();
        throw;
    }
}

void ModellApplication::CheckModuleInterval(const teilmodellklasse& module, const char* section) const {
    if (module.GetFlowControlParameter() == 0) return;
    for (size_t i = 1; i < inputs.size(); ++i) {
        const long step = inputs[i]->DataIntervalMinutes();
        if (step <= 0) continue;
        // The module computes the fluxes of its interval once a step: a shorter interval
        // loses the rest of the step, a longer one counts more than the step holds.
        if (std::fabs(module.timeInterval - static_cast<double>(step)) <= 1e-9) return;
        const bool shorter = module.timeInterval < static_cast<double>(step);
        *msg << "FATAL: the time interval of [" << section << "] is " << module.timeInterval << " minutes, "
             << (shorter ? "shorter" : "longer") << " than the step of the meteorological data, " << step
             << " minutes (the rows of " << inputs[i]->DataFileName() << ", input " << settings.meteoNames[i - 1]
             << ", follow each other by " << step / 60
             << " h): the module would compute the fluxes of its interval once a step; give it the interval "
             << step << "[end-entry]";
        throw 63;
    }
}

void ModellApplication::RaiseFloatingPointFlags(const char* notice, size_t len) {
    volatile std::sig_atomic_t* unsat = fpeFlags[0];
    if (unsat && *unsat != 0) return;
    for (auto* f : fpeFlags)
        if (f) *f = 1;
    ssize_t r = ::write(STDOUT_FILENO, notice, len);
    (void)r;
}
