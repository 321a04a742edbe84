// The program entry: one model run per control file on the command line.
#pragma once

#include <iosfwd>

// Runs the program; returns the process exit code. console defaults to std::cout.
int PluvoMain(int argc, char** argv, std::ostream* console = nullptr);

// Ends the process at once with code after closing the diagnostics file (menu
// answer 2: nothing else is flushed).
[[noreturn]] void TerminateProgram(int code);
