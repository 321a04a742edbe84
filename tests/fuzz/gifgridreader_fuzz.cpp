// libFuzzer target for the GIF raster decoder; not part of the regular build (`make fuzz`
// builds and runs it with the other targets of this folder).
// Build and run, for example:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/gifgridreader_fuzz.cpp \
//       framework/gifgridreader.cpp framework/memory_handling.cpp framework/messagestream.cpp -o gif_fuzz
//   ./gif_fuzz -max_total_time=60 corpus_dir
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "framework/gifgridreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/gifgridreader_fuzz_" + std::to_string(getpid()) + ".gif";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    gifgridreader reader(path);
    int width = 0, height = 0;
    try {
        reader.ReadGifHeader(width, height);
    } catch (int) {
        return 0;
    }
    // The decoder accepts screens far larger than a fuzzing run should allocate.
    if (static_cast<long>(width) * height > (1L << 20)) return 0;
    memory_handling mem;
    gridmatrix raster = mem.matrix(1, height, 1, width, height);
    try {
        reader.ReadGifData(raster);
    } catch (int) {
    }
    mem.free_matrix(raster, 1, height, 1, width);
    return 0;
}
