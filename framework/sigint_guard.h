// Ctrl-C (SIGINT) handling around file reads and writes. The driver registers the
// handler of a run (its menu); readers and writers only ignore SIGINT while they
// work and then bind that handler again or restore what they found.
#pragma once

#include <csignal>

using ctrlchandler = void (*)(int);

// The handler RearmCtrlC binds; none registered: the default action.
void SetCtrlCHandler(ctrlchandler handler);
ctrlchandler GetCtrlCHandler();
// Binds SIGINT to the registered handler again.
void RearmCtrlC();
// Gives SIGINT its default action again.
void ResetCtrlC();
// Ignores SIGINT (around file writes).
void IgnoreCtrlC();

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
