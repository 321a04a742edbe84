#include "framework/sigint_guard.h"

#include <atomic>
#include <cerrno>
#include <sys/stat.h>

#include "framework/messagestream.h"

namespace {
std::atomic<ctrlchandler> registered{nullptr};
// SIGINT was ignored when the program started: it stays so.
std::atomic<bool> keptIgnored{false};
// A Ctrl-C that came while one was held back (the disposition was HoldCtrlC).
volatile std::sig_atomic_t heldBack = 0;

void HoldCtrlC(int) { heldBack = 1; }

void BindHolder(struct sigaction* previous) {
    struct sigaction hold {};
    hold.sa_handler = HoldCtrlC;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;  // reads and writes go on
    sigaction(SIGINT, &hold, previous);
}

// Raises a Ctrl-C held back again, now that another disposition is in place.
void PassOnHeldBack() {
    if (heldBack == 0) return;
    heldBack = 0;
    std::raise(SIGINT);
}
}  // namespace

void SetCtrlCHandler(ctrlchandler handler) { registered.store(handler); }
ctrlchandler GetCtrlCHandler() { return registered.load(); }
void KeepCtrlCIgnored() {
    keptIgnored.store(true);
    std::signal(SIGINT, SIG_IGN);
}
bool CtrlCKeptIgnored() { return keptIgnored.load(); }

void RearmCtrlC() {
    if (keptIgnored.load()) return;
    ctrlchandler h = registered.load();
    std::signal(SIGINT, h ? h : SIG_DFL);
    PassOnHeldBack();
}
void ResetCtrlC() {
    if (!keptIgnored.load()) std::signal(SIGINT, SIG_DFL);
}
void IgnoreCtrlC() {
    if (!keptIgnored.load()) BindHolder(nullptr);
}

SigintGuard::SigintGuard(Exit exit) : exit_(exit), active_(!keptIgnored.load()) {
    if (active_) BindHolder(&previous_);
}

SigintGuard::~SigintGuard() {
    if (!active_) return;
    if (exit_ == Rearm) {
        RearmCtrlC();
        return;
    }
    sigaction(SIGINT, &previous_, nullptr);
    // (a guard inside another finds the holder in place: the outer one passes it on)
    PassOnHeldBack();
}

std::atomic<int> PendingTerminateSignal{0};

namespace {
[[noreturn]] void ThrowOpenCut(const std::string& path, messagestream* msg) {
    if (msg)
        *msg << "WARNING: " << path << " is a named pipe that no program had opened to write when the signal came; "
             << "it is not read" << "[end-entry]";
    throw kOpenCutBySignal;
}
}  // namespace

void ThrowIfOpenCutBySignal(int error, const std::string& path, messagestream* msg) {
    if (error == EINTR) ThrowOpenCut(path, msg);
}

std::FILE* OpenInputFile(const std::string& path, const char* mode, messagestream* msg) {
    struct stat st {};
    if (PendingTerminateSignal.load() != 0 && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        ThrowOpenCut(path, msg);
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) {
        const int error = errno;
        ThrowIfOpenCutBySignal(error, path, msg);
        errno = error;
    }
    return f;
}
