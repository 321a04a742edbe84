/*
 * Hands the command line to PluvoMain and returns its exit code.
 */
#include "app/program_entry.h"

int main(int argc, char** argv) { return PluvoMain(argc, argv); }
