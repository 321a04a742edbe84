// The driver's two exchange points with the coupling partner in each time step.
#include <algorithm>

#include "app/coupling.h"
#include "app/modellapplication.h"
#include "settings/defaultini.h"

void ModellApplication::CouplingStartOfStep() {
    couplingInterval = settingsObject->GetCouplingInterval();
    if (!CouplingDateDue(couplingInterval, ModelTime, lastExchange)) return;
    WaitForFile(settingsObject->GetSemaphoreFileName(), settingsObject->GetSemaphoreWaitInterval());
    std::copy(ModelTime, ModelTime + 4, lastExchange);
    settingsObject->ReadExternalGrids(ModelTime[3], ModelTime[2], ModelTime[1], ModelTime[0]);
    // A partner's groundwater table ("GWTableExtern") goes to the unsaturated zone,
    // which this build does not compute: its stand-in runs switched off.
}

// ModelTime holds the date of the next step here.
void ModellApplication::CouplingEndOfStep(bool lastStep) {
    couplingInterval = settingsObject->GetCouplingInterval();
    if (!lastStep && !CouplingDateDue(couplingInterval, ModelTime, lastExchange)) {
        settingsObject->AccumulateExternalOutput();
        return;
    }
    bool changed[4];
    for (int k = 0; k < 4; ++k) changed[k] = lastStep || ModelTime[k] != lastExchange[k];
    settingsObject->WriteExternalOutput(ModelTime[0], ModelTime[1], ModelTime[2], ModelTime[3], changed[0],
                                        changed[1], changed[2], changed[3]);
    const std::string& inform = settingsObject->GetInformSemaphoreName();
    if (lastStep) {
        WriteFinishCommand(inform);
        WriteFinishCommand(inform + "_Done");
    } else {
        WriteCommandFile(inform, settingsObject->GetInformSemaphoreContent());
    }
}
