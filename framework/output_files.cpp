// The run's record of its input and output files, the one opening function of its
// outputs, whole state files and the output-folder lock.
#include "framework/output_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "framework/messagestream.h"

namespace {

runfiles* activeRegistry = nullptr;

// Absolute, normalised form of a path, so that two spellings of one file compare equal.
std::string Normalised(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

bool Identify(const std::string& path, unsigned long long& device, unsigned long long& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = static_cast<unsigned long long>(st.st_dev);
    inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

// Whether a file (normalised path, device and inode when identified) is the recorded
// file r: the same path, or the same device and inode while r's path still holds that
// inode (a file deleted since may have left its inode to a new one).
template <class R>
bool SameFile(const std::string& normalised, bool identified, unsigned long long device, unsigned long long inode,
              const R& r) {
    if (r.normalised == normalised) return true;
    if (!identified || !r.identified || r.device != device || r.inode != inode) return false;
    unsigned long long d = 0, i = 0;
    return Identify(r.normalised, d, i) && d == device && i == inode;
}

// A FATAL entry on msg, or on the error console without one.
void Fatal(messagestream* msg, const std::string& text) {
    if (msg)
        *msg << ("FATAL: " + text).c_str() << "[end-entry]";
    else
        std::cerr << "FATAL: " << text << "\n";
}

messagestream* Sink(messagestream* msg) {
    if (msg) return msg;
    return activeRegistry ? activeRegistry->Messages() : nullptr;
}

// The folder a file is in ("." for a bare name).
std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

std::string JournalIn(const std::string& folder) {
    return (std::filesystem::path(folder) / kCommitJournal).string();
}

// Which file a copy is: device and inode, with size and modification time (ns) for a
// copy of the folder that has new inodes but kept the times (cp -p, rsync -t).
struct fileid {
    bool known = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long mtime = 0;
};

fileid IdOf(const std::string& path) {
    fileid id;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return id;
    id.known = true;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.size = static_cast<unsigned long long>(st.st_size);
    id.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

std::string IdText(const fileid& id) {
    if (!id.known) return std::string();
    return "\t" + std::to_string(id.device) + "\t" + std::to_string(id.inode) + "\t" + std::to_string(id.size) +
           "\t" + std::to_string(id.mtime);
}

// 1: path is the file of id (same inode), 2: a copy of it (same size and time), 0: not it.
int Matches(const std::string& path, const fileid& id) {
    if (!id.known) return 0;
    const fileid now = IdOf(path);
    if (!now.known) return 0;
    if (now.device == id.device && now.inode == id.inode) return 1;
    return now.size == id.size && now.mtime == id.mtime ? 2 : 0;
}

// A commit's journal, one per folder the commit moves files in: the moves of that folder
// (file and temporary name, both names in the folder, and which file the new one is),
// per move started the old file's identity and how it is moved, per move done how it was
// done and where an old file was set aside, and whether every move of the commit, in
// every folder, was done.
struct journal {
    struct move {
        std::string path, temp;
        fileid fresh;    // the run's new file (under temp until moved)
        fileid old;      // the file it replaces, recorded as the move starts
        bool started = false;
        int how = 0;  // 0 not done, 1 created, 2 exchanged, 3 set aside
        std::string aside;
    };
    std::vector<move> moves;
    int folders = 1;        // folders the commit moved files in
    bool complete = false;  // every move of the commit was done
};

bool ParseId(const std::vector<std::string>& w, size_t from, fileid& id) {
    if (w.size() < from + 4) return false;
    unsigned long long v[3];
    for (int k = 0; k < 3; ++k) {
        char* e = nullptr;
        errno = 0;
        v[k] = std::strtoull(w[from + k].c_str(), &e, 10);
        if (w[from + k].empty() || *e != '\0' || errno != 0) return false;
    }
    char* e = nullptr;
    errno = 0;
    const long long t = std::strtoll(w[from + 3].c_str(), &e, 10);
    if (w[from + 3].empty() || *e != '\0' || errno != 0) return false;
    id = {true, v[0], v[1], v[2], t};
    return true;
}

// Reads a journal; false when it is not one. A last line without its line end (cut
// short by a kill) is passed over.
bool ReadJournal(const std::string& file, journal& j) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return false;
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        text.append(buf, n);
        if (text.size() > (16u << 20)) break;  // no journal is this long
    }
    std::fclose(f);
    if (text.size() > (16u << 20)) return false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            w.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        auto index = [&](const std::string& t, size_t& k) {
            char* e = nullptr;
            const unsigned long v = std::strtoul(t.c_str(), &e, 10);
            if (t.empty() || *e != '\0' || v >= j.moves.size()) return false;
            k = v;
            return true;
        };
        auto how = [](const std::string& t) { return t == "1" || t == "2" || t == "3"; };
        size_t k = 0;
        fileid id;
        if (w[0] == "move" && (w.size() == 3 || (w.size() == 7 && ParseId(w, 3, id)))) {
            j.moves.push_back({w[1], w[2], id, fileid{}, false, 0, std::string()});
        } else if (w[0] == "folders" && w.size() == 2 && !w[1].empty() &&
                   w[1].find_first_not_of("0123456789") == std::string::npos && w[1].size() < 6) {
            j.folders = std::stoi(w[1]);
        } else if (w[0] == "doing" && (w.size() == 4 || (w.size() == 8 && ParseId(w, 4, id))) && index(w[1], k) &&
                   how(w[2])) {
            j.moves[k].started = true;
            j.moves[k].aside = w[3];
            if (id.known) j.moves[k].old = id;
        } else if (w[0] == "done" && w.size() == 4 && index(w[1], k) && how(w[2])) {
            j.moves[k].how = w[2][0] - '0';
            j.moves[k].aside = w[3];
        } else if (w[0] == "undone" && w.size() == 2 && index(w[1], k)) {
            j.moves[k].how = 0;
        } else if (w[0] == "complete" && w.size() == 1) {
            j.complete = true;
        } else if (end < text.size()) {
            return false;
        }
    }
    return !j.moves.empty();
}

// Whether name is a file name of the journal's own folder: no folder part, not "." or
// "..". An older journal wrote "./name" for a file of the working folder.
bool OwnName(std::string& name) {
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Why the journal's move m does not name files of the journal's own folder under the
// commit's own names ("" when it does); the names are made names of the folder.
std::string ForeignNames(journal::move& m) {
    const std::string path = m.path, temp = m.temp, aside = m.aside;
    if (!OwnName(m.path)) return "it names the file " + path + ", which is not a file of its own folder";
    if (!OwnName(m.temp) || m.temp != m.path + kPartSuffix)
        return "it names " + temp + " as the temporary file of " + path + ", which would be " + m.path + kPartSuffix;
    if (!m.aside.empty()) {
        const std::string stem = m.path + ".before";
        const bool setAside = OwnName(m.aside) && m.aside.rfind(stem, 0) == 0 &&
                              m.aside.find_first_not_of("0123456789", stem.size()) == std::string::npos;
        if (!setAside) return "it names " + aside + " as the set-aside file of " + path + ", which would be " + stem;
    }
    return std::string();
}

}  // namespace

runfiles::~runfiles() {
    Discard();
    ReleaseOutputFolder();
    for (int fd : heldPipes_) ::close(fd);
    if (activeRegistry == this) activeRegistry = nullptr;
}

void runfiles::Activate(messagestream* msg) {
    msg_ = msg;
    activeRegistry = this;
}

void runfiles::Deactivate() {
    if (activeRegistry == this) activeRegistry = nullptr;
}

runfiles* runfiles::Active() { return activeRegistry; }

const runfiles::inputfile* runfiles::FindInput(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (inputs_.empty()) return nullptr;
    unsigned long long device = 0, inode = 0;
    const bool identified = Identify(path, device, inode);
    const std::string normalised = Normalised(path);
    for (const inputfile& in : inputs_)
        if (SameFile(normalised, identified, device, inode, in)) return &in;
    return nullptr;
}

void runfiles::NoteInput(const std::string& path, const std::string& kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (kind == "control file" && controlFile_.empty()) controlFile_ = path;
    inputfile in;
    in.path = path;
    in.kind = kind;
    in.normalised = Normalised(path);
    in.identified = Identify(path, in.device, in.inode);
    for (const output& out : outputs_) {
        if (SameFile(in.normalised, in.identified, in.device, in.inode, out)) {
            Fatal(Sink(nullptr), "the " + kind + " " + path + " is the file " + out.path + ", which this run writes as " +
                                     out.what + "; give the output another name or folder");
            throw kOutputFileError;
        }
    }
    for (const inputfile& known : inputs_)
        if (SameFile(in.normalised, in.identified, in.device, in.inode, known)) return;  // the first kind stays
    inputs_.push_back(std::move(in));
}

void runfiles::NoteStateInput(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    CheckUnfinishedCommit(FolderOf(path), nullptr);
    NoteInput(path, "state file");
    unsigned long long device = 0, inode = 0;
    const bool identified = Identify(path, device, inode);
    const std::string normalised = Normalised(path);
    for (inputfile& in : inputs_)
        if (SameFile(normalised, identified, device, inode, in)) in.state = true;
}

void runfiles::CheckOutput(const std::string& path, const std::string& what, bool state, messagestream* msg) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const inputfile* in = FindInput(path);
    if (!in || (state && in->state)) return;
    Fatal(Sink(msg), "the " + what + " " + path + " would overwrite the " + in->kind + " " + in->path +
                         ", which this run reads; give the output another name or folder");
    throw kOutputFileError;
}

