#include "app/console_interrupt.h"

#include <unistd.h>

#include "app/modellapplication.h"

std::atomic<ModellApplication*> CurrentApplication{nullptr};
std::atomic<int> CtrlCBeforeRun{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<ModellApplication*>::is_always_lock_free);

namespace {
// Whether standard input was a terminal when the program started.
bool stdinTerminal = false;

void writeRaw(const char* text, size_t n) {
    ssize_t r = ::write(STDOUT_FILENO, text, n);
    (void)r;
}
}  // namespace

void OnCtrlC(int) {
    std::signal(SIGINT, SIG_IGN);
    static const char notice[] = "\nCntr-C pressed! please wait...\n\n";
    ModellApplication* app = CurrentApplication.load();
    if (!app) {
        // No run in progress (a run is being set up, or between two runs): at a terminal
        // the Ctrl-C ends the program; without one it is kept for the next run, which
        // answers it at its first step.
        if (stdinTerminal) {
            std::signal(SIGINT, SIG_DFL);
            std::raise(SIGINT);
            return;
        }
        int none = 0;
        if (CtrlCBeforeRun.compare_exchange_strong(none, 1)) writeRaw(notice, sizeof notice - 1);
        return;
    }
    if (app->CtrlCPending != 0) return;
    app->CtrlCPending = 1;
    writeRaw(notice, sizeof notice - 1);
}

void OnTerminate(int signalNumber) {
    int none = 0;
    if (!PendingTerminateSignal.compare_exchange_strong(none, signalNumber)) return;
    static const char notice[] = "\nsignal received: the run ends after this step, writing all buffers...\n\n";
    writeRaw(notice, sizeof notice - 1);
}

namespace {
// Whether the program was started with signalNumber ignored.
bool inheritedIgnored(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}
}  // namespace

void InstallSignalHandlers() {
    stdinTerminal = isatty(STDIN_FILENO) != 0;
    if (inheritedIgnored(SIGINT)) {
        KeepCtrlCIgnored();
    } else {
        SetCtrlCHandler(OnCtrlC);
        std::signal(SIGINT, OnCtrlC);
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int signalNumber : {SIGTERM, SIGHUP})
        if (!inheritedIgnored(signalNumber)) sigaction(signalNumber, &sa, nullptr);
}

bool StdinIsTerminal() { return stdinTerminal; }

void OnFloatingPointError(int, siginfo_t* info, void*) {
    static const char notice[] = "floating point error\n";
    // A trap raised by an instruction cannot be resumed (it would trap again at
    // once); report it and end the process instead of looping forever.
    if (info && info->si_code > 0) {
        writeRaw(notice, sizeof notice - 1);
        _exit(103);
    }
    ModellApplication* app = CurrentApplication.load();
    if (!app) return;
    app->RaiseFloatingPointFlags(notice, sizeof notice - 1);
}

void InstallRunHandlers() {
    if (!CtrlCKeptIgnored()) {
        SetCtrlCHandler(OnCtrlC);
        std::signal(SIGINT, OnCtrlC);
    }
    // A Ctrl-C that came while the run was set up is the run's request now.
    if (ModellApplication* app = CurrentApplication.load(); app && CtrlCBeforeRun.exchange(0) != 0)
        app->CtrlCPending = 1;
    struct sigaction sa {};
    sa.sa_sigaction = OnFloatingPointError;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGFPE, &sa, nullptr);
}
