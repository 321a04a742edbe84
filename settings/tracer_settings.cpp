// Reading of "[substance_transport]": the tracer count and one line per tracer with
// its name and keyword items.
#include "settings/tracer_settings.h"
#include "settings/table_text.h"

#include "framework/control_ranges.h"
#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/value_ranges.h"

#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char Q = '"';
constexpr size_t kMaxLineChars = 1199;  // longest tracer line
constexpr size_t kMaxWord = 299;        // longest path or extension

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

const char* skipBlanks(const char* p) {
    while (*p && isBlank(*p)) ++p;
    return p;
}

// The next blank-separated word from p (as "%s" reads it); false when there is none.
bool readWord(const char* p, std::string& word, const char** next = nullptr) {
    p = skipBlanks(p);
    const char* b = p;
    while (*p && !isBlank(*p)) ++p;
    if (p == b) return false;
    word.assign(b, p);
    if (next) *next = p;
    return true;
}

// Whether word stands in text as a word of its own (blanks, separators or the line's
// ends around it), so "non-evaporating" is not "evaporating".
bool hasWord(const std::string& text, const char* word) {
    const size_t n = std::strlen(word);
    auto edge = [&](char ch) { return isBlank(ch) || ch == ';' || ch == ','; };
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
        const bool before = p == 0 || edge(text[p - 1]);
        const bool after = p + n >= text.size() || edge(text[p + n]);
        if (before && after) return true;
    }
    return false;
}

const char* const kConcentrationUnits[] = {"mg/l", "g/l", "kg/kg", nullptr};
const char* const kDayUnit[] = {"d", nullptr};

bool isUnit(const std::string& w) {
    for (const char* const* u = kConcentrationUnits; *u; ++u)
        if (w == *u || w == "Kg/Kg") return true;
    return false;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int* error, messagestream* m, const ModelSettings& s, int* count,
                                   tracerrecord** table)
    : modelobject(modelobject::Context{m, s.controlFile, s.writeAscii, s.writeDouble, s.writeNetcdf,
                                       s.inputDirectory, s.outputDirectory, s.processRegions}) {
    *error = 0;
    try {
        std::snprintf(ModuleName, sizeof ModuleName, "tracer_ini");
        count_ = 0;
        table_.clear();
        ReadSection();
        *count = count_;
        *table = Table();
    } catch (int code) {
        CloseControlFile();
        *error = code;
    } catch (...) {
        CloseControlFile();
        *error = ERR_OTHER_EXCEPTION;
    }
}

void tracer_ini_class::ReadSection() {
    OpenControlFile();
    FindSection("[substance_transport]", true);
    int n = 0;
    ReadControlValue(controlFile, "%d", &n, " number of tracers in ");
    if (n > kMaxTracers) {
        *msg << "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"
             << "[end-entry]";
        throw 58;
    }
    if (n < 0) {
        *msg << "FATAL: the number of tracers " << n << " in [substance_transport] of " << ControlSourceName(controlFileName)
             << " (line " << controlFile.tokenLine() << ") must not be negative" << "[end-entry]";
        throw 58;
    }
    if (n > 0) {
        table_.assign(static_cast<size_t>(n) + 1, tracerrecord{});
        for (int i = 1; i <= n; ++i) {
            *msg << "reading parameters for tracer " << i << " ..." << "[end-entry]";
            // Lines left empty by removed comments are skipped; the file's end gives an
            // empty line, which fails as a line without keywords.
            std::string line;
            controlfile::Status st = controlfile::OK;
            do {
                st = controlFile.readLine(line);
            } while (st != controlfile::AT_END && line.find_first_not_of(" \t\r") == std::string::npos &&
                     !controlFile.eof());
            if (st == controlfile::TOO_LONG || line.size() > kMaxLineChars) {
                *msg << "FATAL: line " << controlFile.tokenLine() << " of " << ControlSourceName(controlFileName) << " (tracer " << i
                     << " in [substance_transport]) is longer than " << static_cast<long>(kMaxLineChars)
                     << " characters" << "[end-entry]";
                throw static_cast<int>(ERR_CONTROLFILE);
            }
            ParseTracerLine(line, i);
            *msg << "done." << "[end-entry]";
        }
    }
    WarnLinesLeftUnread(controlFile, "the " + std::to_string(n) + " tracer lines the count of [substance_transport] gives");
    CloseControlFile();
    count_ = n;
}

