// The object of one model run: builds the settings object and every module,
// drives the time loop and releases everything at the end.
#pragma once

#include <array>
#include <csignal>
#include <memory>
#include <string>

#include "framework/gridtable.h"
#include "framework/memory_handling.h"
#include "framework/messagestream.h"

class ModellApplication : public memory_handling {
public:
    // Performs init for the control file at argv[argIndex]; throws an int error code.
    ModellApplication(messagestream* msg, int argc, char** argv, int argIndex);
    ~ModellApplication() override;

    virtual void init(int argc, char** argv, int argIndex);
    // Time loop; returns 0, or 99 after a finish request.
    virtual int run();
    virtual void ClearMemory();

    // Raises the floating-point-error flags of the sub-models (SIGFPE handler);
    // async-signal-safe.
    void RaiseFloatingPointFlags(const char* notice, size_t len);

    // 0 continue, 1 Ctrl-C pending / finish, 2 stop, 3 flush, 99 finished on request.
    volatile std::sig_atomic_t RunCommand = 0;
    short endFlag = 0;
    long ModelTime[4] = {-9999, -9999, -9999, -9999};  // hour, day, month, year

    std::string controlFileName;
    std::string compiledControlFileName;
    std::unique_ptr<gridtable> gridTable;

    // Floating-point-error flags of the sub-models that the SIGFPE handler raises;
    // slot 0 is the unsaturated zone's.
    std::array<volatile std::sig_atomic_t*, 8> fpeFlags{};

private:
    void FreeGridTable();
};
