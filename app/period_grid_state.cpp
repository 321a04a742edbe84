// The periodic grids' sums and the statistics' lines begun, across a restart: taken at
// the end of a run before the modules release their grids and statistics, appended to
// the storage content file after the vegetation grids' state, and read back by a run
// that continues from that state.
#include "app/modellapplication.h"
#include "framework/output_files.h"
#include "framework/period_grid_state.h"
#include "unsatzone/unsatzone_module.h"

namespace {

// The storage content file's name, when the soil, which owns it, is on.
const char* StorageFileName(unsatzonmodellklasse* unsatzone) {
    if (!unsatzone || unsatzone->GetFlowControlParameter() == 0) return nullptr;
    const char* name = unsatzone->GetStorageFileName();
    return name && *name ? name : nullptr;
}

}  // namespace

void ModellApplication::TakePeriodGridState() {
    periodGridBlock.clear();
    const long* const date = StateDate();
    if (!gridTable || !StorageFileName(unsatzone) || date[3] == -9999) return;
    periodGridBlock = periodgrids::StateBlock(*gridTable, date, unsatzone->GetTimeInterval(), settings.nodata);
    statisticLineBlock = periodgrids::LineBlock(date, unsatzone->GetTimeInterval());
}

void ModellApplication::WritePeriodGridState() {
    const char* name = StorageFileName(unsatzone);
    if (!name || periodGridBlock.empty()) return;
    const std::string path = unsatzone->OutputPath(name);
    if (std::FILE* f = OpenStateBlock(path, true, periodgrids::kBlock, msg))
        WriteStateBlock(f, path, periodgrids::kBlock, periodGridBlock, msg);
    std::string().swap(periodGridBlock);
    // The statistics' lines begun, beside the grids' sums.
    if (!statisticLineBlock.empty())
        if (std::FILE* f = OpenStateBlock(path, true, periodgrids::kLineBlock, msg))
            WriteStateBlock(f, path, periodgrids::kLineBlock, statisticLineBlock, msg);
    std::string().swap(statisticLineBlock);
}

void ModellApplication::ReadPeriodGridState() {
    const char* name = StorageFileName(unsatzone);
    if (!gridTable || !name) return;
    // Modes 1 and 3 continue the state; mode 2, which reads part of it, continues these
    // blocks when they fit the run's start; a run that reads no state says what a state
    // that fits would have continued.
    const int mode = unsatzone->GetStartStateMode();
    const long start[4] = {settings.startHour, settings.startDay, settings.startMonth, settings.startYear};
    periodgrids::ReadStateBlock(unsatzone->InputPath(name), *gridTable, start, unsatzone->GetTimeInterval(),
                                settings.min_to_int_end / 60.0, mode, msg);
    periodgrids::ReadLineBlock(unsatzone->InputPath(name), start, unsatzone->GetTimeInterval(), mode, msg);
}