void tracer_ini_class::ParseTracerLine(const std::string& line, int i) {
    tracerrecord& t = table_[static_cast<size_t>(i)];
    const int n = static_cast<int>(table_.size()) - 1;

    // Name: the first word, cut to three characters, padded with '_', lower case.
    const char* after = line.c_str();
    std::string word;
    if (!readWord(line.c_str(), word, &after)) after = line.c_str() + line.size();
    std::string name = word.substr(0, 3);
    name.resize(3, '_');
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    t.name = name;
    for (int k = 1; k < i; ++k) {
        if (table_[static_cast<size_t>(k)].name == name) {
            *msg << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
                 << " and substance #" << k << " have the same\nfirst 3 chars (lowercase) in its name (" << name
                 << " <-> " << table_[static_cast<size_t>(k)].name
                 << ")\n\n--------------------------------------------------\n" << "[end-entry]";
            throw 59;
        }
    }

    // The keyword items follow the name.
    const std::string rest(after);
    const char* base = rest.c_str();
    auto has = [&](const char* key) { return rest.find(key) != std::string::npos; };
    // Position just after the first '=' that follows key, or null.
    auto afterEquals = [&](const char* key) -> const char* {
        size_t k = rest.find(key);
        // Without its '=' the keyword would take the value of the keyword after it.
        static const std::vector<const char*> keys = {"half_time", "min_conc", "max_conc", "soilini", "gwini",
                                                      "statcode",  "gridcode", "path",     "statext", "gridext"};
        const std::string between = tabletext::MissingEqualsText(rest, k, std::strlen(key), keys);
        if (!between.empty()) {
            *msg << "FATAL: error reading " << key << " for tracer " << i << " (control file " << controlFile.name()
                 << ", line " << controlFile.tokenLine() << "): the keyword is followed by " << Q << between << Q
                 << ", not by " << Q << "=" << Q << " (write " << key << " = <value>)" << "[end-entry]";
            throw 56;
        }
        size_t eq = rest.find('=', k + std::strlen(key));
        return eq == std::string::npos ? nullptr : base + eq + 1;
    };

    // The number after a key's '=' (up to a blank, ';' or ','; units: words that may
    // follow it without a blank). A field that is not one number is refused, naming it.
    auto readNumber = [&](const char* key, const char* p, double& v, const char** next = nullptr,
                          const char* const* units = nullptr, bool integer = false) {
        const std::string text(p);
        const numberfield f = ReadNumberField(text, 0, ";,", true, integer, units);
        if (f.status == numberfield::NOT_ONE_NUMBER) {
            *msg << "FATAL: error reading " << key << " for tracer " << i << " (control file " << controlFile.name()
                 << ", line " << controlFile.tokenLine() << "): " << NumberFieldFault(f, key, integer)
                 << "[end-entry]";
            throw 56;
        }
        if (f.status != numberfield::OK) return false;
        v = f.value;
        if (next) *next = p + f.end;
        return true;
    };
    auto readInt = [&](const char* key, const char* p, int& v) {
        double d = 0;
        if (!readNumber(key, p, d, nullptr, nullptr, true)) return false;
        v = static_cast<int>(d);
        return true;
    };

    // Where the line stands, after a message that does not name it.
    auto reportLine = [&] {
        *msg << "FATAL: --> control file " << controlFile.name() << ", line " << controlFile.tokenLine()
             << ": tracer " << i << "[end-entry]";
    };

    // Radioactivity and half-life: the keywords are words of their own.
    if (hasWord(rest, "radioactive") || hasWord(rest, "non_radioactive")) {
        if (hasWord(rest, "non_radioactive")) {
            t.radioactive = 0;
            t.half_time = -9999;
        } else {
            t.radioactive = 1;
            if (!has("half_time")) {
                *msg << "FATAL: error in tracer_info_table tracer " << i << ": need a " << Q << "half_time"
                     << " = xxxx d" << Q << " sequence!" << "[end-entry]";
                throw 56;
            }
            const char* p = afterEquals("half_time");
            if (!p) {
                *msg << "FATAL: error reading half_time for tracer " << i << ": no " << Q << "half_time" << " ="
                     << Q << " found!" << "[end-entry]";
                throw 56;
            }
            double v = 0;
            std::string unit;
            const char* q = nullptr;
            if (!readNumber("half_time", p, v, &q, kDayUnit) || !readWord(q, unit)) {
                *msg << "FATAL: error reading " << "half_time" << " for tracer " << i << "[end-entry]";
                throw 56;
            }
            if (unit != "d") {
                *msg << "FATAL: error reading " << "half_time" << " for tracer " << i << ": no " << Q << "d" << Q
                     << " for measure found!" << "[end-entry]";
                throw 56;
            }
            if (v < 0) {
                *msg << "FATAL: error in " << "half_time" << " for tracer " << i << ": must be greater than 0!"
                     << "[end-entry]";
                throw 56;
            }
            t.half_time = v;
        }
    } else {
        *msg << "FATAL: error reading parameters for tracer " << i << ":\n need a key word " << Q << "radioactive"
             << Q << " or " << Q << "non_radioactive" << Q << "\n(may be, the number of tracers (" << n
             << ") is wrong?\n" << "[end-entry]";
        reportLine();
        throw 56;
    }

    // Evaporation.
    if (hasWord(rest, "non_evaporating")) {
        t.evaporating = 0;
    } else if (hasWord(rest, "evaporating")) {
        t.evaporating = 1;
    } else {
        *msg << "FATAL: error reading parameters for tracer " << i << ":\n need a key word " << Q << "evaporating"
             << Q << " or " << Q << "non_evaporating" << Q << "\n(may be, the number of tracers (" << n
             << ") is wrong?" << "[end-entry]";
        reportLine();
        throw 56;
    }

    // Concentrations: keyword, a '=' after it, a number after that.
    auto needKey = [&](const char* key) {
        if (has(key)) return;
        *msg << "FATAL: error reading parameters for tracer " << i << ":\nneed a key word " << Q << key << " = xxxx"
             << Q << "[end-entry]";
        throw 56;
    };
    auto needEquals = [&](const char* key) {
        const char* p = afterEquals(key);
        if (p) return p;
        *msg << "FATAL: error reading " << key << " for tracer " << i << ": no " << Q << key << " =" << Q
             << " found!" << "[end-entry]";
        throw 56;
    };

    needKey("min_conc");
    {
        const char* p = needEquals("min_conc");
        if (!readNumber("min_conc", p, t.min_conc)) {
            *msg << "FATAL: error reading " << "min_conc" << " for tracer " << i << "[end-entry]";
            throw 56;
        }
    }
    needKey("max_conc");
    {
        const char* p = needEquals("max_conc");
        const char* q = nullptr;
        // An unreadable upper limit is an error: taken as 0 it would clamp every
        // concentration of the tracer to 0.
        if (!readNumber("max_conc", p, t.max_conc, &q, kConcentrationUnits)) {
            *msg << "FATAL: error reading " << "max_conc" << " for tracer " << i << "[end-entry]";
            throw 56;
        }
        std::string unit;
        if (readWord(q, unit) && !isUnit(unit)) {
            *msg << "FATAL: error reading max_conc for tracer " << i
                 << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " << unit
                 << "[end-entry]";
            throw 56;
        }
    }
    for (auto [key, target] : {std::pair<const char*, double*>{"soilini", &t.soilini}, {"gwini", &t.gwini}}) {
        needKey(key);
        const char* p = needEquals(key);
        if (!readNumber(key, p, *target)) {
            *msg << "FATAL: error reading " << key << " for tracer " << i << "!" << "[end-entry]";
            throw 56;
        }
        // A start concentration is an amount per volume or mass of water: 0 or more (the
        // upper bound only keeps out a slip such as 1e300).
        CheckControlRange(msg, {controlFile.name(), controlFile.tokenLine(), "tracer " + std::to_string(i) + " (" + name + ")"},
                          "[substance_transport]", key, *target, 56);
    }
    // The limits are concentrations as well; max_conc caps what leaves a storage, and
    // below 0 would make tracer from nothing. No computation reads min_conc: any finite
    // value runs, named where it is most likely a slip.
    const valuesource where{controlFile.name(), controlFile.tokenLine(), "tracer " + std::to_string(i) + " (" + name + ")"};
    for (const auto& [key, v] : {std::pair{"min_conc", t.min_conc}, {"max_conc", t.max_conc}})
        CheckControlRange(msg, where, "[substance_transport]", key, v, 56);
    auto warn = [&](const std::string& text) {
        *msg << "WARNING: control file " << where.file << ", line " << where.line << ": " << where.context << ": "
             << text << "[end-entry]";
    };
    if (t.min_conc > t.max_conc)
        warn("min_conc = " + ValueText(t.min_conc) + " is above max_conc = " + ValueText(t.max_conc) +
             "; no computation uses min_conc, max_conc caps the tracer as written");
    else if (t.min_conc > t.soilini || t.min_conc > t.gwini)
        warn("min_conc = " + ValueText(t.min_conc) + " is above the start concentration " +
             (t.min_conc > t.soilini ? "soilini = " + ValueText(t.soilini) : "gwini = " + ValueText(t.gwini)) +
             "; no computation uses min_conc, the tracer starts as written");

    // Codes and names right after their exact keyword texts.
    auto missing = [&](const char* what) {
        *msg << "FATAL: error reading " << what << " for tracer " << i << ":\nneed a key word " << Q << what
             << " = xxxx" << Q << "[end-entry]";
        throw 56;
    };
    auto unreadable = [&](const char* what) {
        *msg << "FATAL: error reading " << what << " for tracer " << i << "!" << "[end-entry]";
        throw 56;
    };
    for (auto [what, target] : {std::pair<const char*, int*>{"statcode", &t.statcode}, {"gridcode", &t.gridcode}}) {
        const std::string key = std::string(what) + " =";
        size_t k = rest.find(key);
        if (k == std::string::npos) missing(what);
        if (!readInt(what, base + k + key.size(), *target)) unreadable(what);
    }
    for (auto [what, target] : {std::pair<const char*, std::string*>{"path", &t.path},
                                {"statext", &t.statext},
                                {"gridext", &t.gridext}}) {
        const std::string key = std::string(what) + " =";
        size_t k = rest.find(key);
        if (k == std::string::npos) missing(what);
        if (!readWord(base + k + key.size(), *target)) unreadable(what);
        if (target->size() > kMaxWord) {
            *msg << "FATAL: error reading " << what << " for tracer " << i << ": the value " << *target
                 << " is longer than " << static_cast<long>(kMaxWord) << " characters" << "[end-entry]";
            throw 56;
        }
    }
    t.decayFactor = 0;
    // A misspelt key is not read (its value is the default's or the error above), and of
    // a key given twice the first is read: both are named.
    static const std::vector<std::string> kKeys = {"half_time", "min_conc", "max_conc", "soilini", "gwini",
                                                   "statcode",  "gridcode", "path",     "statext", "gridext"};
    for (const keyslip& s : KeySlips(rest, kKeys, "a tracer line", true))
        *msg << "WARNING: control file " << controlFile.name() << ", line " << controlFile.tokenLine() << ": tracer "
             << i << " (" << name << "): " << s.text << "[end-entry]";
}

void tracer_ini_class::ReleaseModule() {
    table_.clear();
    table_.shrink_to_fit();
    count_ = 0;
    modelobject::ReleaseModule();
}
