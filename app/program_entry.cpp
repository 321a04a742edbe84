#include "app/program_entry.h"

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "app/console_interrupt.h"
#include "app/modellapplication.h"
#include "framework/messagestream.h"
#include "framework/output_files.h"

#ifndef PLUVO_VERSION
#define PLUVO_VERSION "0.1.0"
#endif

namespace {

// Exit code of a refused diagnostics file name.
constexpr int kDiagnosticsFileRefused = 2;

const char* const kUsageOptions =
    " <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] [-diagfile:<diagnostics_file> "
    "[-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] [-dumpmode [-closeAfterDump|-repairAfterDump]]\n";

int levelFromName(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "FATAL") return 0;
    if (name == "ERROR") return 1;
    if (name == "WARNING") return 2;
    if (name == "INFO") return 3;
    return 4;
}

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Options that the run set-up reads; the entry only skips them.
bool isDumpOption(const char* arg) {
    return startsWith(arg, "-dumpmode") || startsWith(arg, "-closeAfterDump") ||
           startsWith(arg, "-repairAfterDump");
}

std::string versionText() {
    std::string v = std::string("Richards ") + PLUVO_VERSION + " $Date: 2026-12-14 12:00$ built " + __DATE__ +
                    " " + __TIME__;
    size_t p;
    while ((p = v.find('$')) != std::string::npos) v = v.substr(0, p) + v.substr(p + 1);
    return v;
}

void writeBanner(messagestream& ms) {
    ms << std::string(76, '-') << "[end-entry]";
    ms << "Pluvo-Vyl (OpenMP) " << "[end-entry]";
    ms << "64-bit Version on Linux " << "[end-entry]";
    ms << "Version: " << versionText() << "[end-entry]";
    ms << "Pluvo - a gridded, physically based hydrological model of river basins\n"
          "This program is distributed in the hope that it will be useful,\n"
          "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
          "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n"
          "Good luck with your simulations!\n"
          "\n"
          "Contact: the Pluvo developers\n"
       << std::string(75, '-') << "[end-entry]";
}

void writeUsage(messagestream& ms, const char* program) {
    ms << "FATAL: \nusage: " << program << kUsageOptions << "[end-entry]";
    ms << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards approach "
          "only) leave the expected range, a dumpfile is written containing the actual internal registers (can "
          "be used for debugging) "
       << "\n-closeAfterDump: Pluvo stops the program execution immediately (usefull to prevent the hard disk "
          "from being filled up with dumpfiles)"
       << "\n-repairAfterDump: let Pluvo try to repair the unexpected results, e.g. a soil temperature that is "
          "higher or lower than that of both neighboring soil layers will be set to the maxumum/minimum of the "
          "neighboring layers etc. Although the error is repaired it may well happen that the hard disk is "
          "flooded with other dump files."
       << "[end-entry]";
}

// Whether path names an existing file that begins otherwise than a diagnostics file.
bool isOtherFile(const std::string& path) {
    std::error_code ec;
    // Only a file holds a beginning to look at (reading a pipe would wait for a writer).
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    char head[64] = {};
    in.read(head, sizeof head);
    const std::string start(head, static_cast<size_t>(in.gcount()));
    const std::string expected = messagestream::FileStart();
    if (start.empty()) return false;  // an empty file holds nothing to lose
    return start.compare(0, std::min(start.size(), expected.size()), expected, 0,
                         std::min(start.size(), expected.size())) != 0;
}

bool isPipe(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

int topLevelFailure(messagestream& ms, int code) {
    ms << "FATAL: Exception " << code << " caught at top level!" << "[end-entry]";
    ms << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    return code;
}

// The program's message stream, closed by TerminateProgram.
std::unique_ptr<messagestream>* g_messageStream = nullptr;

}  // namespace

void TerminateProgram(int code) {
    if (g_messageStream) g_messageStream->reset();
    std::exit(code);
}

