// Comparing a rerun's tables with the straight run's: the dated rows of a statistics
// file or Qstat.txt are its steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace testsupport {

// Rows that begin with a year.
inline size_t DatedRows(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& l : lines) n += RegexSearch(l, "^\\s*[0-9]{4}\\s") ? 1 : 0;
    return n;
}

// Every table in `output` with `rows` dated rows (one per step) against the last rows
// of the straight run's table of that name; returns how many were compared.
inline int CompareTables(const std::filesystem::path& output, const std::filesystem::path& straight, size_t rows) {
    int tables = 0;
    for (const auto& e : std::filesystem::directory_iterator(output)) {
        const std::string name = e.path().filename().string();
        if (!(name == "Qstat.txt" || e.path().extension() == ".stat") || !std::filesystem::exists(straight / name))
            continue;
        const auto tail = Lines(ReadFile(e.path().string()));
        const auto all = Lines(ReadFile((straight / name).string()));
        if (DatedRows(tail) != rows || all.size() < rows) continue;
        ++tables;
        for (size_t i = 0; i < rows; ++i)
            EXPECT_EQ(tail[tail.size() - rows + i], all[all.size() - rows + i]) << name << ", row " << i;
    }
    return tables;
}

}  // namespace testsupport
