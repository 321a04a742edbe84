/*
 * Writes warnings about names in the control file that the readers would pass over in silence:
 * unknown or repeated keys in a block or on a standard-grid line, and unknown section headings.
 * The three checks do not depend on each other; they only write messages and leave the text they
 * are given unchanged. Each asks Allowed before it writes, so a warning cap, where one is passed,
 * can hold messages back. Names are compared exactly, including upper and lower case, and the
 * message for an unknown name may suggest a similar known one.
 */
#include "settings/name_checks.h"

#include <algorithm>
#include <map>

#include "framework/controlfile.h"
#include "framework/known_names.h"
#include "framework/messagestream.h"
#include "framework/warning_cap.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

namespace {

// Whether a WARNING of kind may be written (always without a cap).
bool Allowed(messagestream& msg, warningcap* cap, const std::string& file, const std::string& kind) {
    return !cap || cap->Allow(&msg, "control file " + file, kind);
}

}  // namespace

void WarnBlockKeys(messagestream& msg, const std::string& copyPath, long firstLine, const std::string& text,
                   const std::string& entry, const std::string& blockKind, const std::vector<std::string>& known,
                   bool substring, const std::vector<std::string>& lastRead, warningcap* cap) {
    const size_t open = text.find('{');
    // Without an opening brace there is no block, and nothing is checked. Without a closing one
    // the block runs to the end of the text.
    if (open == std::string::npos) return;
    const size_t close = text.find('}', open);
    const std::string body = text.substr(open, close == std::string::npos ? std::string::npos : close - open);
    // The copy leaves out comment lines: its line of the block's first line is found
    // through the map to the user's lines, which rises with the line.
    long copyLine = firstLine;
    while (copyLine > 1 && ControlSourceLine(copyPath, copyLine) > firstLine) --copyLine;
    // pos counts from the opening brace, hence the added open. The line breaks before that place
    // are counted in the copy and only then mapped to the user's file: a key after three line
    // breaks is on copy line copyLine + 3. Adding the 3 to firstLine instead would be off wherever
    // comment lines were left out in between.
    auto lineOf = [&](size_t pos) {
        const long k = static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(open + pos), '\n'));
        return ControlSourceLine(copyPath, copyLine + k);
    };
    const std::string head =
        "WARNING: control file " + ControlSourceName(copyPath) + ", line ";
    // Collects the places of each known key, to be checked for repeats once the whole block has
    // been seen. Being a map, it gives those warnings in the order of the key names, not of the
    // file.
    std::map<std::string, std::vector<size_t>> given;
    for (const keyword& k : KeysBeforeEquals(body)) {
        if (Contains(known, k.word)) {
            given[k.word].push_back(k.pos);
            continue;
        }
        // The land-use reader finds a key inside a longer word when it stands there first.
        std::string readAs;
        if (substring)
            for (const std::string& key : known) {
                // Only the first place of the key in the whole block counts, and it must lie
                // inside this word. With "my_k_extinct" at position 10, "k_extinct" is found at 13
                // and both end at 22, so the word is read as that key. Had "k_extinct" already
                // stood earlier in the block, the longer word would be reported as not read.
                const size_t at = body.find(key);
                if (at != std::string::npos && at >= k.pos && at + key.size() <= k.pos + k.word.size()) {
                    readAs = key;
                    break;
                }
            }
        if (!Allowed(msg, cap, ControlSourceName(copyPath), "no key of " + blockKind)) continue;
        msg << head << lineOf(k.pos) << ": " << entry << ": \"" << k.word << "\" is no key of " << blockKind
            << (readAs.empty() ? " and is not read" : " and is read as " + readAs + ", which it contains")
            << MeantText(k.word, known) << "[end-entry]";
    }
    for (const auto& [key, at] : given) {
        if (at.size() < 2) continue;
        if (!Allowed(msg, cap, ControlSourceName(copyPath), "key given twice in " + blockKind)) continue;
        // lastRead lists the keys whose reader takes the last of several values; for the others
        // the message names the first.
        const bool last = Contains(lastRead, key);
        msg << head << lineOf(at.front()) << ": " << entry << ": " << key << " is given " << at.size()
            << " times (lines";
        for (size_t i = 0; i < at.size(); ++i) msg << (i ? (i + 1 == at.size() ? " and " : ", ") : " ") << lineOf(at[i]);
        msg << "); the " << (last ? "last" : "first") << " (line " << lineOf(last ? at.back() : at.front())
            << ") is read" << "[end-entry]";
    }
}

