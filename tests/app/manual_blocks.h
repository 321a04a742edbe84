// The manual's example blocks, read from docs/control-file.md, for tests that run them
// on the example as printed.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "test_support.h"

namespace manualblocks {

inline const std::string& Manual() {
    static const std::string text = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/docs/control-file.md");
    return text;
}

// The manual's indented block whose first line is first (without its four blanks), up
// to the next line that is not indented; "" when there is none.
inline std::string ManualBlock(const std::string& first) {
    const std::string& manual = Manual();
    const size_t at = manual.find("\n    " + first + "\n");
    if (at == std::string::npos) return "";
    std::istringstream in(manual.substr(at + 1));
    std::string line, block;
    while (std::getline(in, line) && line.rfind("    ", 0) == 0) block += line.substr(4) + "\n";
    return block;
}

// what, where it first stands in text, becomes with; a failure when it stands nowhere.
inline void Replace(std::string& text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), with);
}

}  // namespace manualblocks
