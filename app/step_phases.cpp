/*
 * Defines the shared clock pointer, null until a clock is attached.
 */
#include "app/step_phases.h"

stepphaseclock* gStepPhaseClock = nullptr;