void WarnGridLineKeys(messagestream& msg, const std::string& file, long line, int position,
                      const std::string& identifier, const std::string& rest, const std::vector<const char*>& keys,
                      warningcap* cap) {
    // The keywords are turned into strings so that Contains compares their text and not their
    // addresses.
    const std::vector<std::string> known(keys.begin(), keys.end());
    std::map<std::string, int> count;
    for (const keyword& k : KeysBeforeEquals(rest)) {
        if (Contains(known, k.word)) {
            // Testing for exactly 2 gives one warning per keyword however often it is repeated.
            // The count comes first in the condition, so it rises even when the cap holds the
            // message back.
            if (++count[k.word] == 2 && Allowed(msg, cap, file, "keyword given twice on a standard-grid line"))
                msg << "WARNING: control file " << file << ", line " << line << ": the keyword " << k.word
                    << " of standard grid " << position << " (" << identifier
                    << ") is given twice; the first is read" << "[end-entry]";
            continue;
        }
        if (!Allowed(msg, cap, file, "no keyword of a standard-grid line")) continue;
        msg << "WARNING: control file " << file << ", line " << line << ": \"" << k.word
            << "\" is no keyword of a standard-grid line and is not read (standard grid " << position << ", "
            << identifier << ")" << MeantText(k.word, known) << "[end-entry]";
    }
}

const std::vector<std::string>& KnownSections() {
    // Built on the first call and shared afterwards. A section that a module newly reads has to be
    // entered here, brackets included, or WarnUnknownSections will report its heading as unread.
    static const std::vector<std::string> names = {
        // model-wide sections
        "[output_interval]", "[output_list]", "[coordinates]", "[meteo_data_count]", "[meteo_names]",
        "[model_time]", "[zone_grid]", "[elevation_model]", "[standard_grids]", "[variable_grids]",
        "[region_transition_distance]", "[soil_surface_groundwater_substeps]", "[substance_transport]",
        "[landuse_table]", "[multilayer_landuse]", "[soil_table]", "[irrigation]", "[irrigation_table]",
        "[SpinUp]", "[ExternalCoupling]",
        // the modules
        "[radiation_correction]", "[precipitation_correction]", "[RegionalSuperposition]", "[evapotranspiration]",
        "[snow_model]", "[interception_model]", "[SiltingUpModel]", "[unsatzon_model]", "[SurfaceRoutingModel]",
        "[groundwater_flow]", "[routing_model]", "[special_output]",
        // sections the modules read beside their own
        "[heat_transfer]", "[unsatzon_tuning]", "[permafrost]", "[ice_firn]", "[LayeredSnowModel]",
        "[LayeredSnowProperties]", "[lake_model]", "[groundwater_tuning]"};
    return names;
}

void WarnUnknownSections(messagestream& msg, const std::string& copyPath, const std::vector<std::string>& inputNames,
                         warningcap* cap) {
    // A copy, because the names of this run's inputs are added to it; they arrive without brackets
    // and get them here to match the headings.
    std::vector<std::string> known = KnownSections();
    for (const std::string& n : inputNames)
        if (!n.empty()) known.push_back("[" + n + "]");
    controlfile f;
    // A file that cannot be opened ends the check without a message.
    if (!f.open(copyPath)) return;
    std::vector<std::string> present;
    std::vector<std::pair<std::string, long>> unknown;
    std::string line;
    for (;;) {
        const controlfile::Status st = f.readLine(line);
        // A last line without a line break arrives together with AT_END and still has to be
        // examined, so the loop stops here only when that line is empty. The test at the foot of
        // the loop ends it otherwise.
        if (st == controlfile::AT_END && line.empty()) break;
        const size_t b = line.find_first_not_of(" \t\r");
        if (b != std::string::npos && line[b] == '[') {
            const size_t e = line.find_first_of(" \t\r", b);
            // The heading ends at the first blank, so "[soil_table] 5" is taken as "[soil_table]".
            const std::string word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
            // A header is a bracketed name; the routing names its rule sections itself.
            const bool name = word.size() > 2 && word.back() == ']' &&
                              word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-",
                                                     1) == word.size() - 1;
            // Headings that start with one of these prefixes enter neither list and are therefore
            // never reported.
            const bool rule = word.rfind("[abstraction_rule_reservoir_", 0) == 0 ||
                              word.rfind("[abstraction_rule_abstraction_", 0) == 0;
            if (name && !rule) {
                // Known headings are recorded as well, because the suggestion below has to tell
                // whether the file already holds the section it proposes.
                present.push_back(word);
                if (!Contains(known, word)) unknown.emplace_back(word, f.tokenLine());
            }
        }
        if (st == controlfile::AT_END || f.eof()) break;
    }
    // The warnings wait until the whole file has been read: only then is present complete, and a
    // heading further down could otherwise be called missing. An unknown heading that occurs twice
    // is listed twice, each time with its own line.
    for (const auto& [word, at] : unknown) {
        if (!Allowed(msg, cap, f.name(), "section read by no part of the program")) continue;
        const std::string meant = ClosestName(word, known);
        msg << "WARNING: control file " << f.name() << ", line " << at << ": the section " << word
            << " is read by no part of the program; its lines are left unread";
        if (!meant.empty())
            msg << " (did you mean " << meant << "?"
                << (Contains(present, meant) ? "" : " The file holds no section " + meant + ".") << ")";
        msg << "[end-entry]";
    }
}
