// Settings of the run time libraries that the program chooses before it runs: how its
// OpenMP threads wait between parallel loops, and the memory pages of its heap.
//
// A time step runs many short parallel loops. Threads that spin at the end of each loop
// take the cores that the threads they wait for, and other programs, need: on a busy
// machine a run at eight threads became many times slower than at one. So the program
// asks for sleeping (passive) waiting after a short spin of about a tenth of a
// millisecond, unless the user chose how threads wait. (The spin catches the next loop
// of a step; on a virtual machine waking eight sleeping threads took 0.15-0.25 ms.)
//
// A run's grids are some hundred megabytes touched in every step. In pages of 4 KiB the
// set-up spent much of its time in page faults (50,000 for 85,000 cells), and more when
// threads fault side by side; the GNU C library's allocator asked for huge pages cut
// them to a sixth and the whole run at eight threads by a tenth. Results do not depend
// on it.
//
// The OpenMP run time and the C library read these settings from the environment once,
// when the program is loaded, before main; a change of the environment afterwards has
// no effect. So the program sets the variables and starts itself again (same process,
// arguments and files).
#pragma once

// True when the user chose how waiting threads behave: a non-empty OMP_WAIT_POLICY
// (standard) or GOMP_SPINCOUNT (the GNU run time's spin count). Either is left alone.
bool UserChoseThreadWaiting(const char* waitPolicy, const char* spinCount);

// True when the user set the C library's tunables (a non-empty GLIBC_TUNABLES): left alone.
bool UserChoseLibraryTunables(const char* tunables);

// Spins of a waiting thread before it sleeps (GOMP_SPINCOUNT of the GNU run time).
inline constexpr const char* kWaitingSpins = "2500";

// GLIBC_TUNABLES of a run: the allocator's heap in transparent huge pages (where the
// system gives them on request; other C libraries ignore the variable).
inline constexpr const char* kLibraryTunables = "glibc.malloc.hugetlb=1";

// Sets what the user did not choose: OMP_WAIT_POLICY=PASSIVE with
// GOMP_SPINCOUNT=kWaitingSpins, and GLIBC_TUNABLES=kLibraryTunables; then replaces the
// process by a new start of the program with argv. Returns when there was nothing to
// set, or when the program cannot be started again (it then runs on with the run
// times' defaults and the variables as they were).
void ChooseRunTimeSettings(char** argv);
