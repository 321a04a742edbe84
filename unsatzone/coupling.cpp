// Operations the driver and the other modules call to couple with the unsaturated
// zone: the runoff arrays, the soil water input grid and the dump options.
#include "unsatzone/unsatzone_module.h"

namespace {
// The array of per-tracer arrays, or error 57 naming it when it is missing.
double** RunoffArrays(pertracerarray& a, const char* name, messagestream* msg) {
    if (a.empty()) {
        *msg << "FATAL: " << name << " not initialized (may be, tracer module not linked? -> programmers error!)"
             << "[end-entry]";
        throw 57;
    }
    if (a.rows()[0] == nullptr) {
        *msg << "FATAL: " << name << "[0] not initialized (may be, tracer module not linked? -> programmers error!)"
             << "[end-entry]";
        throw 57;
    }
    return a.rows();
}
}  // namespace

double** unsatzonmodellklasse::GetQg() { return flowControl ? RunoffArrays(exchange.Qg, "Qg", msg) : nullptr; }
double** unsatzonmodellklasse::GetQD() { return flowControl ? RunoffArrays(exchange.QD, "QD", msg) : nullptr; }
double** unsatzonmodellklasse::GetQI() { return flowControl ? RunoffArrays(exchange.QI, "QI", msg) : nullptr; }
double** unsatzonmodellklasse::GetQBb() { return flowControl ? RunoffArrays(exchange.QBb, "QBb", msg) : nullptr; }

const double* unsatzonmodellklasse::GetGlacierRunoff() const {
    return flowControl && !glacierRunoff.empty() ? glacierRunoff.data() : nullptr;
}

void unsatzonmodellklasse::SetDumpOptions(int mode, int closeAfter, int repairAfter, long long maxFiles) {
    dumpMode = mode;
    closeAfterDump = closeAfter;
    repairAfterDump = repairAfter;
    maxDumpFiles = maxFiles;
}

void unsatzonmodellklasse::SetWaterInputGrid(bool first) {
    if (!flowControl) return;
    interceptionFirst = first;
    if (waterInput) return;
    const int i = first ? GetGridIndexOneOf3("snowcover_outflow", "throughfall0", "precipitation")
                        : GetGridIndexOneOf3("throughfall0", "snowcover_outflow", "precipitation");
    waterInput = Entry(i).grid;
}