std::string runfiles::Stage(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (const std::string* temp = Staged(path)) return *temp;
    // The temporary name may hold the state before an earlier run's unfinished commit.
    CheckUnfinishedCommit(FolderOf(path), nullptr);
    staged_.push_back({path, path + kPartSuffix, std::string()});
    return staged_.back().temp;
}

const std::string* runfiles::Staged(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string normalised = Normalised(path);
    for (const staged& s : staged_)
        if (s.path == path || Normalised(s.path) == normalised) return &s.temp;
    return nullptr;
}

void runfiles::Failed(const std::string& path, const std::string& reason) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string normalised = Normalised(path);
    for (staged& s : staged_)
        if (s.path == path || Normalised(s.path) == normalised) {
            if (s.failure.empty()) s.failure = reason;
            return;
        }
    // A file written in place (not staged) fails the commit all the same.
    staged_.push_back({path, std::string(), reason});
}

void runfiles::Commit(messagestream* msg) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<staged> pending;
    pending.swap(staged_);
    auto removeFrom = [&](size_t first) {
        for (size_t k = first; k < pending.size(); ++k)
            if (!pending[k].temp.empty()) std::remove(pending[k].temp.c_str());
    };
    // The state of a run is one set: when one of its files is not whole, none of them
    // replaces the files of the state before, which then stays usable as a whole.
    std::string failures;
    for (const staged& s : pending) {
        std::string failure = s.failure;
        std::error_code ec;
        if (failure.empty() && !s.temp.empty() && !std::filesystem::exists(s.temp, ec))
            failure = "its temporary file " + s.temp + " is missing";
        if (!failure.empty()) failures += (failures.empty() ? "" : "; ") + s.path + ": " + failure;
    }
    // A move known to fail beforehand (a folder where the file should go, a folder the
    // run cannot write in) is found before the first move, so that it leaves every file
    // as it was rather than a state of which some files are this run's.
    std::string blocked;
    if (failures.empty()) {
        for (const staged& s : pending) {
            if (s.temp.empty()) continue;
            std::string why;
            std::error_code ec;
            if (std::filesystem::is_directory(std::filesystem::symlink_status(s.path, ec)))
                why = "a folder stands in its place";
            else {
                std::filesystem::path folder = std::filesystem::path(s.path).parent_path();
                if (folder.empty()) folder = ".";
                if (::access(folder.c_str(), W_OK) != 0)
                    why = "its folder " + folder.string() + " is not writable" + SystemReason(errno);
            }
            if (!why.empty()) blocked += (blocked.empty() ? "" : "; ") + s.path + ": " + why;
        }
    }
    if (!failures.empty() || !blocked.empty()) {
        removeFrom(0);
        // A grid written under one name at every step or day was replaced in place before
        // the last step: the state before the run is no longer in it.
        std::string replaced;
        for (const staged& s : pending)
            if (writtenInPlace_.count(s.path)) replaced += (replaced.empty() ? "" : ", ") + s.path;
        // netCDF files are created anew by the first write of a run.
        std::string recreated;
        for (const std::string& path : netcdfReplaced_) recreated += (recreated.empty() ? "" : ", ") + path;
        Fatal(Sink(msg), (failures.empty() ? "the state of this run cannot be moved into place (" + blocked
                                           : "the state of this run could not be written whole (" + failures) +
                             "); none of its state files is moved into place, the files of the state before the "
                             "run are left as they were" +
                             (replaced.empty() ? std::string()
                                               : " except " + replaced +
                                                     ", which this run wrote in place at earlier steps (write state "
                                                     "grids with writecode 3 to keep them)") +
                             (recreated.empty() ? std::string()
                                                : "; the netCDF files " + recreated +
                                                      " of an earlier run were created anew by this run "
                                                      "(WriteNetcdfGrids = 1) and no longer hold that run's grids") +
                             ", and a later run cannot restart from this run's end");
        throw kStateFileError;
    }
    // The moves. Each new file changes places with the file it replaces (one atomic
    // exchange, which leaves the old file under the temporary name), so that until the
    // last move has succeeded every old file is still there to be put back: a move that
    // fails (an immutable file, a file of another user in a shared folder, an I/O
    // error) undoes the moves before it, and the folder holds the state before the run.
    enum class how { none, created, exchanged, setAside };
    std::vector<how> done(pending.size(), how::none);
    std::vector<std::string> aside(pending.size());  // where an old file waits (setAside)
    // The journal of the moves, one in every folder they touch, naming only that folder's
    // files (by their names in it) and which file each new one is: a run that finds it
    // after this commit was cut short knows which files hold the state before (see Stage).
    // Each move is recorded before it is made and again when done, each line on the disk
    // before the next step, so that a kill between a move and its line leaves a journal
    // that still tells the two copies apart.
    std::vector<std::string> journals;
    std::vector<size_t> journalOf(pending.size(), 0);
    std::vector<size_t> moveIndex(pending.size(), 0);  // in its folder's journal
    auto append = [](const std::string& file, const std::string& text, bool create) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : O_APPEND), 0644);
        if (fd < 0) return errno;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int e = n < 0 ? errno : EIO;
                ::close(fd);
                return e;
            }
            done += static_cast<size_t>(n);
        }
        const int synced = ::fsync(fd) == 0 ? 0 : errno;
        return ::close(fd) == 0 ? synced : errno;
    };
    {
        std::vector<std::string> folders, texts;
        std::vector<size_t> counts;
        for (size_t i = 0; i < pending.size(); ++i) {
            const staged& s = pending[i];
            if (s.temp.empty()) continue;
            const std::string key = Normalised(FolderOf(s.path));
            size_t j = std::find(folders.begin(), folders.end(), key) - folders.begin();
            if (j == folders.size()) {
                folders.push_back(key);
                journals.push_back(JournalIn(FolderOf(s.path)));
                texts.emplace_back();
                counts.push_back(0);
            }
            journalOf[i] = j;
            moveIndex[i] = counts[j]++;
            texts[j] += "move\t" + std::filesystem::path(s.path).filename().string() + "\t" +
                        std::filesystem::path(s.temp).filename().string() + IdText(IdOf(s.temp)) + "\n";
        }
        const std::string head =
            "# the state files of a run being moved into place in this folder (file, temporary name, the new "
            "file's device, inode, size and time); \"doing\" per move begun (how, set-aside name, the old file's "
            "identity), \"done\" per move done (1 created, 2 exchanged with the old file, 3 old file set aside), "
            "\"complete\" when every move of the run, in every folder, was done\nfolders\t" +
            std::to_string(folders.size()) + "\n";
        for (size_t j = 0; j < journals.size(); ++j) {
            const int error = append(journals[j], head + texts[j], true);
            if (error == 0) continue;
            for (const std::string& k : journals) std::remove(k.c_str());
            removeFrom(0);
            Fatal(Sink(msg), "the journal " + journals[j] + " of the move of this run's state files into place "
                             "cannot be written" + SystemReason(error) + "; none of its state files is moved into "
                             "place, the files of the state before the run are left as they were, and a later run "
                             "cannot restart from this run's end");
            throw kStateFileError;
        }
    }
    auto record = [&](size_t i, const std::string& line) {
        (void)append(journals[journalOf[i]], line, false);
    };
    auto undo = [&](size_t count) {
        std::string lost;
        std::vector<bool> keep(pending.size(), false);  // a temporary name still holding an old file
        for (size_t k = count; k-- > 0;) {
            const staged& s = pending[k];
            int failed = 0;
            switch (done[k]) {
                case how::none:
                    break;
                case how::created:
                    if (std::remove(s.path.c_str()) != 0) failed = errno;
                    break;
                case how::exchanged:
                    if (::renameat2(AT_FDCWD, s.temp.c_str(), AT_FDCWD, s.path.c_str(), RENAME_EXCHANGE) != 0) {
                        failed = errno;
                        keep[k] = true;
                    }
                    break;
                case how::setAside:
                    if (std::rename(aside[k].c_str(), s.path.c_str()) != 0) failed = errno;
                    break;
            }
            if (!failed && done[k] != how::none) record(k, "undone\t" + std::to_string(moveIndex[k]) + "\n");
            if (failed) {
                const std::string& old = done[k] == how::exchanged ? s.temp : aside[k];
                lost += (lost.empty() ? "" : ", ") + s.path + " (" + std::strerror(failed) +
                        (done[k] == how::created ? std::string() : "; its old file is " + old) + ")";
            }
        }
        for (size_t k = 0; k < pending.size(); ++k)
            if (!keep[k] && !pending[k].temp.empty()) std::remove(pending[k].temp.c_str());
        // Every move put back: the state before is whole again and the journal goes.
        if (lost.empty())
            for (const std::string& j : journals) std::remove(j.c_str());
        return lost;
    };
    std::string journalNames;
    for (const std::string& j : journals) journalNames += (journalNames.empty() ? "" : ", ") + j;
    size_t moved = 0;
    for (size_t i = 0; i < pending.size(); ++i) {
        const staged& s = pending[i];
        if (s.temp.empty()) continue;
        const std::string index = std::to_string(moveIndex[i]);
        auto begin = [&](int way, const std::string& asideName) {
            record(i, "doing\t" + index + "\t" + std::to_string(way) + "\t" +
                          (asideName.empty() ? std::string() : std::filesystem::path(asideName).filename().string()) +
                          IdText(IdOf(s.path)) + "\n");
        };
        struct stat st {};
        int failed = 0;
        if (::lstat(s.path.c_str(), &st) != 0) {
            // Nothing to replace: the new file just goes in.
            begin(1, std::string());
            if (std::rename(s.temp.c_str(), s.path.c_str()) == 0)
                done[i] = how::created;
            else
                failed = errno;
        } else if (begin(2, std::string()),
                   ::renameat2(AT_FDCWD, s.temp.c_str(), AT_FDCWD, s.path.c_str(), RENAME_EXCHANGE) == 0) {
            done[i] = how::exchanged;
        } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
            // A file system without the exchange: the old file is first renamed to a free
            // name beside it, then the new one goes in.
            failed = EEXIST;
            for (int n = 0; n < 100 && failed == EEXIST; ++n) {
                const std::string name = s.path + ".before" + (n ? std::to_string(n) : std::string());
                struct stat other {};
                if (::lstat(name.c_str(), &other) == 0) continue;
                begin(3, name);
                if (std::rename(s.path.c_str(), name.c_str()) != 0) {
                    failed = errno;
                    break;
                }
                aside[i] = name;
                done[i] = how::setAside;
                failed = std::rename(s.temp.c_str(), s.path.c_str()) == 0 ? 0 : errno;
                break;
            }
        } else {
            failed = errno;
        }
        if (!failed) {
            ++moved;
            if (movedHook_) movedHook_(moved);
            record(i, "done\t" + index + "\t" +
                          std::to_string(done[i] == how::created ? 1 : done[i] == how::exchanged ? 2 : 3) + "\t" +
                          (aside[i].empty() ? std::string() : std::filesystem::path(aside[i]).filename().string()) +
                          "\n");
            if (moveHook_) moveHook_(moved);
            continue;
        }
        const std::string lost = undo(i + 1);
        Fatal(Sink(msg), "could not move the state file " + s.temp + " into place as " + s.path + " (" +
                             std::strerror(failed) + ")" +
                             (lost.empty() ? "; every file of the state before the run is back in place and none "
                                             "of this run's state files replaces one"
                                           : "; the files moved before it were put back except " + lost +
                                                 ", which now hold this run's state while the others hold the "
                                                 "state before the run (the journal " + journalNames +
                                                 " lists them; a later run stops until it is removed)") +
                             ", and a later run cannot restart from this run's end");
        throw kStateFileError;
    }
    // Every new file is in place: the journals say so, the old files go, then the journals.
    for (size_t j = 0; j < journals.size(); ++j) (void)append(journals[j], "complete\n", false);
    for (size_t i = 0; i < pending.size(); ++i) {
        if (done[i] == how::exchanged) std::remove(pending[i].temp.c_str());
        if (done[i] == how::setAside) std::remove(aside[i].c_str());
    }
    for (const std::string& j : journals) std::remove(j.c_str());
}

