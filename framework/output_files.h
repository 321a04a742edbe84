// The files of one run: what it read and what it writes. Every output file is opened
// through OpenOutputFile, which refuses a path that names one of the run's inputs
// (the same file, however it is spelt), so an output never replaces a control file,
// grid, station file or table. State files are the exception a restart chain needs:
// a file read as start state may be written again, but only whole, through a
// temporary name that is renamed into place when the run has written all of it.
// The run also holds its output folder against a second run (a kernel lock on a
// lock file, released when the run ends or its process dies). Two outputs of one run
// never write one file: each result file is claimed by its owner when the output is
// set up (ClaimOutputFile), and a second owner of the same file is refused.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class messagestream;

// Error code of an output that would replace an input or share a file with another
// output, of a busy or missing output folder.
constexpr int kOutputFileError = 26;
// Error code of a state file that could not be written whole or moved into place.
constexpr int kStateFileError = 18;

class runfiles {
public:
    runfiles() = default;
    ~runfiles();
    runfiles(const runfiles&) = delete;
    runfiles& operator=(const runfiles&) = delete;

    // Makes this the registry that OpenOutputFile and the other free functions below
    // use (one run at a time per process); msg receives their FATAL entries.
    void Activate(messagestream* msg);
    void Deactivate();
    static runfiles* Active();

    // Records a file the run reads; kind names it in messages ("control file", "grid",
    // "station file", ...). Reading a file this run has already written as a plain
    // output is an error naming both.
    void NoteInput(const std::string& path, const std::string& kind);
    // Records a file read as the run's start state: it may be written again, whole.
    void NoteStateInput(const std::string& path);
    // The input that path names (nullptr: none): same device and inode for an existing
    // file, else the same absolute, normalised path.
    struct inputfile {
        std::string path;  // as the reader spelt it
        std::string kind;
        std::string normalised;
        unsigned long long device = 0, inode = 0;
        bool identified = false;  // device and inode are known
        bool state = false;
    };
    // (The pointer is valid while no other input is noted.)
    const inputfile* FindInput(const std::string& path) const;
    // 0: path is no input, 1: an input, 2: an input read as start state.
    int InputState(const std::string& path) const;

    // FATAL naming both files and throws kOutputFileError when path is an input of the
    // run; a state input is allowed when state is true.
    void CheckOutput(const std::string& path, const std::string& what, bool state, messagestream* msg) const;

    // State files: Stage gives the temporary name under which path is written (the
    // same one for later appends); Failed records that a state file could not be
    // written whole (reason says why). Commit moves the staged files into place only
    // when every one of them was written whole and every file they replace can be
    // replaced (no folder in its place, its folder writable): otherwise it moves none,
    // so the state the run started from stays as it was, and ends with a FATAL naming
    // the file and kStateFileError. A move that fails all the same (an immutable file,
    // a file of another user in a sticky folder, an I/O error) puts back the files the
    // moves before it replaced, with the same FATAL and code. Discard removes them,
    // leaving the files they replace as they were.
    //
    // While the moves run, a journal (kCommitJournal) in every folder they touch lists
    // the moves of that folder by the files' names in it, with the identity of each new
    // file, records each move on the disk before it is made and when it is done, and
    // ends with a line when every move of the commit was done; it goes when the commit
    // has ended, whether every file moved or every move was put back. A commit cut short
    // (the process killed, an undo that failed too) leaves it with the temporary files,
    // some of which then hold the state before the run. A later run that meets such a
    // journal in a folder it reads state from, writes state to or writes its outputs to
    // stops with a FATAL naming the journal and, per file, which of the two copies holds
    // the state before (told apart by the recorded identity), and never writes over
    // them; when every move was done, only the old files were still to go, and the run
    // finishes that commit with a WARNING. A journal that names a file outside its
    // folder, or under other names than a commit's, stops the run and nothing is removed.
    std::string Stage(const std::string& path);
    const std::string* Staged(const std::string& path) const;
    void Failed(const std::string& path, const std::string& reason);
    void Commit(messagestream* msg);
    void Discard();
    // Tests: called after each move of a commit with the number of moves done, once
    // the journal records it (SetMoveHook) or right after the move, before its journal
    // line (SetMovedHook).
    void SetMoveHook(std::function<void(size_t moved)> hook) { moveHook_ = std::move(hook); }
    void SetMovedHook(std::function<void(size_t moved)> hook) { movedHook_ = std::move(hook); }

