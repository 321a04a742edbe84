// The example basin copied into a folder, its control file and data files edited
// there, for runs of the example with changed settings or data rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace exampleedit {

namespace fs = std::filesystem;

// The value lines of a section, in order: the lines after "[name]" that are neither
// empty nor comments, up to the next section.
inline std::vector<size_t> ValueLines(const std::vector<std::string>& lines, const std::string& section) {
    std::vector<size_t> at;
    bool in = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const size_t b = l.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        if (l[b] == '[') {
            if (in) break;
            in = l.compare(b, section.size() + 2, "[" + section + "]") == 0;
            continue;
        }
        if (in && l[b] != '#') at.push_back(i);
    }
    return at;
}

// The example copied into a folder, its control file and data files edited there.
struct example {
    fs::path dir;
    std::vector<std::string> control;

    explicit example(const fs::path& d) : dir(d) {
        fs::create_directories(dir);
        for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
            fs::copy_file(e.path(), dir / e.path().filename());
        std::istringstream in(testsupport::ReadFile((dir / "control.txt").string()));
        for (std::string l; std::getline(in, l);) control.push_back(l);
    }
    // Value k (from 0) of a section becomes value; the rest of its line stays.
    void Set(const std::string& section, size_t k, const std::string& value) {
        const std::vector<size_t> at = ValueLines(control, section);
        ASSERT_LT(k, at.size()) << section;
        std::string& l = control[at[k]];
        const size_t b = l.find_first_not_of(" \t");
        const size_t e = l.find_first_of(" \t", b);
        l = value + (e == std::string::npos ? std::string() : l.substr(e));
    }
    // The row dated date ("2012 8 16 24") of a data file gets the given values.
    void SetRow(const std::string& file, const std::string& date, const std::string& values) {
        std::string text = testsupport::ReadFile((dir / file).string());
        const size_t at = text.find("\n" + date + " ");
        ASSERT_NE(at, std::string::npos) << file << ": " << date;
        const size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, date + " " + values);
        testsupport::WriteFile((dir / file).string(), text);
    }
    void Save() {
        std::string t;
        for (const std::string& l : control) t += l + "\n";
        testsupport::WriteFile((dir / "control.txt").string(), t);
    }
};

}  // namespace exampleedit
