// Semaphore-file protocol with the coupling partner: waiting for the partner's file
// (with the Ctrl-C menu of the wait), its command, and the model's own semaphore files.
#include "app/coupling.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "app/console_interrupt.h"
#include "app/modellapplication.h"
#include "framework/messagestream.h"
#include "settings/coupling_settings.h"

namespace {

// Fixed start of the name of the model's temporary semaphore files.
const char* const kTemporaryName = "Pluvo_Vyl_temporary_semaphore.file";
// A waiting run reports that it still waits once per this many seconds.
constexpr int kProgressSeconds = 60;
// Longest first line of a partner's semaphore file that is read.
constexpr int kLineLimit = 1200;

// Splits the wait into seconds and a remainder below one second, as nanosleep requires: 2500 ms
// becomes 2 s and 500000000 ns.
void pause(long long ms) {
    if (ms <= 0) return;
    timespec t{};
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&t, nullptr);  // a signal ends the pause early; the loop then looks again
}

}  // namespace

// Cuts out the run of letters, digits and underscores after the first "Command=" and compares it
// whole: "Command=Finish;" gives 1, while "Command=Finished" leaves current unchanged.
int SemaphoreCommand(const std::string& line, int current) {
    const size_t at = line.find("Command=");
    if (at == std::string::npos) return current;
    size_t end = at + 8;
    while (end < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
        ++end;
    const std::string token = line.substr(at + 8, end - at - 8);
    if (token == "SaveAndContinue") return 3;
    if (token == "Continue") return 0;
    if (token == "Finish") return 1;
    if (token == "StopWithoutSaving") return 2;
    return current;
}

// Only the part named by the letter is compared: with 'D', going from hour 5 to hour 6 of one day
// is not due, whatever the hours are.
bool CouplingDateDue(char interval, const long date[4], const long last[4]) {
    switch (interval) {
    case 'I':
        return true;
    case 'H':
        return date[0] != last[0];
    case 'D':
        return date[1] != last[1];
    case 'M':
        return date[2] != last[2];
    case 'Y':
        return date[3] != last[3];
    default:
        return false;
    }
}

void WriteSemaphoreFile(messagestream* msg, const std::string& fileName, const std::string& text) {
    // The temporary file must share the target's directory, because rename cannot cross file
    // systems. "out/sem" gives "out/"; a name without a slash gives the current directory.
    const size_t slash = fileName.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    std::string temp = dir + kTemporaryName + "XXXXXX";
    auto fail = [&](const char* what, const std::string& name) {
        // Taken before any output, since writing the message can change errno.
        const int e = errno;
        *msg << "FATAL: error " << what << " " << name << " (" << std::strerror(e)
             << "); the coupling partner is not informed" << "[end-entry]";
        throw static_cast<int>(ERR_COUPLING_SEMAPHORE);
    };
    // Made exclusively: never an existing file, a planted link or another model's file.
    const int fd = mkstemp(temp.data());
    if (fd < 0) fail("creating the temporary semaphore file", temp);
    // readable by the partner as any new file would be
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so this second call puts the old one back.
    umask(mask);
    // mkstemp gives access to the owner alone; with a mask of 022 the file becomes 0644.
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal arrived before any byte was written, so the same part is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Closing and unlinking can overwrite errno, so the cause is kept for the message in
            // fail.
            const int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = e;
            fail("writing the temporary semaphore file", temp);
        }
        // write may take fewer bytes than offered; the next round goes on behind them.
        done += static_cast<size_t>(n);
    }
    // Some write errors show up only at close, so it is checked before the rename makes the file
    // visible to the partner.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        errno = e;
        fail("writing the temporary semaphore file", temp);
    }
    if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        errno = e;
        fail("renaming the temporary semaphore file to", fileName);
    }
}

void ModellApplication::WriteCommandFile(const std::string& fileName, const std::string& text) {
    WriteSemaphoreFile(msg, fileName, text);
}

// The text is one that SemaphoreCommand reads as 1.
void ModellApplication::WriteFinishCommand(const std::string& fileName) {
    WriteSemaphoreFile(msg, fileName, "Command=Finish;");
}

// Polls by trying to open the file. Returns 1 once it was opened and its first line evaluated, and
// 0 when a signal ends the wait, which CouplingStartOfStep passes on as false. Cancelling at the
// menu throws 98.
int ModellApplication::WaitForFile(const std::string& fileName, long long intervalMs) {
    try {
        *msg << "waiting for external synchronisation file " << fileName << "..." << "[end-entry]";
        // A steady clock keeps the reported waiting time right when the system time is changed.
        const auto started = std::chrono::steady_clock::now();
        long long reported = 0;
        FILE* f = nullptr;
        while ((f = std::fopen(fileName.c_str(), "r")) == nullptr) {
            // A termination signal, or a Ctrl-C that no one at a terminal can answer, ends
            // the wait: the run ends after the step it computed last, writing its state.
            const int sig = PendingTerminateSignal.load();
            const bool unanswerable = (CtrlCPending || unattendedFinish) && !isatty(STDIN_FILENO);
            if (sig || unanswerable) {
                *msg << "WARNING: "
                     << (sig == SIGHUP    ? "signal SIGHUP received"
                         : sig != 0       ? "signal SIGTERM received"
                                          : "Ctrl-C with standard input not a terminal")
                     << " while waiting for " << fileName
                     << ": the run ends after the step it computed last (writing all grids, buffers and its state)"
                     << "[end-entry]";
                // CtrlCPending is cleared next, so this flag carries the request on and ends a
                // later wait as well.
                if (sig == 0) unattendedFinish = true;
                CtrlCPending = 0;
                return 0;
            }
            if (CtrlCPending) {
                CtrlCPending = 0;
                RunCommand = 0;
                *msg << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
                     << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose "
                        "one of the above options: "
                     << "[end-entry]";
                int c;
                // Skips blanks and line ends, such as the newline left behind by an earlier
                // answer.
                do {
                    c = std::fgetc(stdin);
                } while (c != EOF && std::isspace(c));
                // One digit counts as the answer; a letter or the end of input means 0, continue.
                RunCommand = (c != EOF && std::isdigit(c)) ? c - '0' : 0;
                if (RunCommand == 2) throw 98;
                if (RunCommand > 3) RunCommand = 0;
                // OnCtrlC sets SIGINT to ignored when it runs, so without binding it again a
                // further Ctrl-C would be lost.
                RearmCtrlC();
            }
            pause(intervalMs);
            RearmCtrlC();
            const long long waited =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
            // Integer division counts full minutes: at 125 s it gives 2, which is reported once if
            // 1 was the last, and not again before 180 s.
            if (waited / kProgressSeconds > reported) {
                reported = waited / kProgressSeconds;
                *msg << "INFO: still waiting for external synchronisation file " << fileName << " (" << waited
                     << " s)" << "[end-entry]";
            }
        }
        *msg << "found it! " << "[end-entry]";
        char line[kLineLimit + 1] = {};
        // An empty file or a line without a known command keeps RunCommand, including an answer
        // just given at the menu.
        if (std::fgets(line, sizeof line, f)) RunCommand = SemaphoreCommand(line, RunCommand);
        std::fclose(f);
        return 1;
    } catch (int code) {
        *msg << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
        throw;
    }
}
