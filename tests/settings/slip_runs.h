// Runs a control file of the settings' slip tests and reads its diagnostics file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace slipruns {

// Runs the control file slip.txt in dir; the result's output is the diagnostics file,
// one message a line with its level (0 FATAL, 2 WARNING) and its text.
inline testsupport::CommandResult RunControl(const testsupport::TempDir& dir, const std::string& control) {
    testsupport::WriteFile(dir.file("slip.txt"), control);
    std::remove(dir.file("diag.xml").c_str());
    auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY +
                                " slip.txt -diagfile:diag.xml > console.txt 2>&1");
    run.output = testsupport::ReadFile(dir.file("diag.xml"));
    return run;
}

// A text as the diagnostics file holds it.
inline std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text)
        escaped += c == '"'    ? std::string("&quot;")
                   : c == '\'' ? std::string("&apos;")
                   : c == '<'  ? std::string("&lt;")
                   : c == '>'  ? std::string("&gt;")
                               : std::string(1, c);
    return escaped;
}

// The line (from 1) of the first occurrence of what in text; 0 when it is not there.
inline int LineOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? 0 : static_cast<int>(testsupport::Count(text.substr(0, at), "\n")) + 1;
}

// Whether the diagnostics file holds a message of level (0 FATAL, 2 WARNING) with both
// texts in it; entries collects the messages of the level for a failure's report.
inline bool HasMessage(const std::string& diagnostics, int level, const std::string& text, const std::string& also,
                       std::string* entries = nullptr) {
    const std::string tag = "level=\"" + std::to_string(level) + "\"";
    for (size_t p = diagnostics.find(tag); p != std::string::npos; p = diagnostics.find(tag, p + 1)) {
        const size_t end = diagnostics.find("<line ", p + 1);
        const std::string entry = diagnostics.substr(p, end == std::string::npos ? std::string::npos : end - p);
        if (entries) *entries += entry;
        if (entry.find(text) != std::string::npos && entry.find(also) != std::string::npos) return true;
    }
    return false;
}

// One edit of the example's control file: the first place `what` stands becomes `by`.
struct edit {
    std::string what, by;
};

// The example's control file with the edits made, each where its text first stands.
inline std::string Edited(std::string control, const std::vector<edit>& edits) {
    for (const edit& e : edits) {
        const size_t at = control.find(e.what);
        EXPECT_NE(at, std::string::npos) << e.what;
        if (at != std::string::npos) control.replace(at, e.what.size(), e.by);
    }
    return control;
}

}  // namespace slipruns
