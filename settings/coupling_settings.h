// Settings and state of the external coupling: the partner's grids the model reads,
// the grids and zone statistics it writes for the partner, and the semaphore files.
#pragma once

#include <string>
#include <vector>

#include "framework/memory_handling.h"

struct statisticdescriptor;

// How a written grid or statistic is formed from the steps since the last exchange.
enum class couplingwritemode { Current, Sum, Mean, SumTotal };

struct couplingwritecode {
    couplingwritemode mode = couplingwritemode::Current;
    // Totals also written at the end of a day, month or year ("SumTotal_D", "_M", "_Y", "_DM", ...).
    bool dayFiles = false, monthFiles = false, yearFiles = false;

    bool Accumulates() const { return mode != couplingwritemode::Current; }
};

// "Sum", "Mean", codes beginning with "SumTotal" (with their period suffix), anything
// else the current values.
couplingwritecode ClassifyCouplingWriteCode(const std::string& code);

// A grid the partner writes and the model reads into one of its registered grids.
struct couplingreadentry {
    std::string fileName;
    std::string internalName;
    int fillCode = 0;    // 0 none, 1 nearest valid cells, 2 the value 0
    int renameCode = 0;  // 0 delete, 1 archive under a dated name, other: keep
    int gridIndex = 0;   // registry entry bound at the end of the run set-up
};

// A registered grid the model writes for the partner.
struct couplingwriteentry {
    std::string fileName;
    std::string internalName;
    std::string writeCode;
    couplingwritecode code;
    int gridIndex = 0;
    gridmatrix accumulation = nullptr;  // rows 1..nrows, for the accumulating codes
};

// A zone statistic the model writes for the partner, one file per exchange.
struct couplingstatentry {
    std::string fileName;
    std::string statisticName;
    std::string writeCode;
    couplingwritecode code;
    statisticdescriptor* descriptor = nullptr;
};

struct couplingsettings {
    int mode = 0;  // 1 active; 0 or another value inactive
    std::string semaphoreFile;
    long long waitInterval = 100;  // ms
    char interval = 'I';
    int externalTimeStep = 0;  // minutes
    std::vector<couplingreadentry> reads;
    std::vector<couplingwriteentry> writes;
    std::vector<couplingstatentry> stats;
    std::string informSemaphoreFile;
    std::string informSemaphoreContent;
    int stepCounter = 0;  // steps accumulated since the last due exchange
};

// Error codes of the exchange.
enum couplingerror {
    ERR_COUPLING_SECTION = 10,
    ERR_COUPLING_OPEN = 14,
    ERR_COUPLING_READ = 1001,
    ERR_COUPLING_FILE = 1002,
    ERR_COUPLING_READ_NAME = 1003,
    ERR_COUPLING_WRITE_NAME = 1004,
    ERR_COUPLING_STATISTIC_NAME = 1005,
    ERR_COUPLING_SEMAPHORE = 1006,
    ERR_COUPLING_STATISTIC_FILE = 1007
};
