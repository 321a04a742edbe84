// The temperature pre-spin-up: the temperature input runs alone through the model
// period so that the unsaturated zone can set its soil temperatures from it.
#include "app/console_interrupt.h"
#include "app/modellapplication.h"
#include "settings/defaultini.h"

void ModellApplication::PreSpinUp() {
    // 1. The first meteorological input must be the air temperature, named exactly so.
    if (settings.meteoNames.empty() || settings.meteoCount < 1 || settings.meteoNames[0] != "temperature") {
        *msg << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! (no regions should "
                "be used for pre-SpinUp)"
             << "[end-entry]";
        throw 1035;
    }
    // The unsaturated zone of this build has no heat transport: its pre-spin-up step fails.
    *msg << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
         << "[end-entry]";
    throw 1040;
}