    // Holds folder ("" = the working folder) for this run: FATAL naming the folder
    // when it is missing or not a folder (CheckOutputFolder), and naming the run that
    // holds it (pid and control file) when another run has it. The hold ends with
    // Release or with the object; a killed run's hold ends with its process.
    void HoldOutputFolder(const std::string& folder, messagestream* msg);
    void ReleaseOutputFolder();
    // A run refused at its set-up leaves its output folder as it found it: the lock
    // file goes when this run created it, then the hold ends.
    void AbandonOutputFolder();

    // A netCDF file the run is about to create: when a file of that name is there and
    // the run did not create it, it held an earlier run's grids, which its creation
    // replaces (a failed commit names such files).
    void NoteNetcdfCreation(const std::string& path);

    // Grid and stack files the run has written at its latest step (a date key); WrittenAt
    // lists them when step is that step.
    void NoteWritten(const std::string& path, long long step);
    std::vector<std::string> WrittenAt(long long step) const;
    // The files read as start state, as their readers spelt them.
    std::vector<std::string> StateInputs() const;

    messagestream* Messages() const { return msg_; }
    // Records a plain output file the run has opened (see NoteInput).
    void NoteOutput(const std::string& path, const std::string& what);

    // Claims path (however spelt) for one output of the run: owner names the output by
    // its section and key or item, what says which kind of file it is. A file claimed by
    // another owner is refused with a FATAL naming both outputs and the file, and
    // kOutputFileError; the same owner may claim its file again. Release gives it up.
    // Only regular files (or names not yet created) are claimed: a device such as
    // /dev/null may take several outputs. A socket or block device is refused
    // (RefuseUnwritableOutput), and so is a named pipe unless streamed: an output
    // written as a stream of lines may go to a pipe, one written whole under a
    // temporary name and renamed (grids, stacks, state) may not.
    void Claim(const std::string& path, const std::string& what, const std::string& owner, messagestream* msg,
               bool streamed = true);
    void Release(const std::string& path, const std::string& owner);
    // Keeps a copy of the write end of a named pipe an output opened until the run ends,
    // so that its reader does not see the end of its data when the output closes the
    // pipe between two writes (statistics are appended block by block); one copy a pipe.
    void HoldPipe(int fd, const std::string& path = std::string(), const std::string& what = std::string());
    // At the run's end, after every output has been written: each held pipe in the order
    // it was opened waits until its reader has taken what was written, then is closed.
    // A reader that went away before taking it all (it read the first bytes and left:
    // the writes went into the pipe's buffer and never failed) makes the output
    // incomplete, a failed write: FATAL "cannot close <path> (Broken pipe): its reader
    // went away before reading the last <n> bytes written to it" for each such pipe, and
    // false.
    bool ReleasePipes(messagestream* msg);

private:
    // Outputs may be opened from a parallel region (dump files, the run log).
    mutable std::recursive_mutex mutex_;
    std::vector<inputfile> inputs_;
    struct output {
        std::string path, normalised, what;
        unsigned long long device = 0, inode = 0;
        bool identified = false;
    };
    std::vector<output> outputs_;  // plain outputs opened so far
    struct claim {
        std::string path, normalised, what, owner;
        unsigned long long device = 0, inode = 0;
        bool identified = false;
    };
    std::vector<claim> claims_;
    struct staged {
        std::string path, temp;
        std::string failure;  // why it could not be written whole ("": it was)
    };
    std::vector<staged> staged_;
    std::vector<int> heldPipes_;  // see HoldPipe
    std::vector<std::pair<std::string, std::string>> heldPipeNames_;  // path and kind of output of each
    std::set<std::string> written_;  // files written at step writtenStep_
    // Grid and stack files the run wrote in place (not staged) at some step: an end
    // state staged under such a name no longer has the file of the state before.
    std::set<std::string> writtenInPlace_;
    long long writtenStep_ = 0;
    std::set<std::string> netcdfCreated_;    // netCDF files the run created
    std::vector<std::string> netcdfReplaced_;  // of those, files an earlier run had left
    std::string controlFile_;  // the first input noted as "control file"
    // Folders checked for the journal of an unfinished commit (see Stage).
    std::set<std::string> journalChecked_;
    void CheckUnfinishedCommit(const std::string& folder, messagestream* msg);
    std::function<void(size_t)> moveHook_, movedHook_;
    int lockFd_ = -1;
    std::string lockPath_;
    bool lockCreated_ = false;  // the lock file was made by this run
    messagestream* msg_ = nullptr;
};

