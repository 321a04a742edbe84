// Ctrl-C and floating-point-error handling. Handlers only set lock-free flags of
// the run in progress and print with write(2).
#pragma once

#include <atomic>
#include <csignal>

#include "framework/sigint_guard.h"

class ModellApplication;

// The run in progress; cleared before its application is deleted.
extern std::atomic<ModellApplication*> CurrentApplication;

// SIGINT handler: records a Ctrl-C request (RunCommand 1) when none is pending.
void OnCtrlC(int signalNumber);
// SIGFPE handler: raises the floating-point-error flag of the sub-models.
void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);
// Installs both handlers (after a run's construction) and registers OnCtrlC as
// the handler that readers and writers bind again (framework/sigint_guard.h).
void InstallRunHandlers();
