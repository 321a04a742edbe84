#include "app/program_entry.h"
#include "app/run_time_settings.h"

int main(int argc, char** argv) {
    ChooseRunTimeSettings(argv);
    return PluvoMain(argc, argv);
}
