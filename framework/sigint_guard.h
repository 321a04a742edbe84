// Ctrl-C (SIGINT) handling around file reads and writes. The driver registers the
// handler of a run (its menu); readers and writers hold a Ctrl-C back while they work
// and then bind that handler again or restore what they found, passing on a Ctrl-C
// that came meanwhile.
#pragma once

#include <csignal>

using ctrlchandler = void (*)(int);

// The handler RearmCtrlC binds; none registered: the default action.
void SetCtrlCHandler(ctrlchandler handler);
ctrlchandler GetCtrlCHandler();
// Binds SIGINT to the registered handler again (and hands it a Ctrl-C held back).
void RearmCtrlC();
// Gives SIGINT its default action again.
void ResetCtrlC();
// Holds a Ctrl-C back (around file writes): it is recorded, not acted on, until
// RearmCtrlC or the end of a SigintGuard passes it on.
void IgnoreCtrlC();
// A program started with SIGINT ignored (a background job of a script) keeps it ignored:
// from this call on none of the operations above binds SIGINT.
void KeepCtrlCIgnored();
bool CtrlCKeptIgnored();

// Holds a Ctrl-C back for its lifetime, so that no read or write is cut short. Writers
// then bind the Ctrl-C handler again (Rearm); readers restore the disposition they
// found (Reset), so a Ctrl-C that arrives after a read never kills a run unsaved.
// Either way a Ctrl-C that came during the guard is then raised again, so it reaches
// the handler (or the disposition) in place at the end: it is kept, never lost.
class SigintGuard {
public:
    enum Exit { Rearm, Reset };
    explicit SigintGuard(Exit exit);
    ~SigintGuard();
    SigintGuard(const SigintGuard&) = delete;
    SigintGuard& operator=(const SigintGuard&) = delete;

private:
    Exit exit_;
    bool active_ = false;
    struct sigaction previous_ {};
};