void runfiles::Discard() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const staged& s : staged_) std::remove(s.temp.c_str());
    staged_.clear();
}

std::string OutputFolderOf(const std::string& outputDirectory) {
    const size_t slash = outputDirectory.find_last_of('/');
    return slash == std::string::npos ? std::string() : outputDirectory.substr(0, slash + 1);
}

void CheckOutputFolder(const std::string& folder, messagestream* msg) {
    if (folder.empty()) return;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        Fatal(Sink(msg), "the output folder " + folder + " does not exist; create it or name an existing folder");
        throw kOutputFileError;
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        Fatal(Sink(msg), "the output folder " + folder + " is not a folder");
        throw kOutputFileError;
    }
}

void HoldOutputFolderOfRun(const std::string& folder, messagestream* msg) {
    if (runfiles* files = runfiles::Active())
        files->HoldOutputFolder(folder, msg);
    else
        CheckOutputFolder(folder, msg);
}

void runfiles::HoldOutputFolder(const std::string& folder, messagestream* msg) {
    ReleaseOutputFolder();
    CheckOutputFolder(folder, msg);
    const std::string shown = folder.empty() ? std::string(".") : folder;
    const std::string path = (std::filesystem::path(shown) / kOutputFolderLock).string();
    // Made here unless an earlier run left it (its hold has ended with that run). A run
    // refused at its set-up removes the lock file it made; a hold won on a file whose name
    // has gone meanwhile holds nothing, so the file is opened again.
    bool created = true;
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = true;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        }
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) break;
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        Fatal(Sink(msg), "cannot create the lock file " + path + " in the output folder " + shown + " (" +
                             std::strerror(errno) + ")");
        throw kOutputFileError;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held by another run: its lock file names it.
        std::string holder;
        char buf[512];
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        if (n > 0) holder.assign(buf, static_cast<size_t>(n));
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
        for (size_t at = holder.find('\n'); at != std::string::npos; at = holder.find('\n', at))
            holder.replace(at, 1, ", ");
        ::close(fd);
        Fatal(Sink(msg), "the output folder " + shown + " is in use by another run (" +
                             (holder.empty() ? std::string("unknown") : holder) +
                             "); one output folder serves one run at a time");
        throw kOutputFileError;
    }
    const std::string text =
        "pid " + std::to_string(static_cast<long>(::getpid())) + "\ncontrol file " +
                             (controlFile_.empty() ? std::string("unknown") : Normalised(controlFile_)) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The hold itself works; only the note of who holds it is missing.
    }
    lockFd_ = fd;
    lockPath_ = path;
    lockCreated_ = created;
    // Checked while the folder is held: no other run can be moving its state there.
    CheckUnfinishedCommit(shown, msg);
}

