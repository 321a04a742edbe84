// The time loop of a run, the console menu and the run commands.
#include <algorithm>
#include <cstdio>
#include <cctype>
#include <unistd.h>

#include "app/console_interrupt.h"
#include "app/modellapplication.h"
#include "app/program_entry.h"
#include "app/step_phases.h"
#include "framework/sigint_guard.h"
#include "framework/special_output.h"
#include "lateral/groundwater_module.h"
#include "meteo/regional_superposition.h"
#include "routing/routing_module.h"
#include "settings/defaultini.h"
#include "surface/interception.h"
#include "surface/irrigation.h"
#include "snow/snow_module.h"
#include "surface/silting_up.h"
#include "lateral/surface_routing_module.h"
#include "surface/evapotranspiration_module.h"
#include "unsatzone/unsatzone_module.h"

int ModellApplication::run() {
    try {
        if (spinUpSwitch > 0) {
            if (preSpinUp > 0) PreSpinUp();
            if (spinUpSwitch > 0 && repeatCount < 1) endFlag = 1;
        }
        int pass = 1;
        while (endFlag == 0) Step(pass);
        return finishRequested ? 99 : static_cast<int>(RunCommand);
    } catch (int code) {
        if (code == kOpenCutBySignal)
            *msg << "WARNING: signal " << (PendingTerminateSignal.load() == SIGHUP ? "SIGHUP" : "SIGTERM")
                 << " received while a file was opened inside a step: the run ends without that step (its buffered "
                 << "outputs are written, no state)" << "[end-entry]";
        else
            *msg << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::Step(int& pass) {
    StepLap(PHASE_OUTSIDE_STEPS);
    // A signal during the set-up (or the pre-spin-up) ends the run before its first step.
    if (!stepComputed && EndBeforeTheFirstStep()) return;
    if (gStepPhaseClock) ++gStepPhaseClock->steps;
    threadBudget.Update();
    // 1. A Ctrl-C during the last step brings up the menu now.
    if (CtrlCPending) {
        CtrlCPending = 0;
        RunCommand = 0;
        ShowMenu();
    } else {
        RunCommand = 0;
    }
    // A termination signal (SIGTERM, SIGHUP) finishes the run as the menu's answer 1.
    if (const int sig = PendingTerminateSignal.load(); sig != 0 && !finishRequested) {
        *msg << "WARNING: signal " << (sig == SIGHUP ? "SIGHUP" : "SIGTERM")
             << " received: the run finishes with this interval (writing all grids and buffers)" << "[end-entry]";
        RunCommand = 1;
    }
    // 2. The date comes from the first meteorological input; none: -9999.
    ReadModelDate();
    // 3. Exchange with the coupling partner; its command is carried out below. A signal
    // while the run waits for the partner ends it after the step it computed last.
    if (settingsObject->IsCouplingActive() && !CouplingStartOfStep()) {
        EndAfterTheLastStep();
        return;
    }
    // 4. Run commands.
    if (RunCommand >= 1 && RunCommand <= 3) CarryOutCommand();
    else if (RunCommand > 3) {
        RunCommand = 0;
        RearmCtrlC();
    }
    const long h = ModelTime[0], d = ModelTime[1], m = ModelTime[2], y = ModelTime[3];
    std::copy(ModelTime, ModelTime + 4, lastStepDate);
    stepComputed = true;
    ++gridTable->outputStep;
    // 5. Inputs that fit an elevation regression to their stations fit it now.
    for (size_t i = 1; i < inputs.size(); ++i)
        if (inputs[i]->method == METHOD_STATION_REGRESSION || inputs[i]->method == METHOD_IDW_STATION_REGRESSION)
            inputs[i]->FitElevationRegression(0);
    // 6. Without regional superposition precipitation is corrected at the stations.
    const bool superpositionOn = SuperpositionOn();
    if (!superpositionOn && precipitationCorrection) precipitationCorrection->CorrectStationValues();
    // Where the grid is corrected (9.), the precipitation's statistics wait for the
    // correction: they hold the precipitation every module receives, as where the
    // stations are corrected.
    meteointerpol* gridCorrected =
        precipitationCorrection ? precipitationCorrection->GridCorrectedInput(superpositionOn) : nullptr;
    if (gridCorrected) gridCorrected->DeferStatistics(true);
    // Values a first step takes from rows before the start are corrected as those rows were.
    if (precipitationCorrection) precipitationCorrection->ArmEarlierRowCorrection(superpositionOn);
    // 7. Every input interpolates the step's row.
    for (size_t i = 1; i < inputs.size(); ++i) inputs[i]->Interpolate(h, d, m, y);
    // 8. Regional superposition of the interpolated grids.
    superposition->RunTimeStep(h, d, m, y);
    // 9. After regional superposition, or when the stations could not be corrected,
    // the precipitation grid is corrected instead (once per step either way).
    if (precipitationCorrection && (superpositionOn || precipitationCorrection->IsStationCorrectionOff()))
        precipitationCorrection->CorrectPrecipitationGrid();
    if (gridCorrected) gridCorrected->AddDeferredStatistics(h, d, m, y);
    const int interval =
        submodels[SLOT_EVAPOTRANSPIRATION]->GetFlowControlParameter() != 0
            ? submodels[SLOT_EVAPOTRANSPIRATION]->GetTimeInterval()
            : 1440;
    settingsObject->UpdatePeriodicGrids(h, d, m, y, interval);
    settingsObject->UpdateVegetationParameters(h, d, m, y, interval);
    // 12. Result grids of the inputs.
    for (size_t i = 1; i < inputs.size(); ++i) inputs[i]->WriteResultGrid();
    // 13. Outputs of the superposition.
    superposition->WriteSuperpositionOutputs();
    // 26. The inputs read the next row now, once their outputs of the step are written, so
    // that a step after which the data end is known before the sub-models write theirs.
    for (size_t i = 1; i < inputs.size(); ++i) inputs[i]->ReadNextTimeStep();
    FinishWithTheData(pass, h, d, m, y);
    StepLap(PHASE_METEO);
    // 14.-20. The sub-models in the order of the step; those this build does not have
    // are idle (switched off) and still get their call.
    auto runStep = [&](submodelslot s) {
        if (submodels[s]) submodels[s]->RunTimeStep(h, d, m, y);
    };
    runStep(SLOT_RADIATION_CORRECTION);
    StepLap(PHASE_RADIATION);
    evapotranspiration->RunPotentialEvapotranspiration(h, d, m, y);
    StepLap(PHASE_EVAPOTRANSPIRATION);
    runStep(SLOT_IRRIGATION);
    StepLap(PHASE_IRRIGATION);
    evapotranspiration->RunSnowEvaporation(h, d, m, y);
    StepLap(PHASE_EVAPOTRANSPIRATION);
    // Interception runs before snow when its method is above 10, else right after it.
    if (interceptionBeforeSnow) runStep(SLOT_INTERCEPTION);
    StepLap(PHASE_INTERCEPTION);
    snow->RunSnowStep(h, d, m, y);
    StepLap(PHASE_SNOW);
    if (!interceptionBeforeSnow) runStep(SLOT_INTERCEPTION);
    StepLap(PHASE_INTERCEPTION);
    runStep(SLOT_SILTING_UP);
    StepLap(PHASE_SILTING_UP);
    unsatzone->BeginTimeStep(h, d, m, y);
    StepLap(PHASE_SOIL);
    if (surfaceRouting) surfaceRouting->BeginTimeStep(h, d, m, y);
    StepLap(PHASE_SURFACE_ROUTING);
    evapotranspiration->BeginTimeStep(h, d, m, y);
    StepLap(PHASE_EVAPOTRANSPIRATION);
    if (groundwater) groundwater->BeginTimeStep(h, d, m, y);
    StepLap(PHASE_GROUNDWATER);
    // 21. Sub-steps of the soil, surface routing, evapotranspiration and groundwater,
    // each with its point output.
    for (int l = 1; l <= submodels[SLOT_UNSATZONE]->GetSubsteps(); ++l) {
        unsatzone->RunTimeStep(h, d, m, y);
        StepLap(PHASE_SOIL);
        // Surface routing runs right after the soil's sub-step.
        if (surfaceRouting) surfaceRouting->RunTimeStep(h, d, m, y);
        StepLap(PHASE_SURFACE_ROUTING);
        evapotranspiration->RunSubstep();
        StepLap(PHASE_EVAPOTRANSPIRATION);
        if (groundwater) groundwater->RunTimeStep(h, d, m, y);
        StepLap(PHASE_GROUNDWATER);
        specialOutput->CollectValues(h, d, m, y, 1, l);
        StepLap(PHASE_OUTPUT);
    }
    // End of the step: snow first, then the soil (its runoff per sub-basin), then
    // evapotranspiration.
    snow->FinishTimeStep(h, d, m, y);
    StepLap(PHASE_SNOW);
    unsatzone->UpdateMaxPumping();
    unsatzone->FinishTimeStep(h, d, m, y);
    StepLap(PHASE_SOIL);
    if (surfaceRouting) surfaceRouting->FinishTimeStep();
    StepLap(PHASE_SURFACE_ROUTING);
    evapotranspiration->FinishTimeStep(h, d, m, y);
    StepLap(PHASE_EVAPOTRANSPIRATION);
    if (groundwater) groundwater->FinishTimeStep(h, d, m, y);
    StepLap(PHASE_GROUNDWATER);
    runStep(SLOT_ROUTING);
    StepLap(PHASE_ROUTING);
    settingsObject->WriteStandardGrids(h, d, m, y);
    settingsObject->WriteVariableGrids(h, d, m, y);
    settingsObject->StartGridStatistics();
    settingsObject->AddGridStatistics();
    settingsObject->FinishGridStatistics(h, d, m, y);
    // 25. Point output of the step.
    specialOutput->CollectValues(h, d, m, y, 0, 0);
    StepLap(PHASE_OUTPUT);
    // After the first step every module has looked up the grids it reads (some bind
    // theirs when they prepare the first step): standard grids none reads are named.
    if (!gridsChecked) {
        gridsChecked = true;
        settingsObject->WarnGridsNoModuleReads();
    }
    // 27. The run ends when every input's data have ended (at once without inputs).
    endFlag = 1;
    for (size_t i = 1; i < inputs.size(); ++i)
        if (!inputs[i]->IsEndOfData()) endFlag = 0;
    // Data that end before the run's end date end the run with them: said once, so
    // that a run of part of its period does not pass for the whole.
    if (endFlag == 1 && pass == 1 && !finishRequested && inputs.size() > 1) {
        const meteointerpol& first = *inputs[1];
        if (first.timekey(y, m, d, h) < first.endTimekey)
            *msg << "WARNING: the meteorological data end on " << d << "." << m << "." << y << " " << h
                 << " h, before the end date of the run " << first.endDate[1] << "." << first.endDate[2] << "."
                 << first.endDate[3] << " " << first.endDate[0]
                 << " h ([model_time]): the run ends with the data, after the step of " << d << "." << m << "." << y
                 << " " << h << " h" << "[end-entry]";
    }
    // An input whose data end before the others' is named here; its stale date would
    // otherwise be blamed on the next input compared with it.
    for (size_t i = 1; endFlag == 0 && i < inputs.size(); ++i) {
        if (!inputs[i]->IsEndOfData()) continue;
        *msg << "FATAL: the data of the meteorological input " << inputs[i]->name << " end after " << d << "." << m
             << "." << y << " " << h << " h, before those of the other inputs (its station or regression file ends "
             << "early, has an end row or a partial record)" << "[end-entry]";
        throw 52;
    }
    // 28. Outputs for the coupling partner; the end of a spin-up pass that is repeated
    // does not end the run for the partner.
    if (settingsObject->IsCouplingActive())
        CouplingEndOfStep(endFlag == 1 && !(spinUpSwitch == 1 && pass < repeatCount && !finishRequested));
    // 29. Spin-up repetitions; a finish request ends the run in any pass.
    if (spinUpSwitch == 1 && endFlag == 1 && pass < repeatCount && !finishRequested) {
        *msg << "INFO: SpinUp reached end of defined time range for run #" << pass
             << ", resetting inputs and starting again now (repetition " << pass + 1 << " of " << repeatCount
             << ")" << "[end-entry]";
        endFlag = 0;
        for (size_t i = 1; i < inputs.size(); ++i) {
            inputs[i]->Rewind();
            inputs[i]->ReadNextTimeStep();
        }
        ++pass;
    }
}

void ModellApplication::FinishWithTheData(int pass, long h, long d, long m, long y) {
    if (inputs.size() < 2 || finishRequested) return;
    for (size_t i = 1; i < inputs.size(); ++i)
        if (!inputs[i]->IsEndOfData()) return;
    // A spin-up pass that is repeated rewinds the inputs instead.
    if (spinUpSwitch == 1 && pass < repeatCount) return;
    if (inputs[1]->timekey(y, m, d, h) >= inputs[1]->endTimekey) return;
    // Data that end before the run's end date make this step the run's last: every module
    // writes what it writes at the end of a run (its state among it), as for a finish
    // after the step.
    for (auto& sm : submodels)
        if (sm) sm->SetEndTime(y, m, d, h);
    settingsObject->SetEndTime(y, m, d, h);
    dataEndedEarly = true;
}

void ModellApplication::ReadModelDate() {
    if (inputs.size() > 1) {
        inputs[1]->GetDate(&ModelTime[0], &ModelTime[1], &ModelTime[2], &ModelTime[3]);
    } else {
        for (long& v : ModelTime) v = -9999;
    }
}

bool ModellApplication::SuperpositionOn() const { return superposition && superposition->IsOn(); }

void ModellApplication::ShowMenu() {
    // Without a terminal nobody can answer: Ctrl-C finishes the run (answer 1).
    if (!isatty(STDIN_FILENO)) {
        *msg << "WARNING: Ctrl-C with standard input not a terminal: the run finishes with this interval (writing "
                "all grids and buffers)"
             << "[end-entry]";
        RunCommand = 1;
        unattendedFinish = true;
        RearmCtrlC();
        return;
    }
    *msg << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
            "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one "
            "of the above options: "
         << "[end-entry]";
    int c;
    do {
        c = std::fgetc(stdin);
    } while (c != EOF && std::isspace(c));
    RunCommand = (c != EOF && std::isdigit(c)) ? c - '0' : 0;
    // The handler is bound again after every answer.
    RearmCtrlC();
}

void ModellApplication::CarryOutCommand() {
    switch (RunCommand) {
    case 1:
        for (size_t i = 1; i < inputs.size(); ++i) inputs[i]->SetEndToCurrentDate();
        ReadModelDate();
        for (auto& sm : submodels)
            if (sm) sm->SetEndTime(ModelTime[3], ModelTime[2], ModelTime[1], ModelTime[0]);
        settingsObject->SetEndTime(ModelTime[3], ModelTime[2], ModelTime[1], ModelTime[0]);
        RunCommand = 99;
        finishRequested = true;
        RearmCtrlC();
        break;
    case 2:
        *msg << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << "[end-entry]";
        TerminateProgram(98);
    case 3:
        FlushAll();
        RunCommand = 0;
        RearmCtrlC();
        break;
    default:
        break;
    }
}

void ModellApplication::FlushAll() {
    for (size_t i = 1; i < inputs.size(); ++i) inputs[i]->FlushOutputBuffers();
    if (superposition) superposition->FlushOutputBuffers();
    if (snow) snow->FlushOutputBuffers();
    if (siltingUp) siltingUp->FlushOutputBuffers();
    if (surfaceRouting) surfaceRouting->FlushOutputBuffers();
    if (evapotranspiration) evapotranspiration->FlushOutputBuffers();
    if (specialOutput) specialOutput->FlushAll();
    if (interception) interception->FlushOutputBuffers();
    if (irrigation) irrigation->FlushOutputBuffers();
    if (routing) routing->FlushOutputBuffers();
    if (groundwater) groundwater->FlushOutputBuffers();
    if (unsatzone) unsatzone->FlushOutputBuffers();
    settingsObject->FlushGridStatistics();
}

bool ModellApplication::EndBeforeTheFirstStep() {
    const int sig = PendingTerminateSignal.load();
    const bool ctrlC = CtrlCPending != 0 && !StdinIsTerminal();
    if (sig == 0 && !ctrlC) return false;
    *msg << "WARNING: "
         << (sig == SIGHUP ? "signal SIGHUP received" : sig != 0 ? "signal SIGTERM received"
                                                                 : "Ctrl-C with standard input not a terminal")
         << " during the run's set-up: the run ends before its first step" << "[end-entry]";
    if (ctrlC) {
        CtrlCPending = 0;
        unattendedFinish = true;
        RearmCtrlC();
    }
    endFlag = 1;
    finishRequested = true;
    RunCommand = 99;
    // No step computed: the state is the start state, of no step's date.
    for (long& v : ModelTime) v = -9999;
    // The partner hears that the run has finished, as after a run's last step.
    if (settingsObject->IsCouplingActive()) {
        const std::string& inform = settingsObject->GetInformSemaphoreName();
        WriteFinishCommand(inform);
        WriteFinishCommand(inform + "_Done");
    }
    return true;
}

void ModellApplication::EndSetUpBySignal() {
    const int sig = PendingTerminateSignal.load();
    *msg << "WARNING: " << (sig == SIGHUP ? "signal SIGHUP received" : "signal SIGTERM received")
         << " during the run's set-up: the run ends before its first step" << "[end-entry]";
    // The partner hears that the run has finished, as after a run's last step.
    try {
        if (settingsObject && settingsObject->IsCouplingActive()) {
            const std::string& inform = settingsObject->GetInformSemaphoreName();
            WriteFinishCommand(inform);
            WriteFinishCommand(inform + "_Done");
        }
    } catch (int) {
        // the message names what could not be written; the run ends all the same
    }
}

bool ModellApplication::EndedByUnansweredCtrlC() const {
    return unattendedFinish || (CtrlCPending != 0 && !StdinIsTerminal());
}

void ModellApplication::EndAfterTheLastStep() {
    endFlag = 1;
    finishRequested = true;
    RunCommand = 99;
    if (stepComputed) {
        // The step computed last becomes the end of the run for every module: what each
        // writes at the end of a run (its end state, extremes and sums over the run) is
        // written now as of that step, and the state written at release is that step's.
        const long* const d = lastStepDate;
        for (auto& sm : submodels)
            if (sm) sm->SetEndTime(d[3], d[2], d[1], d[0]);
        settingsObject->SetEndTime(d[3], d[2], d[1], d[0]);
        modelobject::WriteRunEndOfLastStep(*gridTable);
    } else {
        // No step computed: the state is the start state, of no step's date.
        for (long& v : ModelTime) v = -9999;
    }
    // The partner hears that the run has finished, as after a run's last step.
    const std::string& inform = settingsObject->GetInformSemaphoreName();
    WriteFinishCommand(inform);
    WriteFinishCommand(inform + "_Done");
}
