// Entry of every test program. Tests call the models in-process and run on two threads
// unless OMP_NUM_THREADS says otherwise: enough to take the parallel paths, few enough
// that ctest's parallel jobs do not crowd the machine.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const char* threads = std::getenv("OMP_NUM_THREADS");
    if (threads == nullptr || *threads == '\0') omp_set_num_threads(2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
