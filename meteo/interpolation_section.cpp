// The control-file section of a meteorological input: positional values, one per
// line, the rest of each line a comment.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/messagestream.h"
#include "framework/switch_sets.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "meteo/meteointerpol.h"

namespace {

// Despite its name this accepts fractions: "whole" refers to the word, not to the number, and the
// callers read lapse rates, slopes and scenario columns through it.
bool wholeNumber(const std::string& word, double& out) { return ParseFiniteNumber(word, out); }

// Splits at blanks, tabs and carriage returns, so a line that ends in CR LF leaves no stray
// character on its last word. A blank line gives an empty vector; a caller that takes front() must
// have made sure of a word first.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    size_t p = 0;
    while (true) {
        p = line.find_first_not_of(" \t\r", p);
        if (p == std::string::npos) break;
        size_t e = line.find_first_of(" \t\r", p);
        // The last word has no separator behind it and runs to the end of the line; the next
        // search then starts at the line's size and ends the loop.
        if (e == std::string::npos) e = line.size();
        w.push_back(line.substr(p, e - p));
        p = e;
    }
    return w;
}

// Leading numbers of a line, as a chain of scanf conversions would take them.
std::vector<double> leadingNumbers(const std::string& line, size_t most, std::vector<std::string>* rest) {
    std::vector<double> v;
    std::vector<std::string> w = words(line);
    size_t k = 0;
    // k counts the words taken as numbers. The loop ends at the first word that is no number or
    // once the wanted count is reached, so k then points at the first word not used.
    for (; k < w.size() && v.size() < most; ++k) {
        double x;
        if (!wholeNumber(w[k], x)) break;
        v.push_back(x);
    }
    // With most = 3, "-0.0065 1500 -0.003 P-type" gives three numbers and the rest "P-type". A
    // fourth number would land in the rest as well.
    if (rest) rest->assign(w.begin() + static_cast<long>(k), w.end());
    return v;
}

}  // namespace

