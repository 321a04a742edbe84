// Ctrl-C and floating-point-error handling. Handlers only set lock-free flags of
// the run in progress and print with write(2).
#pragma once

#include <atomic>
#include <csignal>

class ModellApplication;

// The run in progress; cleared before its application is deleted.
extern std::atomic<ModellApplication*> CurrentApplication;

// SIGINT handler: records a Ctrl-C request (RunCommand 1) when none is pending.
void OnCtrlC(int signalNumber);
// Binds SIGINT to OnCtrlC again.
void RearmCtrlC();
// Gives SIGINT its default action again.
void ResetCtrlC();
// Ignores SIGINT (around file writes).
void IgnoreCtrlC();
// SIGFPE handler: raises the floating-point-error flag of the sub-models.
void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);
// Installs both handlers (after a run's construction).
void InstallRunHandlers();

// Ignores SIGINT for its lifetime and then re-binds the Ctrl-C handler (writers)
// or gives SIGINT its default action back (readers).
class SigintGuard {
public:
    enum Exit { Rearm, Reset };
    explicit SigintGuard(Exit exit) : exit_(exit) { IgnoreCtrlC(); }
    ~SigintGuard() { exit_ == Rearm ? RearmCtrlC() : ResetCtrlC(); }
    SigintGuard(const SigintGuard&) = delete;
    SigintGuard& operator=(const SigintGuard&) = delete;

private:
    Exit exit_;
};