void runfiles::CheckUnfinishedCommit(const std::string& folder, messagestream* msg) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string key = Normalised(folder);
    if (journalChecked_.count(key)) return;
    const std::string file = JournalIn(folder);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        journalChecked_.insert(key);
        return;
    }
    journal j;
    if (!ReadJournal(file, j)) {
        Fatal(Sink(msg), "the folder " + folder + " holds " + file + ", the journal of an earlier run's move of its "
                         "state files into place that did not end, and it cannot be read; the temporary files (" +
                         kPartSuffix + ") beside the state files may hold the state before that run. This run stops "
                         "and writes nothing there: look at those files, keep the state you want, then remove " +
                         file);
        throw kStateFileError;
    }
    // A journal names files of its own folder only, under the names a commit gives them:
    // anything else is no journal this program wrote, and nothing it names is touched.
    for (size_t k = 0; k < j.moves.size(); ++k) {
        const std::string why = ForeignNames(j.moves[k]);
        if (why.empty()) continue;
        Fatal(Sink(msg), "the folder " + folder + " holds " + file + ", which reads as the journal of an earlier run's "
                         "move of its state files into place, but its move " + std::to_string(k + 1) + " is none "
                         "such a journal holds: " + why + " (a journal names files of its own folder only: a state "
                         "file, its temporary name " + kPartSuffix + " and its set-aside name .before). This run "
                         "stops and removes nothing: remove " + file + " if no run of this program wrote it, else "
                         "look at the files it names");
        throw kStateFileError;
    }
    auto at = [&](const std::string& name) { return (std::filesystem::path(folder) / name).string(); };
    // Per move, where the run's new file and the file of the state before are now: by
    // the identities the journal recorded, which a kill between a move and its line
    // cannot mislead; a journal without them by its lines.
    struct place {
        std::string fresh, old;  // "" where not found
    };
    std::vector<place> places(j.moves.size());
    size_t moved = 0;
    for (size_t k = 0; k < j.moves.size(); ++k) {
        const journal::move& m = j.moves[k];
        const std::string P = at(m.path), T = at(m.temp), A = m.aside.empty() ? std::string() : at(m.aside);
        std::vector<std::string> copies = {P, T};
        if (!A.empty()) copies.push_back(A);
        place& p = places[k];
        if (m.fresh.known) {
            for (int strength : {1, 2})
                for (const std::string& c : copies)
                    if (p.fresh.empty() && Matches(c, m.fresh) == strength) p.fresh = c;
            for (int strength : {1, 2})
                for (const std::string& c : copies)
                    if (p.old.empty() && c != p.fresh && m.old.known && Matches(c, m.old) == strength) p.old = c;
            // A move not begun has recorded no old file: the other file there is it.
            if (p.old.empty() && !m.started && !p.fresh.empty())
                for (const std::string& c : copies)
                    if (p.old.empty() && c != p.fresh && IdOf(c).known) p.old = c;
        } else {
            std::error_code ec;
            switch (m.how) {
                case 0:
                    p.old = P;
                    if (std::filesystem::exists(T, ec)) p.fresh = T;
                    break;
                case 1:
                    p.fresh = P;
                    break;
                case 2:
                    p.fresh = P;
                    p.old = T;
                    break;
                default:
                    p.fresh = P;
                    p.old = A;
                    break;
            }
        }
        moved += p.fresh == P ? 1 : 0;
    }
    if (moved == j.moves.size() && (j.complete || j.folders <= 1)) {
        // Every new file was in place; only the old ones were still to be removed.
        for (size_t k = 0; k < j.moves.size(); ++k)
            if (!places[k].old.empty() && places[k].old != at(j.moves[k].path)) std::remove(places[k].old.c_str());
        std::remove(file.c_str());
        journalChecked_.insert(key);
        if (messagestream* out = Sink(msg))
            *out << ("WARNING: the folder " + folder + " held " + file + ": an earlier run had moved all " +
                     std::to_string(j.moves.size()) + " files of its state into place but had not removed the files "
                     "of the state before it; they are removed now, and its state stands")
                        .c_str()
                 << "[end-entry]";
        return;
    }
    std::string which;
    for (size_t k = 0; k < j.moves.size(); ++k) {
        const journal::move& m = j.moves[k];
        const place& p = places[k];
        const std::string P = at(m.path), T = at(m.temp);
        std::string line;
        if (p.fresh.empty()) {
            line = "which of " + P + " and " + T + (m.aside.empty() ? std::string() : " and " + at(m.aside)) +
                   " holds the state before cannot be told (none is the file that run wrote as it recorded it): "
                   "compare them";
        } else if (p.fresh == P) {
            line = P + (p.old.empty() ? (m.old.known ? " is that run's (the file of the state before is not there)"
                                                     : " is that run's (there was none before)")
                                      : " is that run's, " + p.old + " holds the state before");
        } else if (p.old == P) {
            line = P + " holds the state before (" + p.fresh + " that run's)";
        } else if (!p.old.empty()) {
            line = P + " is missing: " + p.old + " holds the state before, " + p.fresh + " is that run's";
        } else {
            line = P + (IdOf(P).known ? " is neither that run's nor the state before" : " is missing") + ": " +
                   p.fresh + " is that run's" + (m.old.known ? ", the file of the state before is not there"
                                                             : " (there was none before)");
        }
        which += (which.empty() ? "" : "; ") + line;
    }
    const std::string elsewhere =
        j.folders > 1 ? " (that run moved files in " + std::to_string(j.folders - 1) +
                            " other folder" + (j.folders > 2 ? "s" : "") + " too, each with a journal of its own)"
                      : std::string();
    const std::string what =
        moved == j.moves.size()
            ? "an earlier run moved all " + std::to_string(moved) + " files of its state in this folder into place, "
              "but its moves in " + std::to_string(j.folders - 1) + " other folder" + (j.folders > 2 ? "s" : "") +
              " (each with a journal of its own) may not have ended, so its state may be part old, part new there: " +
              which
            : "an earlier run moved " + std::to_string(moved) + " of the " + std::to_string(j.moves.size()) +
              " files of its state into place" + elsewhere + " and did not finish, so the state there is part old, "
              "part new: " + which;
    Fatal(Sink(msg), "the folder " + folder + " holds " + file + ": " + what +
                         ". This run stops and writes nothing there, so that no file of the state before is lost: put "
                         "back the files of the state before (or move that run's into place), then remove " + file);
    throw kStateFileError;
}

