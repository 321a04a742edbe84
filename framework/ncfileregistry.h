// Run-wide record of the netCDF grid files written so far in a run.
//
// The first write of a file in a run creates it anew (replacing a file left by an
// earlier run); every later write appends a time step. That decision has to be
// shared by every writer of the run: with one record per writer, a second module
// writing the same path would create the file again and wipe the first module's
// steps. The application therefore owns one ncfileregistry per run and hands it to
// every ncgridwriter (ncgridwriter::SetRegistry); a writer that was given none keeps
// its own record, which is right as long as it is the only writer of its files.
#pragma once

#include <set>
#include <string>
#include <utility>

class ncfileregistry {
public:
    bool HasFile(const std::string& file) const { return files_.count(file) != 0; }
    bool HasVariable(const std::string& file, const std::string& var) const {
        return variables_.count({file, var}) != 0;
    }
    void AddFile(const std::string& file) { files_.insert(file); }
    void AddVariable(const std::string& file, const std::string& var) { variables_.insert({file, var}); }
    // Forget everything, so that the next write of every file creates it again (a new run).
    void Clear() {
        files_.clear();
        variables_.clear();
    }

private:
    std::set<std::string> files_;                              // files created in this run
    std::set<std::pair<std::string, std::string>> variables_;  // (file, variable) pairs written
};
