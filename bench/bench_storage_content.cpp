// Speed of the soil model's block of the storage content file: the text of a block for
// Z sub-basins with M travel-time zones each and T tracers is formed and read back, in
// MB/s of block text (aim: 50 MB/s or more each way).
//
//   bench_storage_content [sub-basins (500)] [zones (200)] [tracers (2)] [repeats (5)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "unsatzone/storage_content.h"

int main(int argc, char** argv) {
    const int Z = argc > 1 ? std::atoi(argv[1]) : 500;
    const int M = argc > 2 ? std::atoi(argv[2]) : 200;
    const int T = argc > 3 ? std::atoi(argv[3]) : 2;
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 5;

    // Sub-basins and zones count from 1, so the arrays have one extra element and index 0 is not
    // part of the block.
    std::vector<int> codes(Z + 1);
    std::vector<double> maxzeit(Z + 1, M), params(Z + 1, 0);
    // Two zone sets and two storage arrays for each t from 0 to T, at 2t and 2t + 1: T = 2 gives 6
    // of each.
    std::vector<runoffzones> zones(2 * (T + 1));
    std::vector<std::vector<double>> storages(2 * (T + 1), std::vector<double>(Z + 1));
    unsigned long seed = 1;
    // A linear congruential generator that relies on unsigned wrap-around at 64 bits. The top 53
    // bits divided by 2^53 give a value in [0, 1), the same sequence on every run.
    auto next = [&] {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int j = 1; j <= Z; ++j) {
        codes[j] = j;
        params[j] = 1440 * next();
    }
    for (auto& z : zones) {
        z.basins.resize(Z + 1);
        for (int j = 1; j <= Z; ++j) {
            z.basins[j].resize(M + 1);
            for (int k = 1; k <= M; ++k) z.basins[j][k] = {2 * next(), next() * 1e-2, double(k), next(), next() * 3};
        }
    }
    for (auto& s : storages)
        for (double& v : s) v = next();
    // The layout holds pointers into the vectors above, so these must outlive it and must not be
    // resized from here on.
    storagecontent::blocklayout b;
    b.subbasins = Z;
    b.codes = codes.data();
    for (auto& p : b.parameters) p = params.data();
    b.maxzeit = maxzeit.data();
    for (int t = 0; t <= T; ++t) b.runoff.push_back({&zones[2 * t], &zones[2 * t + 1], storages[2 * t].data(), storages[2 * t + 1].data()});

    using clock = std::chrono::steady_clock;
    double write = 1e30, read = 1e30;
    std::string text;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = clock::now();
        text = storagecontent::FormatBlock(b);
        auto t1 = clock::now();
        const storagecontent::readresult r = storagecontent::ParseBlock(text, b);
        auto t2 = clock::now();
        // A failed read ends the program, because its time would not cover the whole block.
        if (r.what != storagecontent::readresult::OK) {
            std::printf("read failed at line %ld (%s)\n", r.line, r.label.c_str());
            return 1;
        }
        // The fastest round is kept, as it is the one least disturbed by other load. The start
        // value of 1e30 lets the first round replace it.
        write = std::min(write, std::chrono::duration<double>(t1 - t0).count());
        read = std::min(read, std::chrono::duration<double>(t2 - t1).count());
    }
    const double mb = text.size() / 1e6;
    std::printf("soil storage block: %d sub-basins x %d zones, %d tracers, %.1f MB of text\n", Z, M, T, mb);
    std::printf("  write %8.1f MB/s\n  read  %8.1f MB/s\n", mb / write, mb / read);
    return 0;
}