void runfiles::NoteOutput(const std::string& path, const std::string& what) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    output out;
    out.path = path;
    out.what = what;
    out.normalised = Normalised(path);
    out.identified = Identify(path, out.device, out.inode);
    for (const output& known : outputs_)
        if (SameFile(out.normalised, out.identified, out.device, out.inode, known)) return;
    outputs_.push_back(std::move(out));
}

void runfiles::HoldPipe(int fd, const std::string& path, const std::string& what) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    struct stat st {}, held {};
    if (::fstat(fd, &st) != 0) return;
    for (int h : heldPipes_)
        if (::fstat(h, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino) return;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    heldPipes_.push_back(copy);
    heldPipeNames_.emplace_back(path, what);
}

bool runfiles::ReleasePipes(messagestream* msg) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool allRead = true;
    for (size_t k = 0; k < heldPipes_.size(); ++k) {
        const int fd = heldPipes_[k];
        // Unread bytes stay in the pipe: they are waited for while the reader is there
        // (a reader that went away leaves the write end in error).
        int unread = 0;
        bool readerGone = false;
        while (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
            pollfd p{fd, 0, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP))) {
                readerGone = true;
                break;
            }
        }
        ::close(fd);
        if (!readerGone) continue;
        allRead = false;
        const auto& [path, what] = heldPipeNames_[k];
        if (msg)
            *msg << "FATAL: cannot close " << path << SystemReason(EPIPE) << ": the reader of the "
                 << (what.empty() ? std::string("output") : what)
                 << " (a named pipe) went away before reading the last " << unread
                 << " bytes written to it; the output it read is incomplete" << "[end-entry]";
    }
    heldPipes_.clear();
    heldPipeNames_.clear();
    return allRead;
}

