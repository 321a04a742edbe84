// Ctrl-C and floating-point-error handling. Handlers only set lock-free flags of
// the run in progress and print with write(2).
#pragma once

#include <atomic>
#include <csignal>

#include "framework/sigint_guard.h"

class ModellApplication;

// The run in progress; cleared before its application is deleted.
extern std::atomic<ModellApplication*> CurrentApplication;

// SIGINT handler: records a Ctrl-C request (RunCommand 1) when none is pending. With
// no run in progress it ends the program when standard input is a terminal, and
// otherwise keeps the request (CtrlCBeforeRun) for the run being set up.
void OnCtrlC(int signalNumber);
// A Ctrl-C without a terminal that came while no run was in progress (0 none).
extern std::atomic<int> CtrlCBeforeRun;
// PendingTerminateSignal (framework/sigint_guard.h): the first SIGTERM or SIGHUP. The
// time loop finishes the run after the current step, as the menu's answer 1 does.
// Handler of SIGTERM and SIGHUP: records the signal; a second one is ignored.
void OnTerminate(int signalNumber);
// Binds OnCtrlC for SIGINT and OnTerminate for SIGTERM and SIGHUP, at the program's
// first line, so that a signal at any moment of a run's set-up is recorded (and ends
// the run before its first step) instead of ending the process by its default action
// or being lost. A signal the program was started with ignored (nohup, a background job
// of a script) stays ignored. OnTerminate does not restart interrupted reads, so a wait
// for input ends.
void InstallSignalHandlers();
// Whether standard input was a terminal when the program started (a Ctrl-C then
// brings up the menu; without one it finishes the run).
bool StdinIsTerminal();
// SIGFPE handler: raises the floating-point-error flag of the sub-models.
void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);
// Installs both handlers (after a run's construction) and registers OnCtrlC as
// the handler that readers and writers bind again (framework/sigint_guard.h); a
// Ctrl-C kept during the set-up becomes the run's pending request.
void InstallRunHandlers();
