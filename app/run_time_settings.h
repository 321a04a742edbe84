// How the program's OpenMP threads wait between parallel loops.
//
// A time step runs many short parallel loops. Threads that spin at the end of each loop
// take the cores that the threads they wait for, and other programs, need: on a busy
// machine a run at eight threads became many times slower than at one. So the program
// asks for sleeping (passive) waiting after a short spin of about a tenth of a
// millisecond, unless the user chose how threads wait. (The spin catches the next loop
// of a step; on a virtual machine waking eight sleeping threads took 0.15-0.25 ms.)
//
// The OpenMP run time reads its settings from the environment once, when it is loaded,
// before main; a change of the environment afterwards has no effect, and the C library
// sets the environment up again after any earlier hook could change it. So the program
// sets the variables and starts itself again (same process, arguments and files).
#pragma once

// True when the user chose how waiting threads behave: a non-empty OMP_WAIT_POLICY
// (standard) or GOMP_SPINCOUNT (the GNU run time's spin count). Either is left alone.
bool UserChoseThreadWaiting(const char* waitPolicy, const char* spinCount);

// Spins of a waiting thread before it sleeps (GOMP_SPINCOUNT of the GNU run time).
inline constexpr const char* kWaitingSpins = "2500";

// Unless the user chose, sets OMP_WAIT_POLICY=PASSIVE and GOMP_SPINCOUNT=kWaitingSpins and
// replaces the process by a new start of the program with argv; returns only when the
// user chose or the program cannot be started again (it then runs on with the run
// time's default waiting).
void ChooseThreadWaiting(char** argv);
