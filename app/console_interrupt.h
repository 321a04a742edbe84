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

// Ignores SIGINT for its lifetime. Writers then bind the Ctrl-C handler again
// (Rearm); readers restore the disposition they found (Reset), so a Ctrl-C that
// arrives after a read never kills a run unsaved.
class SigintGuard {
public:
    enum Exit { Rearm, Reset };
    explicit SigintGuard(Exit exit);
    ~SigintGuard();
    SigintGuard(const SigintGuard&) = delete;
    SigintGuard& operator=(const SigintGuard&) = delete;

private:
    Exit exit_;
    struct sigaction previous_ {};
};