// The folder of an output-directory setting, which is put in front of output names as
// it stands: the part up to its last '/' ("" for the working folder).
std::string OutputFolderOf(const std::string& outputDirectory);
// FATAL naming folder and kOutputFileError when it is missing or not a folder.
void CheckOutputFolder(const std::string& folder, messagestream* msg);
// Holds the folder with the active registry, else only checks that it exists.
void HoldOutputFolderOfRun(const std::string& folder, messagestream* msg);

// Name of the journal of a commit of state files that has not ended (runfiles::Stage).
constexpr const char* kCommitJournal = "unfinished_state_commit.txt";

// Name of the lock file a run keeps in its output folder.
constexpr const char* kOutputFolderLock = "pluvo.lock";

// What stands at path when no output can be written there: "a named pipe (FIFO)", "a
// socket", "a block device"; "" for a missing path, a regular file, a character device
// (such as /dev/null) and a folder (which the writers report as they fail to open it).
std::string UnwritableOutputKind(const std::string& path);
// FATAL naming the output (what) and path, and kOutputFileError, when path is such a
// thing; with pipeAllowed a named pipe passes (OpenOutputFile then asks for its
// reader). ClaimOutputFile, OpenOutputFile and OpenStateFile call it.
void RefuseUnwritableOutput(const std::string& path, const std::string& what, messagestream* msg = nullptr,
                            bool pipeAllowed = false);

// Opens an output file of the run with the C library's mode (a "w..." or "a..." mode);
// what names the output in messages ("statistics file", "reservoir results", ...).
// With an active registry, a path that is one of the run's inputs is refused with a
// FATAL naming both files (kOutputFileError is thrown). nullptr when fopen fails.
// A named pipe is written when a program reads it: opening it waits for nobody (a
// pipe no program reads is refused with a FATAL and kOutputFileError), and the
// writes then wait for the reader as writes to a pipe do.
FILE* OpenOutputFile(const std::string& path, const char* mode, const std::string& what,
                     messagestream* msg = nullptr);

// Claims path for the output owner (its section and key, "boundaryStatistics in
// [groundwater_tuning]") with the active registry: FATAL and kOutputFileError when
// another output of the run has claimed the same file (see runfiles::Claim). Outputs
// claim their file where they are set up: the diagnostics file, the storage content
// file and the channel and lake tables as well, each under one owner for all its
// writers; the run log and dump files, which several parts of the run write on
// purpose, are not claimed. Nothing without an active registry.
void ClaimOutputFile(const std::string& path, const std::string& what, const std::string& owner,
                     messagestream* msg = nullptr, bool streamed = true);
// Gives up a claim of owner (an output that is released before the run ends).
void ReleaseOutputFile(const std::string& path, const std::string& owner);

// Opens a state file of the run for writing (append false) or appending its next
// block. With an active registry the file is written under a temporary name and only
// renamed into place when the run ends well (runfiles::Commit), so a failed write
// leaves the state it replaces intact; it may be a file the run read as its start
// state, never any other input. nullptr when fopen fails.
FILE* OpenStateFile(const std::string& path, bool append, const std::string& what, messagestream* msg = nullptr);

