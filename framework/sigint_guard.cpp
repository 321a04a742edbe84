#include "framework/sigint_guard.h"

#include <atomic>

namespace {
std::atomic<ctrlchandler> registered{nullptr};
}

void SetCtrlCHandler(ctrlchandler handler) { registered.store(handler); }
ctrlchandler GetCtrlCHandler() { return registered.load(); }

void RearmCtrlC() {
    ctrlchandler h = registered.load();
    std::signal(SIGINT, h ? h : SIG_DFL);
}
void ResetCtrlC() { std::signal(SIGINT, SIG_DFL); }
void IgnoreCtrlC() { std::signal(SIGINT, SIG_IGN); }

SigintGuard::SigintGuard(Exit exit) : exit_(exit) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previous_);
}

SigintGuard::~SigintGuard() {
    if (exit_ == Rearm) RearmCtrlC();
    else sigaction(SIGINT, &previous_, nullptr);
}
