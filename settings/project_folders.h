// Folders a run names by their full paths that belong to another project: the output or
// state folder of a part made by make_restart_controls.py holds the tool's note naming
// the part it was made for. A copy of a project whose parts name its folders by full
// paths reads the original's state and writes into the original's folders; the notes
// tell such a run apart from the original's own, and a WARNING says so.
#pragma once

#include <string>

class messagestream;

// Name of the note make_restart_controls.py leaves in a part's folder of its own: one
// line naming that part's control file, from the folder or by its full path.
constexpr const char* kPartFolderNote = ".make_restart_controls_folder";

// The control file a folder's note names, absolute and normalised ("" without a note
// that reads as one line naming a file).
std::string NotedPart(const std::string& folder);

// WARNINGs for the output folder and the state folder (as put in front of names, ""
// for none) of the run of controlFile, each when it is named by its full path, lies
// outside the folder of the control file and its note shows it belongs to another
// project: the output folder's note names another control file; the state folder's
// names a part whose project (the lowest folder holding that part and the folder)
// does not hold this control file.
void WarnFoldersOfAnotherProject(messagestream& msg, const std::string& controlFile, const std::string& outputFolder,
                                 const std::string& stateFolder);