void runfiles::Claim(const std::string& path, const std::string& what, const std::string& owner,
                     messagestream* msg, bool streamed) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    RefuseUnwritableOutput(path, what, msg, streamed);
    // A character device (such as /dev/null) holds nothing two outputs could spoil: only
    // files, and names not yet created, are claimed.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    claim c;
    c.path = path;
    c.what = what;
    c.owner = owner;
    c.normalised = Normalised(path);
    c.identified = Identify(path, c.device, c.inode);
    for (const claim& known : claims_) {
        bool same = SameFile(c.normalised, c.identified, c.device, c.inode, known);
        // A file that did not exist at its claim may have been created since, through
        // a link that names the new claim's file.
        if (!same && !known.identified && c.identified) {
            unsigned long long d = 0, i = 0;
            same = Identify(known.path, d, i) && d == c.device && i == c.inode;
        }
        if (!same) continue;
        if (known.owner == owner) return;
        Fatal(Sink(msg), "the " + what + " " + path + " of " + owner + " is the file " + known.path + ", which " +
                             known.owner + " writes as its " + known.what +
                             "; two outputs of one run cannot share a file: give one of them another name or folder");
        throw kOutputFileError;
    }
    claims_.push_back(std::move(c));
}

void runfiles::Release(const std::string& path, const std::string& owner) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string normalised = Normalised(path);
    for (size_t k = 0; k < claims_.size(); ++k)
        // (A link's normalised name changes once the file it names exists.)
        if (claims_[k].owner == owner && (claims_[k].path == path || claims_[k].normalised == normalised ||
                                          Normalised(claims_[k].path) == normalised)) {
            claims_.erase(claims_.begin() + static_cast<long>(k));
            return;
        }
}

