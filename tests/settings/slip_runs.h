// Runs a control file of the settings' slip tests and reads its diagnostics file.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace slipruns
