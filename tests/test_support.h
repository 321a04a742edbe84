// Small helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh empty directory under the system temp dir, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};
// Runs a shell command (arguments are the test's own, never outside input).
CommandResult Run(const std::string& command);

// Debian's python3 with the python3-* packages installed by the build set-up.
inline const char* Python() { return "/usr/bin/python3"; }
bool HaveTool(const std::string& name);

}  // namespace testsupport
