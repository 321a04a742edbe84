// The program entry: one model run per control file on the command line.
#pragma once

#include <iosfwd>

// Runs the program; returns the process exit code. console defaults to std::cout.
int PluvoMain(int argc, char** argv, std::ostream* console = nullptr);
