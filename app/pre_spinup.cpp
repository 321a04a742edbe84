// The temperature pre-spin-up: the temperature input runs alone through the model
// period so that the unsaturated zone can set its soil temperatures from it.
#include "app/console_interrupt.h"
#include "app/modellapplication.h"
#include "settings/defaultini.h"
#include "unsatzone/unsatzone_module.h"

namespace {

// Without a soil model there is no heat transport for the pre-spin-up.
[[noreturn]] void NoHeatTransport(messagestream* msg) {
    *msg << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
         << "[end-entry]";
    throw 1040;
}

}  // namespace

void ModellApplication::PreSpinUp() {
    // 1. The first meteorological input must be the air temperature, named exactly so.
    if (inputs.size() < 2 || !inputs[1] || inputs[1]->name != "temperature") {
        *msg << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! (no regions should "
                "be used for pre-SpinUp)"
             << "[end-entry]";
        throw 1035;
    }
    meteointerpol& temperature = *inputs[1];
    // 2. The temperature input steps alone through its data.
    while (endFlag == 0) {
        // 2.1 A Ctrl-C brings up the menu; its answer is carried out at once.
        if (CtrlCPending) {
            CtrlCPending = 0;
            RunCommand = 0;
            ShowMenu();
        } else {
            RunCommand = 0;
        }
        if (RunCommand >= 1 && RunCommand <= 3) {
            CarryOutCommand();
        } else if (RunCommand > 3) {
            RunCommand = 0;
            RearmCtrlC();
        }
        // 2.2 The date of the step.
        temperature.GetDate(&ModelTime[0], &ModelTime[1], &ModelTime[2], &ModelTime[3]);
        const long h = ModelTime[0], d = ModelTime[1], m = ModelTime[2], y = ModelTime[3];
        // 2.4 Progress at the last step of each day.
        if (h + settings.min_to_int_end / 60.0 == 24)
            *msg << "temperature pre-SpinUp " << d << "." << m << "." << y << " " << h << ". h " << "[end-entry]";
        // 2.5 The temperature grid of the step.
        temperature.Interpolate(h, d, m, y);
        temperature.WriteResultGrid();
        // 2.6 The unsaturated zone sums its degree days.
        if (!unsatzone) NoHeatTransport(msg);
        unsatzone->PreSpinUpStep(h, d, m, y);
        // 2.7 The next row; the end of the data ends the pre-spin-up.
        temperature.ReadNextTimeStep();
        if (temperature.IsEndOfData()) endFlag = 1;
    }
    // 3. Soil temperatures from the sums; the time loop starts again at the first row.
    *msg << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
         << "[end-entry]";
    unsatzone->FinishPreSpinUp();
    endFlag = 0;
    temperature.Rewind();
    temperature.ReadNextTimeStep();
}
