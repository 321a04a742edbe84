// Output and state folders that belong to another project (see project_folders.h).
#include "settings/project_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "framework/messagestream.h"

namespace fs = std::filesystem;

namespace {

// The error_code overloads keep an unresolvable path from throwing; the result then falls back to
// textual normalisation. weakly_canonical also resolves symbolic links in the part of the path
// that exists, so two spellings of one folder compare equal later.
fs::path Absolute(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    fs::path c = fs::weakly_canonical(a, ec);
    return ec ? a.lexically_normal() : c;
}

// Whether path lies in folder (or is it), both absolute and normalised.
bool Below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    // Names are compared component by component, not as text, so /a/bc does not count as lying
    // below /a/b.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the empty name after a trailing '/'
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Device and inode numbers recognise one file under two names, such as a hard link; if either
// cannot be queried, only equal paths match.
bool SameFile(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
}

// The lowest folder holding both paths.
fs::path Common(const fs::path& a, const fs::path& b) {
    // /a/b/x and /a/b/y/z give /a/b; absolute paths that share no folder give just the root.
    fs::path common;
    for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end() && *x == *y; ++x, ++y) common /= *x;
    return common;
}

}  // namespace

std::string NotedPart(const std::string& folder) {
    const fs::path note = fs::path(folder) / kPartFolderNote;
    struct stat st {};
    if (::stat(note.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    std::ifstream in(note, std::ios::binary);
    // The note is one line; a longer text is no note of the tool's.
    std::string text(4097, '\0');
    // Asking for 4097 bytes, one more than is accepted, exposes an overlong file without reading
    // it all; gcount gives the true length when the read stops early.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > 4096 || text.find('\0') != std::string::npos) return std::string();
    const size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    if (end != std::string::npos && text.find_first_not_of(" \t\r\n", end) != std::string::npos) return std::string();
    // Carriage returns are trimmed too, so a note with CRLF line ends still yields the bare name.
    const size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    line = line.substr(b, e - b + 1);
    const fs::path named(line);
    // A relative name is resolved against the folder holding the note, so the notes of a project
    // copied as a whole lead to the copy's parts.
    return Absolute(named.is_absolute() ? named : fs::path(folder) / named).string();
}

void WarnFoldersOfAnotherProject(messagestream& msg, const std::string& controlFile, const std::string& outputFolder,
                                 const std::string& stateFolder) {
    const fs::path control = Absolute(controlFile);
    const fs::path home = control.parent_path();
    auto check = [&](const std::string& folder, bool output) {
        if (folder.empty() || folder[0] != '/') return;
        const fs::path where = Absolute(folder);
        if (Below(where, home)) return;
        const std::string noted = NotedPart(folder);
        if (noted.empty()) return;
        const fs::path part(noted);
        // An output folder must be noted for exactly this control file, while a state folder may
        // come from another part of the same project. With a note naming /p/ctl/part1.ctl in state
        // folder /p/state, the common folder is /p: control file /p/ctl/part2.ctl passes,
        // /copy/ctl/part2.ctl gets the warning.
        if (output ? SameFile(part, control) : Below(control, Common(part, where))) return;
        const std::string note = (fs::path(folder) / kPartFolderNote).string();
        msg << "WARNING: " << controlFile << ": the " << (output ? "output" : "state") << " folder " << folder << " ("
            << (output ? "DefaultOutputDirectory" : "InitialStateDirectory")
            << "), named by its full path outside the control file's folder, was made by make_restart_controls.py "
            << "for " << noted << " (its note " << note << " says so)"
            << (output ? ", not for this control file: this run writes into that part's folder"
                       : ", a part of another project: this run starts from that project's state")
            << ". Parts that name the project's folders by full paths, as earlier versions of the tool made them, "
               "work on the original when run in a copy: make the parts again in the copy, from the chain's first "
               "part, and they name the folders relatively; where the chain's control file itself names its "
               "DefaultOutputDirectory by its full path, change that in the copy to the copy's output folder first"
            << "[end-entry]";
    };
    check(outputFolder, true);
    check(stateFolder, false);
}
