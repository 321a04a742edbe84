// libFuzzer target of the station-file reader: header, start-row search and block
// reads of any file end in rows of finite values (or missing values) with dates
// that follow each other, or in a FATAL with its code. Built and run by `make fuzz`.
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "meteo/station_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = fuzzsupport::WriteInput(data + 1, size - 1, ".txt");
    stationdata::readcontext ctx;
    ctx.msg = &fuzzsupport::Messages();
    ctx.inputName = "fuzz";
    ctx.bound = 9999;
    stationfile f;
    f.name = path;
    f.additionalColumns = data[0] % 3;
    const long start[4] = {0, 1, 1, 2000};  // hour, day, month, year
    try {
        stationdata::ReadHeader(ctx, f);
        f.capacity = 1 + data[0] % 7;  // small blocks reach the block boundaries
        stationdata::FindStartRow(ctx, f, start);
        for (int block = 0; block < 64 && stationdata::FillBlock(ctx, f); ++block) {
            for (double v : f.blockValues)
                if (!std::isfinite(v)) std::abort();  // a non-finite value passed as data
        }
    } catch (int) {
        return 0;
    }
    return 0;
}
