#include "app/program_entry.h"
#include "app/thread_waiting.h"

int main(int argc, char** argv) {
    ChooseThreadWaiting(argv);
    return PluvoMain(argc, argv);
}