// Records with the active registry that the state file path, opened with
// OpenStateFile, could not be written whole (reason: what failed); the run then ends
// with an error and no state file of it replaces an earlier one. Nothing without one.
void StateFileFailed(const std::string& path, const std::string& reason);
// Whether a file written through the C library (a state file opened with
// OpenStateFile among them) was written whole: no write error on f, and it closes
// without error (f is closed either way). error, when given, receives the system's
// error number of the failure (0 when it was written whole).
bool CloseOutputFile(std::FILE* f, int* error = nullptr);
// Writes text to f and closes it (as CloseOutputFile): "" when all of it was written,
// else why not, as SystemReason gives it.
std::string WriteAndClose(std::FILE* f, const std::string& text);
// Opens the storage content file path (appending or anew) for the block named (such as
// "[snow_model]") through OpenStateFile; when it cannot be opened, an ERROR names the
// block, the file and the reason, the state is not committed, and the result is null.
std::FILE* OpenStateBlock(const std::string& path, bool append, const std::string& block, messagestream* msg);
// Writes a block of the storage content file (text, under its header block such as
// "[snow_model]") to f, opened with OpenStateFile, and closes it. A failure is an ERROR
// naming the block, the file and the reason, and the state is not committed
// (StateFileFailed).
void WriteStateBlock(std::FILE* f, const std::string& path, const std::string& block, const std::string& text,
                     messagestream* msg);

// The system's reason for a failed call of the C library (its errno, read right after
// the call), as " (No space left on device)" to follow a message; "" for 0.
std::string SystemReason(int error);

// Where a grid or stack file is written: a file read as the run's start state, and any
// written as the run's end state (endState), goes to its staged temporary name (moved
// into place by runfiles::Commit); "" for any other, and without an active registry.
std::string StagedStatePath(const std::string& path, bool endState = false);

// FATAL and kOutputFileError when path is an input of the run (with an active
// registry); a start-state input passes when state is true.
void CheckOutputFile(const std::string& path, const std::string& what, bool state, messagestream* msg);
// Whether path is a plain (not start-state) input of the active registry's run.
bool IsPlainInputFile(const std::string& path);
// Whether path was read as start state by the active registry's run.
bool IsStateInputFile(const std::string& path);

// Fingerprint of a file's bytes (a 64-bit hash) and its size; false when it cannot be read.
bool FileFingerprint(const std::string& path, unsigned long long& hash, unsigned long long& size);

// One number per date and hour (year, month, day, hour), ordered as the dates.
constexpr long long DateKey(long year, long month, long day, long hour) {
    return ((static_cast<long long>(year) * 100 + month) * 100 + day) * 100 + hour;
}

// Suffix of the temporary name under which a file is written before it replaces path.
constexpr const char* kPartSuffix = ".part";

// Records an input file with the active registry (nothing without one).
void NoteInputFile(const std::string& path, const std::string& kind);
// A file read as start state ("file<var>step" of a netCDF grid: the file).
void NoteStateInputFile(const std::string& path);
// Records a grid or stack file written at step (a date key) with the active registry.
void NoteWrittenFile(const std::string& path, long long step);
// Records with the active registry that the netCDF file path is about to be created
// (see runfiles::NoteNetcdfCreation); nothing without one.
void NoteNetcdfCreation(const std::string& path);

// A kernel lock (flock) on a file shared by the runs of one process, such as the
// diagnostics file: Take creates the file when missing (never truncates it) and is
// false when another process holds it. The lock ends with the object or the process.
class filehold {
public:
    filehold() = default;
    ~filehold();
    filehold(const filehold&) = delete;
    filehold& operator=(const filehold&) = delete;
    bool Take(const std::string& path);
    // Whether Take could open (or create) its file: false when it cannot be created
    // (its folder missing, no right to write), which Take leaves to the writer.
    bool Held() const { return fd_ >= 0; }
    // Whether Take found a named pipe that no program reads (nothing could be written).
    bool NoReader() const { return noReader_; }

private:
    int fd_ = -1;
    bool noReader_ = false;
};