// The values carry no keys, so the order of the reads below is the file format: moving, adding or
// dropping one shifts the meaning of each value after it. How many lines the section has depends
// on the method, the scenario switch and the scenario method.
void meteointerpol::ReadInterpolationSection() {
    OpenControlFile();
    controlfile& f = controlFile;
    const std::string section = "[" + name + "]";
    FindSection(section.c_str(), true);

    // The method comes first because it decides how many data files follow and what the line after
    // them holds.
    ReadControlValue(f, "%d", &method,
                     "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 "
                     "[SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 "
                     "[Thiessen combines with elevation gradient] for ");
    fileCount = (method == METHOD_BILINEAR_GRADIENTS || method == METHOD_SPLINE_GRADIENTS) ? 2 : 1;

    // Reads the next line that holds a word (empty lines are passed over).
    auto nextLine = [&](std::string& line) {
        while (f.readLine(line) == controlfile::OK)
            if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
        return false;
    };

    for (int k = 0; k < fileCount; ++k) {
        std::string line;
        // nextLine only succeeds on a line with a word, which is what allows words(line).front()
        // below.
        if (!nextLine(line) || line.size() > MAX_LINE) {
            *msg << "FATAL: error reading station data file name nr. " << k << " for interpolation of " << name
                 << "[end-entry]";
            throw 49;
        }
        stationfile& sf = files[k];
        sf.line = line;
        sf.name = words(line).front();
        sf.additionalColumns = 0;
        // The key may stand anywhere on the data-file line; without it the count stays 0.
        const size_t at = line.find("AdditionalColumns=");
        if (at != std::string::npos) {
            const numberfield field =
                ReadNumberField(line, at + std::strlen("AdditionalColumns="), ";,", true, true);
            // An unreadable number becomes -1, so the range check below refuses it together with
            // negative and oversized counts.
            const long n = field.status == numberfield::OK ? static_cast<long>(field.value) : -1;
            if (n < 0 || n > 100000) {
                *msg << "FATAL: the number after AdditionalColumns= on the data-file line \"" << line << "\" of "
                     << name << " in " << ControlSourceName(controlFileName) << " (line " << f.tokenLine()
                     << ") is not a count of columns" << "[end-entry]";
                throw 49;
            }
            sf.additionalColumns = static_cast<int>(n);
        }
    }

    // Relies on the method constants from METHOD_READ_GRID to METHOD_THIESSEN_LAPSE_RATE being
    // consecutive. For methods outside that range the line must hold a regression file name, even
    // where the method uses no regression, since the reads after it count on that line being
    // consumed.
    if (method < METHOD_READ_GRID || method > METHOD_THIESSEN_LAPSE_RATE) {
        ReadControlValue(f, "%s", &regressionFileName, "name of the regression file in ");
    } else {
        std::string line;
        // A missing line is treated as an empty one: it yields no numbers, so the count checks
        // below refuse it with the message that fits the method.
        if (!nextLine(line)) line.clear();
        methodLine = line;
        // The line the method's parameters were looked for on, as the user wrote it.
        auto where = [&] {
            return " (line " + std::to_string(f.tokenLine()) + " of " + ControlSourceName(controlFileName) +
                   ", the line after the data file: \"" + line.substr(0, 200) + "\")";
        };
        if (method == METHOD_READ_GRID) {
            std::vector<double> v = leadingNumbers(line, 5, nullptr);
            if (v.size() < 5) {
                *msg << "FATAL: error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                        "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of "
                     << name << where() << "[end-entry]";
                throw 49;
            }
            for (int k = 0; k < 5; ++k) gifParameters[k] = v[k];
        } else if (method == METHOD_STATION_REGRESSION || method == METHOD_IDW_STATION_REGRESSION) {
            std::vector<double> v = leadingNumbers(line, 6, nullptr);
            if (v.size() < 5) {
                *msg << "FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper "
                        "inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for "
                        "interpolation of "
                     << name << where() << "[end-entry]";
                throw 49;
            }
            // The sixth value is optional; -9999 marks it as not given.
            for (size_t k = 0; k < 6; ++k) regressionParameters[k] = k < v.size() ? v[k] : -9999;
        } else {
            std::vector<std::string> rest;
            std::vector<double> v = leadingNumbers(line, 3, &rest);
            // Either the lapse rate alone or all three numbers are accepted. Two are refused,
            // because an inversion height without the rate above it is incomplete.
            if (v.empty() || v.size() == 2) {
                *msg << "FATAL: error reading the required parameter \"lapse rate\" and/or optional parameters "
                        "inversion_hight and fix upper lapse rate for interpolation of "
                     << name << where() << "[end-entry]";
                throw 49;
            }
            lapse.rate = v[0];
            lapse.inversionHeight = v.size() == 3 ? v[1] : -9999;
            lapse.upperRate = v.size() == 3 ? v[2] : -9999;
            // The word counts only directly behind three numbers: "-0.0065 P-type" leaves pType
            // false.
            lapse.pType = v.size() == 3 && !rest.empty() && rest.front().find("P-type") != std::string::npos;
        }
    }

    ReadControlValue(f, "%s", &resultFileName, "name of the result grid in ");
    ReadControlValue(f, "%d", &writeCode, "grid write code for result grid in ");
    ReadControlValue(f, "%lf", &scalingFactor, "scaling factor for ");
    {
        // file name and statcode on one line: a code missing there is named as such,
        // not taken from the next line
        std::string line;
        const bool gotLine = nextLine(line);
        const std::vector<std::string> w = words(line);
        int code = 0;
        if (!gotLine || w.size() < 2 || !ParseWholeInteger(w[1], code)) {
            *msg << "--> control file " << f.name() << ", line " << f.tokenLine() << ", format %s%d: \"" << line
                 << "\" needs the name of the statistic result file and the statistics code" << "[end-entry]";
            ControlFileError("name of the statistic result file and statistics code in ", ModuleName);
        }
        statisticFileName = w[0];
        statcode = code;
        std::string after;
        for (size_t k = 2; k < w.size(); ++k) after += w[k] + " ";
        WarnRowSurplus(f.name(), f.tokenLine(), after, "the line of the statistics file and code of " + section, 2);
    }
    ReadControlValue(f, "%lf", &bound, "nodata value in ");
    // Written as a negation so that a NaN is refused too. The step code treats values below -bound
    // as missing, so a bound of 0 would turn each negative value into a gap.
    if (!(bound > 0)) {
        *msg << "FATAL: the nodata value " << bound << " of " << name << " in " << ControlSourceName(controlFileName) << " (line "
             << f.tokenLine()
             << ") must be a positive bound N: station values outside -N to N are missing (9999 for -9999 in the data)"
             << "[end-entry]";
        throw 17;
    }
    // Must be known before the end of this method, where a weight from 2 to just under 2.001
    // selects squared distances: a maximum distance of 300 is then held as 90000.
    ReadControlValue(f, "%lf", &idwWeight, "idw-weight in ");
    ReadControlValue(f, "%lf", &fractionIdw, "fraction of idw on weighted interpolation (method 3)");
    ReadControlValue(f, "%lf", &maxDistance, "maximum distance in ");
    ReadControlValue(f, "%lf", &anisotropySlope, "slope of the main axis of the anisotropy ellipse in ");
    ReadControlValue(f, "%lf", &anisotropyRatio, "anisotropy b/a in ");
    // PostProcess compares the scaled result with the limits and applies the scenario afterwards,
    // so a scenario can carry a result past them. Limit and replacement are separate: with scaling
    // factor 2, lower limit 0.1 and replacement 0, a raw 0.04 becomes 0.08 and then 0.
    ReadControlValue(f, "%lf", &lowerLimit, "lower limit of results in ");
    ReadControlValue(f, "%lf", &lowerReplacement, "lower replacement for limit-exceeding results in ");
    ReadControlValue(f, "%lf", &upperLimit, "upper limit of results in ");
    ReadControlValue(f, "%lf", &upperReplacement, "upper replacement for limit-exceeding results in ");
    ReadControlValue(f, "%d", &SzenUse, "SzenUse in ");
    // Only 1 applies climate scenarios.
    SzenUse = CheckSwitch(msg, {f.name(), f.tokenLine(), section}, FindSwitchSet("[meteorological input]", "SzenUse"),
                          SzenUse, ERR_CONTROLFILE);
    if (SzenUse == 1) {
        ReadControlValue(f, "%d", &SzenMeth, "SzenMeth in ");
        // Both modes take one grid per month; PostProcess adds the grid value in mode 6 and
        // multiplies by it in mode 5.
        if (SzenMeth == 5 || SzenMeth == 6) {
            // LoadScenarioGrid returns without loading if there are fewer than 12 names, and it
            // picks the name by month - 1.
            scenarioGridNames.assign(12, std::string());
            for (int month = 1; month <= 12; ++month) {
                std::string word;
                if (f.readToken(word) != controlfile::OK) {
                    *msg << "FATAL: error in control file: scenario grid for month " << month << " in " << name
                         << " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
                            "referring to each of the 12 months if using scenario method 5.\nHowever, if methods "
                            "0..4 are used, NO FILENAMES are allowed there\n (for backwards compatibility reasons)"
                         << "[end-entry]";
                    throw 17;
                }
                scenarioGridNames[static_cast<size_t>(month - 1)] = word;
                f.skipRestOfLine();
            }
        } else {
            ReadControlValue(f, "%d", &SzenNum, "SzenNum in ");
            // A negative count means no rows; ScenarioValueAt then finds none and leaves the
            // results unchanged.
            if (SzenNum < 0) SzenNum = 0;
            // Rows are taken as they come, so a count beyond the rows given allocates
            // nothing before the first missing row is refused.
            scenarioTable.clear();
            for (int r = 1; r <= SzenNum; ++r) {
                // Each row has 15 columns: x, y, the twelve monthly values, and a last one that
                // UpdateScenarioTable fills with the value interpolated for the day. Both readers
                // of the table use the same stride of 15.
                scenarioTable.resize(static_cast<size_t>(r) * 15, 0.0);
                // Fetched anew for each row, since the resize above may have moved the table.
                double* row = scenarioTable.data() + static_cast<size_t>(r - 1) * 15;
                for (int c = 1; c <= 14; ++c) {
                    std::string word;
                    double v;
                    if (f.readToken(word) != controlfile::OK || !wholeNumber(word, v)) {
                        *msg << "FATAL: error! scenario-data row " << r << ", column " << c << " in " << name
                             << ": read error!" << "[end-entry]";
                        throw 48;
                    }
                    // Mode 3 gives changes in percent, turned here into the factors PostProcess
                    // multiplies by: 10 becomes 1.1 and -20 becomes 0.8. Columns 1 and 2 are
                    // coordinates and stay as read.
                    if (SzenMeth == 3 && c >= 3) v = v / 100 + 1;
                    row[c - 1] = v;
                }
                SkipRowRest(f, "scenario-data row " + std::to_string(r) + " of [" + name + "]", 14);
            }
        }
    }
    // The 1/d^2 path compares squared distances: its maximum distance is held squared.
    maxDistanceCompare = std::floor(1000 * idwWeight) == 2000 ? maxDistance * maxDistance : maxDistance;
    CloseControlFile();
}
