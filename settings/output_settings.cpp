// The model-wide sections: output settings, output list, coordinates, the names of
// the meteorological inputs, model time, radiation correction and sub-steps.
#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "framework/control_ranges.h"
#include "framework/value_ranges.h"
#include "settings/defaultini.h"
#include "framework/switch_sets.h"

namespace {


// Value of a keyword item: the first item after the first '=' that follows the
// keyword; a word runs to the next blank. rest receives what follows it on the line.
bool keywordWord(const std::string& line, const std::string& key, std::string& word, std::string* rest = nullptr) {
    size_t k = line.find(key);
    if (k == std::string::npos) return false;
    size_t eq = line.find('=', k + key.size());
    if (eq == std::string::npos) return false;
    size_t b = line.find_first_not_of(" \t", eq + 1);
    if (b == std::string::npos) return false;
    size_t e = line.find_first_of(" \t\r\n", b);
    word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (rest) {
        const size_t r = e == std::string::npos ? std::string::npos : line.find_first_not_of(" \t\r\n", e);
        *rest = r == std::string::npos ? std::string() : line.substr(r, line.find_last_not_of(" \t\r\n") - r + 1);
    }
    return !word.empty();
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool keywordFlag(const std::string& line, const std::string& key, bool& flag) {
    std::string w;
    if (!keywordWord(line, key, w)) return false;
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    if (end == w.c_str()) return false;
    flag = v != 0;
    return true;
}

bool blankLine(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

void defaultini::ReadOutputSettings() {
    if (!controlFile.open(controlFileName)) {
        *msg << "FATAL: Error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        throw 28;
    }
    struct Closer {
        controlfile& f;
        ~Closer() { f.close(); }
    } closer{controlFile};
    controlfile& cf = controlFile;

    firstSwitch = 0;
    FindSection("[output_interval]", true);
    ReadControlValue(cf, "%d", &outputInterval, "output control");
    // Values 2 to 4 are not checked: an unreadable one keeps its initial value. A
    // WARNING names its line, as a value line left out shifts every value after it
    // and takes the first option line as value 4.
    auto unreadValue = [&](int number, const char* what, const std::string* line) {
        *msg << "WARNING: control file " << cf.name();
        if (line)
            *msg << ", line " << cf.tokenLine() << " (\"" << *line << "\"): value " << number
                 << " of [output_interval], " << what << ", is no number and stays 0; the line is not read as an "
                 << "option line (is a value line missing above it?)";
        else
            *msg << ": the file ends before value " << number << " of [output_interval], " << what
                 << ", which stays 0";
        *msg << "[end-entry]";
    };
    // A value that begins as a number but is not one ("1x", "0,5", "1 5") is refused.
    auto refuse = [&](int number, const char* what, const numberfield& f, bool integer) {
        *msg << "FATAL: error in control file " << cf.name() << ", line " << cf.tokenLine() << ": "
             << NumberFieldFault(f, "value " + std::to_string(number) + " of [output_interval], " + what, integer)
             << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    };
    auto optionalInt = [&](int& target, int number, const char* what) {
        std::string line;
        if (cf.readLine(line) != controlfile::OK && line.empty()) return unreadValue(number, what, nullptr);
        const numberfield f = ReadNumberField(line, 0, "", false, true);
        if (f.status == numberfield::OK) {
            target = static_cast<int>(f.value);
            WarnRowSurplus(cf.name(), cf.tokenLine(), line.substr(f.end),
                           "the line of value " + std::to_string(number) + " of [output_interval]", 1);
        }
        else if (BeginsAsNumber(f.text)) refuse(number, what, f, true);
        else unreadValue(number, what, &line);
    };
    int s1 = 0, s2 = 0;
    // Any value other than 0 and 1 runs as 1 (the first switch) or 0 (the second),
    // with a WARNING.
    optionalInt(s1, 2, "the switch of the station-radius warning");
    firstSwitch = CheckSwitch(msg, cf, "[output_interval]", "station-radius warning", s1, ERR_CONTROLFILE);
    optionalInt(s2, 3, "the unit switch of the routed discharge (1 m3/s, 0 mm)");
    secondSwitch = CheckSwitch(msg, cf, "[output_interval]", "routed-discharge unit", s2, ERR_CONTROLFILE);
    {
        const char* what = "min_to_int_end";
        std::string line;
        if (!(cf.readLine(line) != controlfile::OK && line.empty())) {
            const numberfield f = ReadNumberField(line, 0, "", false);
            if (f.status == numberfield::OK) {
                min_to_int_end = f.value;
                WarnRowSurplus(cf.name(), cf.tokenLine(), line.substr(f.end),
                               "the line of value 4 of [output_interval]", 1);
            }
            else if (BeginsAsNumber(f.text)) refuse(4, what, f, false);
            else unreadValue(4, what, &line);
        } else {
            unreadValue(4, what, nullptr);
        }
        // Minutes from the data's hour stamp to the step's end cannot be negative: such a
        // value is taken as 0, and a lost digit or sign would shift every step unseen.
        if (min_to_int_end < 0) {
            *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine()
                 << ": value 4 of [output_interval], min_to_int_end = " << ValueText(min_to_int_end)
                 << " minutes, is below 0 and is taken as 0 (the hour stamps of the data mark the end of the step; "
                    "1440 in a daily run whose stamps mark its start)"
                 << "[end-entry]";
            min_to_int_end = 0;
        }
    }
    // Option lines up to the first empty line or the end of the file.
    std::map<std::string, long> optionLines;
    for (;;) {
        std::string line;
        controlfile::Status st = cf.readLine(line);
        if (st == controlfile::AT_END && line.empty()) break;
        // A last line without its line end is not used (an option line there is named).
        const bool last = cf.eof();
        if (st == controlfile::TOO_LONG) {
            *msg << "FATAL: line " << cf.tokenLine() << " of the control file " << cf.name()
                 << " is longer than " << static_cast<long>(MAX_LINE) << " characters" << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        if (blankLine(line)) {
            if (!last) WarnLinesAfterBlank(*msg, cf, "the option lines of [output_interval]");
            break;
        }
        line.erase(0, line.find_first_not_of(" \t"));
        // The keyword that decides the line: the first of them it contains.
        static const std::vector<std::string> kOptions = {"WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids",
                                                          "InitialStateDirectory", "DefaultOutputDirectory"};
        const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                         [&](const std::string& k) { return line.find(k) != std::string::npos; });
        if (last) {
            if (option != kOptions.end())
                *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": the last line (\""
                     << Trimmed(line).substr(0, 80) << "\") has no line end and is not read; the option " << *option
                     << " of [output_interval] keeps its setting (end the line to have it read)" << "[end-entry]";
            break;
        }
        if (option == kOptions.end()) {
            const std::vector<keyword> keys = KeysBeforeEquals(line);
            std::string word = keys.empty() ? line.substr(0, line.find_first_of(" \t=")) : keys.front().word;
            if (warnings.Allow(msg, "control file " + cf.name(), "option line of [output_interval] not read"))
                *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": the option line \""
                     << Trimmed(line).substr(0, 80) << "\" of [output_interval] holds none of the options "
                     << "WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory and "
                     << "DefaultOutputDirectory and is not read" << MeantText(word, kOptions) << "[end-entry]";
        } else {
            const auto [seen, added] = optionLines.emplace(*option, cf.tokenLine());
            // Capped like the unread option lines: a file of thousands of copies of one
            // line gives 20 WARNINGs and their count, not one each.
            if (!added) {
                if (warnings.Allow(msg, "control file " + cf.name(), "option of [output_interval] given again"))
                    *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": the option "
                         << *option << " of [output_interval] is given again (first on line " << seen->second
                         << "); the later one (line " << cf.tokenLine() << ") is read" << "[end-entry]";
                seen->second = cf.tokenLine();
            }
        }
        // A flag is 0 (off) or 1 (on). Another whole number counts as on, text that does
        // not begin as a number leaves the flag as it was: both are named, as the grids
        // would silently come out in another form.
        auto flag = [&](const char* key, bool& target) {
            std::string w;
            const bool given = keywordWord(line, key, w);
            if (given && w.size() > 1 && w.back() == ';') w.pop_back();  // "= 1;"
            long v = 0;
            const bool whole = given && ParseWholeInteger(w, v);
            if (whole && (v == 0 || v == 1)) {
                target = v == 1;
                return;
            }
            const bool read = given && keywordFlag(line, key, target);
            if (!warnings.Allow(msg, "control file " + cf.name(), "option of [output_interval] without a flag"))
                return;
            *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": ";
            if (given)
                *msg << "the value \"" << w << "\" of " << key << " in [output_interval] is no flag (0 or 1); ";
            else
                *msg << key << " in [output_interval] has no value after its = sign; ";
            if (read)
                *msg << "it is read as " << (target ? "1 (on)" : "0 (off)");
            else
                *msg << "it is not read, and " << key << " stays " << (target ? "1 (on)" : "0 (off)");
            *msg << "[end-entry]";
        };
        std::string word;
        if (line.find("WriteAsciiGrids") != std::string::npos) {
            flag("WriteAsciiGrids", writeAscii);
        } else if (line.find("WriteDoubleGrids") != std::string::npos) {
            flag("WriteDoubleGrids", writeDouble);
        } else if (line.find("WriteNetcdfGrids") != std::string::npos) {
            flag("WriteNetcdfGrids", writeNetcdf);
        } else if (line.find("InitialStateDirectory") != std::string::npos) {
            std::string rest;
            if (keywordWord(line, "InitialStateDirectory", word, &rest)) {
                inputDirectory = FolderPrefix("InitialStateDirectory", word, rest, cf);
                hasInputDirectory = true;
            }
        } else if (line.find("DefaultOutputDirectory") != std::string::npos) {
            std::string rest;
            if (keywordWord(line, "DefaultOutputDirectory", word, &rest)) {
                outputDirectory = FolderPrefix("DefaultOutputDirectory", word, rest, cf);
                hasOutputDirectory = true;
            }
        }
    }

    FindSection("[output_list]", true);
    int n = 0;
    {
        std::string tok;
        long v = 0;
        if (cf.readToken(tok) != controlfile::OK)
            ControlFileError("number of subbasins in output list", ModuleName,
                             "control file " + cf.name() + " ends before the value");
        if (!ParseWholeInteger(tok, v))
            ControlFileError("number of subbasins in output list", ModuleName,
                             "control file " + cf.name() + ", line " + std::to_string(cf.tokenLine()) +
                                 ": the value \"" + tok + "\" of the number of subbasins in [output_list] is not a "
                                 "whole integer");
        n = static_cast<int>(std::clamp(v, 0L, 1000000L));
    }
    outputList.clear();
    for (int i = 0; i < n; ++i) {
        int code = 0;
        ReadControlValue(cf, "%d", &code, "codes in output-list");
        outputList.push_back(code);
    }
    if (n == 0) cf.skipRestOfLine();
    WarnLinesLeftUnread(cf, "the " + std::to_string(n) + " sub-basin codes the count of [output_list] gives");
    for (size_t i = 1; i < outputList.size(); ++i) {
        if (outputList[i - 1] >= outputList[i]) {
            *msg << "FATAL: \nError in control file: order of subbasin codes in output_list!\nif output should be "
                    "written for a specified set of subbasins,\n(specified by a statcode of 5 for averaging in "
                    "time or 6 for summing in time)\nthan the codes has to be arranged in ascendend order\n.look "
                    "in [output_list]\n"
                 << "[end-entry]";
            throw 97;
        }
    }

    FindSection("[coordinates]", true);
    // The solar geometry runs on the site: a latitude or longitude that is no place on
    // the earth is refused rather than turned into radiation and evapotranspiration.
    ReadControlValue(cf, "%lf", &geoLatitude, "geographic latitude");
    CheckControlRange(msg, {cf.name(), cf.tokenLine(), "[coordinates]"}, "[coordinates]", "geographic latitude",
                      geoLatitude, ERR_CONTROLFILE);
    ReadControlValue(cf, "%lf", &geoLongitude, "geographic longitude");
    if (std::fabs(geoLongitude) > 180) {
        // Beyond a full turn the value is kept as the solar geometry reads it, modulo 360.
        const double written = geoLongitude;
        if (std::fabs(geoLongitude) > 360) geoLongitude = std::fmod(geoLongitude, 360.0);
        double east = std::fmod(written, 360.0);
        if (east > 180) east -= 360;
        if (east <= -180) east += 360;
        *msg << "INFO: control file " << cf.name() << ", line " << cf.tokenLine() << ": the geographic longitude "
             << written << " is taken as " << east << " degrees east ("
             << (std::fabs(written) > 360 ? "whole turns" : "a full turn") << " of 360 degrees apart)"
             << "[end-entry]";
    }
    ReadControlValue(cf, "%lf", &referenceMeridian, "reference meridian");
    ReadControlValue(cf, "%lf", &timeShift, "time shift of data time to lokal time");

    FindSection("[meteo_data_count]", true);
    ReadControlValue(cf, "%d", &meteoCount, "number of meteorological variables");
    if (meteoCount < 0) {
        *msg << "FATAL: error in control file " << cf.name() << ", line " << cf.tokenLine()
             << ": the number of meteorological variables " << meteoCount << " in [meteo_data_count] is negative"
             << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }

    // The names are taken as the lines come, so a count far beyond the lines of the
    // section allocates nothing before it is refused.
    FindSection("[meteo_names]", true);
    meteoNames.clear();
    std::vector<long> nameLines;
    for (int i = 0; i < meteoCount; ++i) {
        std::string line;
        if (cf.readLine(line) == controlfile::AT_END && line.empty()) {
            *msg << "FATAL: error in control file " << cf.name() << ": [meteo_names] ends after " << i
                 << " names, but [meteo_data_count] gives " << meteoCount << "[end-entry]";
            throw static_cast<int>(ERR_CONTROLFILE);
        }
        std::vector<std::string> words;
        SplitString(line, " \t", words, false);
        meteoNames.push_back(words.empty() ? std::string() : words[0].substr(0, 200));
        nameLines.push_back(cf.tokenLine());
    }
    // Two inputs of one name would read one section and write one grid and one
    // statistics file twice over.
    std::map<std::string, size_t> firstOf;
    for (size_t i = 0; i < meteoNames.size(); ++i) {
        if (meteoNames[i].empty()) continue;
        const auto [at, added] = firstOf.emplace(meteoNames[i], i);
        if (!added)
            RefuseValue(msg, {cf.name(), nameLines[i], "[meteo_names]"},
                        "the name " + meteoNames[i] + " is listed again (it is name " + std::to_string(at->second + 1) +
                            " of the list); every meteorological input is listed once",
                        ERR_CONTROLFILE);
    }
    WarnLinesLeftUnread(cf, "the " + std::to_string(meteoCount) + " names the count of [meteo_data_count] gives");
}

// The directory put in front of relative file names. The name is one word, up to the
// first blank: further words on the line (other than a ';' comment) are left out with
// a WARNING that names them. An existing folder named without its closing "/" is that
// folder. A prefix that is no folder (a file-name stem such as "out/run1_") is taken
// as written, with a warning.
std::string defaultini::FolderPrefix(const char* key, const std::string& word, const std::string& rest,
                                     const controlfile& cf) {
    if (!rest.empty() && rest[0] != ';')
        *msg << "WARNING: control file " << cf.name() << ", line " << cf.tokenLine() << ": " << key
             << " is one word: \"" << word << "\" is taken, and the words after it (\"" << rest
             << "\") are left out. A folder name cannot hold blanks: rename the folder or give a link to it without "
             << "blanks" << "[end-entry]";
    const bool folder = isFolder(word);
    if (word.back() == '/') return word;
    if (folder) {
        *msg << "INFO: " << key << " \"" << word << "\" is taken as the folder \"" << word << "/\"" << "[end-entry]";
        return word + "/";
    }
    *msg << "WARNING: " << key << " \"" << word << "\" (control file " << cf.name() << ", line " << cf.tokenLine()
         << ") is no existing folder and does not end with \"/\": it is put in front of every file name as it "
         << "is (\"" << word << "<file name>\"). Write \"" << word << "/\" for a folder" << "[end-entry]";
    return word;
}

void defaultini::ReadModelTime() {
    FindSection("[model_time]", true);
    controlfile& cf = controlFile;
    long v[8];
    const char* labels[8] = {"starting hour in ", "starting day in ", "starting month in ", "starting year in ",
                             "end hour in ",      "and day in ",      "end month in ",      "end year in "};
    long written[8], lines[8];
    for (int i = 0; i < 8; ++i) {
        ReadControlValue(cf, "%ld", &v[i], labels[i]);
        written[i] = v[i];
        lines[i] = cf.tokenLine();
    }
    for (int i : {3, 7})
        if (v[i] < 1000) v[i] += 1900;
    for (int i : {2, 6}) v[i] = std::clamp(v[i], 1L, 12L);
    // February of the end year gives the month-length table and bounds the end day;
    // the start day is bounded by its own year's February, so that a run (or a restart)
    // starting on 29 February of a leap year starts on that day whatever year it ends in.
    const int febEnd = IsLeapYear(v[7]) ? 29 : 28;
    daysPerMonth[1] = febEnd;
    v[5] = std::clamp(v[5], 1L, static_cast<long>(DaysInMonth(v[6], v[7])));
    v[1] = std::clamp(v[1], 1L, static_cast<long>(DaysInMonth(v[2], v[3])));
    startDate[0] = v[0];
    startDate[1] = v[1];
    startDate[2] = v[2];
    startDate[3] = v[3];
    SetEndTime(v[7], v[6], v[5], v[4]);
    if (timekey(v[3], v[2], v[1], v[0]) > endTimekey) {
        *msg << "FATAL: error in control file " << cf.name() << ", [model_time]: the end " << v[5] << "." << v[6]
             << "." << v[7] << " " << v[4] << " h lies before the start " << v[1] << "." << v[2] << "." << v[3]
             << " " << v[0] << " h" << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    // A month or day the bounds above moved is said, with the date taken.
    for (int first : {0, 4}) {
        const int day = first + 1, month = first + 2, year = first + 3;
        if (v[day] == written[day] && v[month] == written[month]) continue;
        const bool both = v[day] != written[day] && v[month] != written[month];
        *msg << "WARNING: control file " << cf.name()
             << (both ? ", lines " + std::to_string(lines[day]) + " and " + std::to_string(lines[month])
                      : ", line " + std::to_string(lines[v[month] != written[month] ? month : day]))
             << ", [model_time]: the "
             << (first == 0 ? "start" : "end") << " date day " << written[day] << ", month " << written[month]
             << " is no date of the calendar; " << v[day] << "." << v[month] << "." << v[year]
             << " is taken (the month is limited to 1 to 12, then the day to the days of that month)"
             << "[end-entry]";
    }
}

void defaultini::ReadRadiationCorrection() {
    if (!FindSection("[radiation_correction]", false)) ControlFileError("[radiation_correction]", "(EOF)");
    std::string tok;
    if (controlFile.readToken(tok) != controlfile::OK) return;
    // A word that is no number reads as 0; one that begins as a number must be one.
    int v = 0;
    if (ParseWholeInteger(tok, v)) {
        radiationCorrectionValue = v;
    } else if (BeginsAsNumber(tok)) {
        *msg << "FATAL: error in control file " << controlFile.name() << ", line " << controlFile.tokenLine()
             << ": the value \"" << tok << "\" of [radiation_correction] is not one whole number" << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    } else {
        radiationCorrectionValue = 0;
    }
}

int defaultini::ReadSubstepCount() {
    OpenControlFile();
    int n = 1;
    if (FindSection("[soil_surface_groundwater_substeps]", false)) {
        ReadControlValue(controlFile, "%d", &n,
                         "sub step counter from [soil_surface_groundwater_substeps] not found");
        if (n < 1) {
            // A run needs at least one sub-step per time step.
            *msg << "ERROR: the sub-step count " << n << " in [soil_surface_groundwater_substeps] of "
                 << ControlSourceName(controlFileName) << " must be at least 1" << "[end-entry]";
            ControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", ModuleName);
        }
    }
    CloseControlFile();
    substepCount = n;
    return n;
}