void runfiles::NoteNetcdfCreation(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string normalised = Normalised(path);
    if (!netcdfCreated_.insert(normalised).second) return;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) netcdfReplaced_.push_back(path);
}

void runfiles::NoteWritten(const std::string& path, long long step) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!Staged(path)) writtenInPlace_.insert(path);
    // Only the files of the latest step are kept: those the run's end state goes with.
    if (step < writtenStep_) return;
    if (step > writtenStep_) {
        written_.clear();
        writtenStep_ = step;
    }
    written_.insert(path);
}

std::vector<std::string> runfiles::WrittenAt(long long step) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (step != writtenStep_) return {};
    return std::vector<std::string>(written_.begin(), written_.end());
}

std::vector<std::string> runfiles::StateInputs() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> paths;
    for (const inputfile& in : inputs_)
        if (in.state) paths.push_back(in.path);
    return paths;
}

void runfiles::AbandonOutputFolder() {
    if (lockFd_ < 0) return;
    // Removed while still held, and only while the name still stands for the file held.
    struct stat held {}, named {};
    if (lockCreated_ && ::fstat(lockFd_, &held) == 0 && ::lstat(lockPath_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        std::remove(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
}

void runfiles::ReleaseOutputFolder() {
    if (lockFd_ < 0) return;
    if (::ftruncate(lockFd_, 0) != 0) {
        // The next run overwrites the note anyway.
    }
    ::close(lockFd_);  // ends the flock
    lockFd_ = -1;
}

std::string UnwritableOutputKind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return std::string();
}

void RefuseUnwritableOutput(const std::string& path, const std::string& what, messagestream* msg,
                            bool pipeAllowed) {
    const std::string kind = UnwritableOutputKind(path);
    if (kind.empty()) return;
    struct stat st {};
    const bool pipe = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (pipe && pipeAllowed) return;
    Fatal(Sink(msg), "the " + what + " " + path + " is " + kind +
                         ", not a file: outputs are written to files (or to a character device such as /dev/null)" +
                         (pipe ? std::string(", and a ") + what + " is written whole under its name, never through "
                                                                  "a pipe"
                               : std::string()) +
                         "; give the output the name of a file");
    throw kOutputFileError;
}

namespace {

// A named pipe opened for writing without waiting for a reader: the opening fails
// (ENXIO) when no program reads it, which is refused; else the writes that follow wait
// for the reader, as writes to a pipe do.
FILE* openPipe(const std::string& path, const char* mode, const std::string& what, messagestream* msg) {
    const bool append = std::strchr(mode, 'a') != nullptr;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0));
    if (fd < 0) {
        if (errno != ENXIO) return nullptr;
        Fatal(Sink(msg), "the " + what + " " + path +
                             " is a named pipe (FIFO) that no program reads: nothing could be written to it; start "
                             "the program that reads it first, or give the output the name of a file");
        throw kOutputFileError;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // Held from its first opening on: later openings find the reader still there.
    if (runfiles* files = runfiles::Active()) files->HoldPipe(fd, path, what);
    // The pipe is only written: "a+" or "w+" would ask to read it as well.
    FILE* f = ::fdopen(fd, append ? "a" : "w");
    if (!f) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

bool isPipe(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

FILE* OpenOutputFile(const std::string& path, const char* mode, const std::string& what, messagestream* msg) {
    RefuseUnwritableOutput(path, what, msg, true);
    runfiles* files = runfiles::Active();
    if (files) files->CheckOutput(path, what, false, msg);
    FILE* f = isPipe(path) ? openPipe(path, mode, what, msg) : std::fopen(path.c_str(), mode);
    if (f && files) files->NoteOutput(path, what);
    return f;
}

void ClaimOutputFile(const std::string& path, const std::string& what, const std::string& owner,
                     messagestream* msg, bool streamed) {
    if (runfiles* files = runfiles::Active()) files->Claim(path, what, owner, msg, streamed);
}

void ReleaseOutputFile(const std::string& path, const std::string& owner) {
    if (runfiles* files = runfiles::Active()) files->Release(path, owner);
}

FILE* OpenStateFile(const std::string& path, bool append, const std::string& what, messagestream* msg) {
    RefuseUnwritableOutput(path, what, msg);
    runfiles* files = runfiles::Active();
    if (!files) return std::fopen(path.c_str(), append ? "a" : "w");
    files->CheckOutput(path, what, true, msg);
    if (append) {
        // Appends go to the run's copy when the run created the file.
        if (const std::string* temp = files->Staged(path)) return std::fopen(temp->c_str(), "a");
        return std::fopen(path.c_str(), "a");
    }
    return std::fopen(files->Stage(path).c_str(), "w");
}

void StateFileFailed(const std::string& path, const std::string& reason) {
    if (runfiles* files = runfiles::Active()) files->Failed(path, reason);
}

bool CloseOutputFile(std::FILE* f, int* error) {
    // A write that failed before left its reason in errno; a failing close gives its own.
    const bool clean = std::ferror(f) == 0;
    const int before = clean ? 0 : errno;
    const bool closed = std::fclose(f) == 0;
    const int reason = closed ? before : errno;
    if (error) *error = reason;
    return closed && clean;
}

std::string WriteAndClose(std::FILE* f, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int writeError = written ? 0 : errno;
    int closeError = 0;
    const bool closed = CloseOutputFile(f, &closeError);
    if (written && closed) return std::string();
    const int error = written ? closeError : writeError;
    return error ? SystemReason(error) : std::string(" (the file is incomplete)");
}

std::FILE* OpenStateBlock(const std::string& path, bool append, const std::string& block, messagestream* msg) {
    std::FILE* f = OpenStateFile(path, append, "storage content file", msg);
    if (f) return f;
    const std::string reason = SystemReason(errno);
    if (msg)
        *msg << "ERROR: the block " << block << " cannot be written to the storage content file " << path << reason
             << "[end-entry]";
    StateFileFailed(path, "the block " + block + " cannot be written" + reason);
    return nullptr;
}

void WriteStateBlock(std::FILE* f, const std::string& path, const std::string& block, const std::string& text,
                     messagestream* msg) {
    const std::string failure = WriteAndClose(f, text);
    if (failure.empty()) return;
    if (msg)
        *msg << "ERROR: the block " << block << " could not be written completely to the storage content file "
             << path << failure << "[end-entry]";
    StateFileFailed(path, "the block " + block + " could not be written completely" + failure);
}

std::string SystemReason(int error) {
    if (error == 0) return std::string();
    // The category's text is the C library's strerror text, without its shared buffer.
    return " (" + std::generic_category().message(error) + ")";
}

std::string StagedStatePath(const std::string& path, bool endState) {
    runfiles* files = runfiles::Active();
    if (!files) return std::string();
    // Staged once, a file stays staged: its later writes replace the temporary file.
    if (!endState && !files->Staged(path) && files->InputState(path) != 2) return std::string();
    return files->Stage(path);
}

void CheckOutputFile(const std::string& path, const std::string& what, bool state, messagestream* msg) {
    if (runfiles* files = runfiles::Active()) files->CheckOutput(path, what, state, msg);
}

int runfiles::InputState(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const inputfile* in = FindInput(path);
    return in ? (in->state ? 2 : 1) : 0;
}

bool IsPlainInputFile(const std::string& path) {
    const runfiles* files = runfiles::Active();
    return files && files->InputState(path) == 1;
}

bool IsStateInputFile(const std::string& path) {
    const runfiles* files = runfiles::Active();
    return files && files->InputState(path) == 2;
}

void NoteInputFile(const std::string& path, const std::string& kind) {
    if (runfiles* files = runfiles::Active()) files->NoteInput(path, kind);
}

void NoteStateInputFile(const std::string& path) {
    // A netCDF grid is named "file<var>step": the file is the state.
    const size_t lt = path.find('<');
    if (runfiles* files = runfiles::Active())
        files->NoteStateInput(lt != std::string::npos && lt > 0 ? path.substr(0, lt) : path);
}

void NoteNetcdfCreation(const std::string& path) {
    if (runfiles* files = runfiles::Active()) files->NoteNetcdfCreation(path);
}

void NoteWrittenFile(const std::string& path, long long step) {
    if (runfiles* files = runfiles::Active()) files->NoteWritten(path, step);
}

bool FileFingerprint(const std::string& path, unsigned long long& hash, unsigned long long& size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // FNV-1a over the bytes, eight at a time.
    unsigned long long h = 1469598103934665603ULL;
    size = 0;
    std::vector<unsigned char> buf(1 << 20);
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
        size += n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            unsigned long long w;
            std::memcpy(&w, buf.data() + i, 8);
            h = (h ^ w) * 1099511628211ULL;
        }
        for (; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ULL;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    hash = h;
    return ok;
}

filehold::~filehold() {
    if (fd_ >= 0) ::close(fd_);
}

bool filehold::Take(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    // Opened as the writer opens it (for writing only), so that Held says whether the
    // writer can open it.
    // Without waiting for a reader, should it be a named pipe: one no program reads fails
    // (ENXIO), and is named by NoReader.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    noReader_ = fd_ < 0 && errno == ENXIO;
    if (fd_ < 0) return true;  // the writer reports a file it cannot create
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}
