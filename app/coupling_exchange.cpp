// The driver's two exchange points with the coupling partner in each time step.
#include <algorithm>

#include "app/console_interrupt.h"
#include "app/coupling.h"
#include "app/modellapplication.h"
#include "framework/sigint_guard.h"
#include "settings/defaultini.h"
#include "unsatzone/unsatzone_module.h"

namespace {

bool ValidDate(const long t[4]) {
    return t[0] >= 0 && t[0] <= 24 && t[2] >= 1 && t[2] <= 12 && t[1] >= 1 && t[1] <= DaysInMonth(t[2], t[3]);
}

long long HoursOf(const long t[4]) { return DaysFromCivil(t[3], t[2], t[1]) * 24 + t[0]; }

long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

bool CouplingNextStepDate(const long previous[4], const long current[4], long next[4]) {
    if (!ValidDate(previous) || !ValidDate(current)) return false;
    const long long step = HoursOf(current) - HoursOf(previous);
    if (step <= 0) return false;
    const long long hours = HoursOf(current) + step;
    // hours 1..24 stay so: 24 is the end of its own day
    const long long day = current[0] == 24 ? FloorDiv(hours - 1, 24) : FloorDiv(hours, 24);
    next[0] = static_cast<long>(hours - day * 24);
    CivilFromDays(day, next[3], next[2], next[1]);
    return true;
}

bool ModellApplication::CouplingStartOfStep() {
    couplingInterval = settingsObject->GetCouplingInterval();
    if (!CouplingDateDue(couplingInterval, ModelTime, lastExchange)) return true;
    if (!WaitForFile(settingsObject->GetSemaphoreFileName(), settingsObject->GetSemaphoreWaitInterval()))
        return false;
    std::copy(ModelTime, ModelTime + 4, lastExchange);
    try {
        settingsObject->ReadExternalGrids(ModelTime[3], ModelTime[2], ModelTime[1], ModelTime[0]);
    } catch (int code) {
        if (code != kOpenCutBySignal) throw;
        // A signal ended the wait for a partner's grid (a named pipe): as at the wait for
        // its semaphore file, the run ends after the step it computed last.
        *msg << "WARNING: signal " << (PendingTerminateSignal.load() == SIGHUP ? "SIGHUP" : "SIGTERM")
             << " received while opening the partner's grids: the run ends after the step it computed last "
             << "(writing all grids, buffers and its state)" << "[end-entry]";
        return false;
    }
    // A partner's groundwater table ("GWTableExtern") moves the soil columns' tables.
    if (unsatzone && settingsObject->HasExternalGWTable())
        unsatzone->ApplyExternalGroundwaterTable(settingsObject->GetExternalTimeStep());
    return true;
}

// lastStep: the end of the data that is not followed by another spin-up pass.
void ModellApplication::CouplingEndOfStep(bool lastStep) {
    long stepDate[4];
    std::copy(ModelTime, ModelTime + 4, stepDate);
    // The inputs have moved on: the date of the next step decides what is due.
    ReadModelDate();
    // At the end of the data the inputs stay at the last step's date. The outputs are
    // then dated by the step that would follow, as after every other step, so that
    // the last period's files do not replace those of the period before.
    const bool endOfData = endFlag == 1;
    if (endOfData && std::equal(stepDate, stepDate + 4, ModelTime)) {
        long next[4];
        if (CouplingNextStepDate(previousStepDate, stepDate, next)) std::copy(next, next + 4, ModelTime);
    }
    std::copy(stepDate, stepDate + 4, previousStepDate);

    couplingInterval = settingsObject->GetCouplingInterval();
    if (!endOfData && !CouplingDateDue(couplingInterval, ModelTime, lastExchange)) {
        settingsObject->AccumulateExternalOutput();
        return;
    }
    bool changed[4];
    for (int k = 0; k < 4; ++k) changed[k] = endOfData || ModelTime[k] != lastExchange[k];
    settingsObject->WriteExternalOutput(ModelTime[0], ModelTime[1], ModelTime[2], ModelTime[3], changed[0],
                                        changed[1], changed[2], changed[3]);
    const std::string& inform = settingsObject->GetInformSemaphoreName();
    // The end of a spin-up pass that is repeated is answered as any other exchange:
    // the partner is told to finish only at the end of the run.
    if (lastStep) {
        WriteFinishCommand(inform);
        WriteFinishCommand(inform + "_Done");
    } else {
        WriteCommandFile(inform, settingsObject->GetInformSemaphoreContent());
    }
}