int PluvoMain(int argc, char** argv, std::ostream* console) {
    // Before anything else: a signal in the first moments of the program (or of a run's
    // set-up) is recorded, not left to its default action or lost.
    InstallSignalHandlers();
    // A pipe whose reader has gone away fails the write (EPIPE) instead of ending the
    // process without a word: the writer reports it as any failed write, and the run
    // ends as it does on write errors, its state and other outputs written.
    std::signal(SIGPIPE, SIG_IGN);
    std::string diagFile;
    int diagLevel = 4;
    int diagFilePos = 0, diagLevelPos = 0;
    for (int i = 1; i < argc; ++i) {
        if (startsWith(argv[i], "-diaglevel:")) {
            diagLevel = levelFromName(argv[i] + 11);
            diagLevelPos = i;
        } else if (startsWith(argv[i], "-diagfile:")) {
            diagFile = argv[i] + 10;
            diagFilePos = i;
        }
    }

    // The diagnostics file is never one of the run's inputs: a control file named on
    // the command line, or an existing file that is no diagnostics file, is refused
    // before anything is written to it, and so is a socket or block device. A pipe is
    // written when a program reads it ("-diagfile:/dev/stdout | ..."); one that no
    // program reads is refused (its opening would hold the program until one comes).
    if (!diagFile.empty()) {
        std::ostream& out = console ? *console : std::cout;
        std::string reason;
        for (int i = 1; i < argc && reason.empty(); ++i) {
            if (i == diagFilePos || i == diagLevelPos || isDumpOption(argv[i])) continue;
            if (sameFile(diagFile, argv[i])) reason = "is one of the control files of the run";
        }
        if (reason.empty())
            if (const std::string kind = UnwritableOutputKind(diagFile); !kind.empty() && !isPipe(diagFile))
                reason = "is " + kind + ", not a file";
        if (reason.empty() && isOtherFile(diagFile)) reason = "exists and is no diagnostics file";
        if (!reason.empty()) {
            out << "ERROR: the diagnostics file " << diagFile << " given with -diagfile: " << reason
                << "; nothing is written to it. Name a new file or a diagnostics file of an earlier run." << std::endl;
            return kDiagnosticsFileRefused;
        }
    }

    // One diagnostics file, one program at a time: a second program would truncate
    // the first one's file and interleave its entries.
    filehold diagHold, fallbackHold;
    const std::string defaultName = "Pluvo_Diag.xml";  // the stream's default
    const std::string diagName = diagFile.empty() ? defaultName : diagFile;
    auto refuseHeld = [&](const std::string& name, const std::string& why) {
        (console ? *console : std::cout)
            << "ERROR: the diagnostics file " << name << why
            << " is in use by another run of the program; nothing is written to it. Name another one with "
               "-diagfile: or wait until that run has ended."
            << std::endl;
        return kDiagnosticsFileRefused;
    };
    auto unwritable = [&](const std::string& name) {
        const std::string kind = isPipe(name) ? std::string() : UnwritableOutputKind(name);
        if (!kind.empty())
            (console ? *console : std::cout)
                << "ERROR: the diagnostics file " << name << " is " << kind
                << ", not a file; nothing is written to it. Name a new file with -diagfile:." << std::endl;
        return !kind.empty();
    };
    if (diagFile.empty() && unwritable(defaultName)) return kDiagnosticsFileRefused;
    auto noReader = [&](const std::string& name) {
        (console ? *console : std::cout)
            << "ERROR: the diagnostics file " << name
            << " is a named pipe (FIFO) that no program reads; nothing is written to it. Start the program that "
               "reads it first, or name a file with -diagfile:."
            << std::endl;
        return kDiagnosticsFileRefused;
    };
    if (!diagHold.Take(diagName)) return refuseHeld(diagName, "");
    if (diagHold.NoReader()) return noReader(diagName);
    // A -diagfile: file that cannot be created makes the stream fall back to the default
    // name: that file is held as well before the stream opens (and truncates) it.
    if (!diagFile.empty() && !diagHold.Held() && unwritable(defaultName)) return kDiagnosticsFileRefused;
    if (!diagFile.empty() && !diagHold.Held() && !fallbackHold.Take(defaultName))
        return refuseHeld(defaultName, " (the default name, taken because " + diagFile + " cannot be created)");
    if (fallbackHold.NoReader()) return noReader(defaultName);

    std::unique_ptr<messagestream> ms;
    try {
        ms = std::make_unique<messagestream>(diagFile, diagLevel, console);
    } catch (int code) {
        return code;
    }
    // A file that cannot take even its head (a full disk, /dev/full) would leave the run
    // without any record of its messages: refused as the other unusable names are.
    if (ms->FileFailed()) {
        (console ? *console : std::cout)
            << "ERROR: the diagnostics file " << ms->FileName() << " cannot be written"
            << (ms->FileErrno() != 0 ? std::string(" (") + std::strerror(ms->FileErrno()) + ")" : std::string())
            << "; nothing is run. Name a file on a disk with room with -diagfile:." << std::endl;
        return kDiagnosticsFileRefused;
    }

    g_messageStream = &ms;
    struct Forget {
        ~Forget() { g_messageStream = nullptr; }
    } forget;
    int exitCode = 0;
    ModellApplication* app = nullptr;
    std::string controlFile;  // of the run in progress
    try {
        writeBanner(*ms);
        if (argc < 2) {
            writeUsage(*ms, argc > 0 ? argv[0] : "pluvo");
            throw 2;
        }
        // A termination signal, or a Ctrl-C that no one at a terminal can answer, ends the
        // call: the run in progress finishes (or ends before its first step) and later
        // control files are not run. said: "after <control file>" or "from <control file> on".
        auto endedBySignal = [&](bool ctrlC, const std::string& said) {
            if (const int sig = PendingTerminateSignal.load()) {
                exitCode = 128 + sig;
                *ms << "WARNING: program ended by signal " << (sig == SIGHUP ? "SIGHUP" : "SIGTERM")
                    << "; control files " << said << " are not run" << "[end-entry]";
                return true;
            }
            if (ctrlC || CtrlCBeforeRun.exchange(0) != 0) {
                exitCode = 99;
                *ms << "WARNING: program ended by Ctrl-C with standard input not a terminal; control files " << said
                    << " are not run" << "[end-entry]";
                return true;
            }
            return false;
        };
        for (int i = 1; i < argc; ++i) {
            if (i == diagFilePos || i == diagLevelPos || isDumpOption(argv[i])) continue;
            // A signal since the last run (or the program's start) stops before this one.
            if (endedBySignal(false, std::string("from ") + argv[i] + " on")) break;
            controlFile = argv[i];
            app = new ModellApplication(ms.get(), argc, argv, i);
            CurrentApplication.store(app);
            exitCode = 0;
            InstallRunHandlers();
            // A signal during the set-up ends the run before its first step.
            exitCode = app->run();
            app->ClearMemory();
            CurrentApplication.store(nullptr);
            // (read after the run is no longer current: a later Ctrl-C is CtrlCBeforeRun)
            const bool ctrlC = app->EndedByUnansweredCtrlC();
            delete app;
            app = nullptr;
            if (endedBySignal(ctrlC, std::string("after ") + argv[i])) break;
        }
        *ms << "exitcode " << exitCode << "[end-entry]";
        *ms << "o.k.\n\nthe end." << "[end-entry]";
        return exitCode;
    } catch (int code) {
        exitCode = code;
        if (app) app->SaveAfterFailure();
        // A signal that cut short the opening of a file (a named pipe) ends the call as
        // the signal does at any other moment: no failure, later control files not run.
        if (const int sig = PendingTerminateSignal.load(); code == kOpenCutBySignal && sig != 0) {
            CurrentApplication.store(nullptr);
            delete app;
            exitCode = 128 + sig;
            *ms << "WARNING: program ended by signal " << (sig == SIGHUP ? "SIGHUP" : "SIGTERM") << "; control files "
                << "after " << controlFile << " are not run" << "[end-entry]";
            *ms << "exitcode " << exitCode << "[end-entry]";
            *ms << "o.k.\n\nthe end." << "[end-entry]";
            return exitCode;
        }
    } catch (const std::bad_alloc&) {
        *ms << "FATAL: out of memory" << "[end-entry]";
        exitCode = 103;
        if (app) app->SaveAfterFailure();
    } catch (const std::exception& e) {
        *ms << "FATAL: unexpected exception: " << e.what() << "[end-entry]";
        exitCode = 103;
        if (app) app->SaveAfterFailure();
    } catch (...) {
        *ms << "FATAL: unexpected exception of unknown type" << "[end-entry]";
        exitCode = 103;
    }
    CurrentApplication.store(nullptr);
    delete app;  // a half-built or failed run is released without ClearMemory
    return topLevelFailure(*ms, exitCode);
}
