#include "app/modellapplication.h"

#include <fstream>
#include <unistd.h>

#include "app/console_interrupt.h"

ModellApplication::ModellApplication(messagestream* m, int argc, char** argv, int argIndex) {
    msg = m;
    init(argc, argv, argIndex);
}

ModellApplication::~ModellApplication() { FreeGridTable(); }

void ModellApplication::FreeGridTable() {
    if (!gridTable) return;
    // Companion grids left in the registry belong to the registry.
    for (gridtableentry& e : gridTable->entries) {
        for (gridmatrix* g : {&e.sumGrid, &e.minGrid, &e.maxGrid, &e.vegGrid}) {
            free_matrix(*g, e.firstRow, e.lastRow, 1, e.companionCols);
            *g = nullptr;
        }
    }
    gridTable.reset();
}

void ModellApplication::init(int argc, char** argv, int argIndex) {
    initialized = 0;
    *msg << "file " << "modapuzr" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
    RunCommand = 0;
    endFlag = 0;
    controlFileName = argv[argIndex];
    gridTable = std::make_unique<gridtable>();
    std::ifstream probe(controlFileName);
    if (!probe) {
        *msg << "FATAL: error opening " << controlFileName << "[end-entry]";
        throw 28;
    }
    *msg << "end of initialization reached..." << "[end-entry]";
    initialized = 1;
}

int ModellApplication::run() {
    // With no meteorological input a run is one step dated -9999.
    if (RunCommand == 99) return 99;
    return 0;
}

void ModellApplication::ClearMemory() {
    FreeGridTable();
}

void ModellApplication::RaiseFloatingPointFlags(const char* notice, size_t len) {
    volatile std::sig_atomic_t* unsat = fpeFlags[0];
    if (unsat && *unsat != 0) return;
    for (auto* f : fpeFlags)
        if (f) *f = 1;
    ssize_t r = ::write(STDOUT_FILENO, notice, len);
    (void)r;
}
