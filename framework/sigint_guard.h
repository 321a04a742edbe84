// Ctrl-C (SIGINT) handling around file reads and writes. The driver registers the
// handler of a run (its menu); readers and writers hold a Ctrl-C back while they work
// and then bind that handler again or restore what they found, passing on a Ctrl-C
// that came meanwhile.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

class messagestream;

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

// Error code of a file opening cut short by a signal that ends the call (SIGTERM and
// SIGHUP, whose handlers let a blocked call return): opening a named pipe waits for the
// program at its other end, and such a signal is what ends that wait. The driver ends
// the run as the signal ends it, not as a failure of the file.
constexpr int kOpenCutBySignal = 1143;
// Called after an opening of path failed with error (errno): when a signal cut it short,
// says so and throws kOpenCutBySignal; otherwise returns.
void ThrowIfOpenCutBySignal(int error, const std::string& path, messagestream* msg);
// std::fopen of an input: a named pipe is not opened once SIGTERM or SIGHUP has come
// (its opening would wait for a writer that may never come), and one whose opening such
// a signal cuts short ends the same way: kOpenCutBySignal. Otherwise as std::fopen,
// errno included.
std::FILE* OpenInputFile(const std::string& path, const char* mode, messagestream* msg);

// SIGTERM and SIGHUP: the number of the first such signal received (0 none), set by the
// driver's handler; readers that could wait for ever look at it.
extern std::atomic<int> PendingTerminateSignal;
