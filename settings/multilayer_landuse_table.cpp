/*
 * Parses the section "[multilayer_landuse]" into a table of records and refuses entries that
 * contradict each other. Read takes the entry count, collects the text of one entry at a time and
 * passes it to ReadMultiLayerLanduseEntry, which fills the record through readEntry and
 * ReadLanduseLayerCodes. Back in Read, the value ranges, the layer count and the uniqueness of the
 * code are checked before the record is appended. Problems are written to the message stream first
 * and then thrown as int error codes, so the caller gets either a complete table or none. The map
 * from codes to positions is built last, because it needs the finished list.
 */
#include "settings/multilayer_landuse_table.h"

#include <cctype>
#include <cmath>
#include <new>

#include "framework/control_ranges.h"
#include "framework/controlfile.h"
#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/value_ranges.h"
#include "settings/landuse_table.h"  // MakeCodePositions
#include "settings/name_checks.h"
#include "settings/table_text.h"

using namespace tabletext;

// The outputs are assigned only at the end, so a failed call leaves codes and count as they were.
// "= 3, 7;" gives codes {2, 3, 7} and count 2. A value without a number still returns true, with
// count 0, and the caller has to refuse that itself, as readEntry does with m < 1.
bool multilayerlanduserecord::ReadLanduseLayerCodes(const std::string& text, const char* key, std::vector<int>& codes,
                                                    int& count) {
    const size_t p = FindKey(text, key, 0, false, false);
    std::string value;
    if (p == std::string::npos || !CutValue(text, p, key, value)) return false;
    std::vector<int> list{0};
    for (const std::string& token : Split(value, ",;")) {
        const size_t s = token.find_first_not_of(" \t\r\n\v\f");
        if (s == std::string::npos) continue;
        // d is the place where the first digit must stand, one further on after a sign. Tokens
        // such as "x5" or a lone "-" are passed over, whereas a number LeadingInteger cannot take
        // fails the whole list.
        const size_t d = token[s] == '+' || token[s] == '-' ? s + 1 : s;
        if (d >= token.size() || !std::isdigit(static_cast<unsigned char>(token[d]))) continue;  // no number
        int c = 0;
        if (!LeadingInteger(token, c)) return false;  // out of range
        list.push_back(c);
    }
    count = static_cast<int>(list.size()) - 1;
    list[0] = count;
    codes = std::move(list);
    return true;
}

void multilayerlanduserecord::ReadMultiLayerLanduseEntry(messagestream* msg, const std::string& text) {
    // This test stands before the try block so that its own error code reaches the caller; an
    // exception from inside the block leaves as ERR_MULTILAYER_ENTRY.
    if (text.find("Landuse_Layers") == std::string::npos) {
        *msg << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << text << "[end-entry]";
        throw ERR_MULTILAYER_NO_LAYERS;
    }
    try {
        // Without its '=' a key would take the value of the key after it.
        for (const char* key : {"Landuse_Layers", "k_extinct", "LAI_scale"}) {
            const size_t p = FindKey(text, key, 0, false, false);
            // Optional keys may be absent, in which case p is npos here.
            const std::string between = MissingEqualsText(text, p, std::char_traits<char>::length(key));
            if (!between.empty()) {
                *msg << "FATAL: parameter \"" << key << "\" of multilayer land use " << code
                     << ": the key is followed by \"" << between << "\", not by \"=\" (write " << key
                     << " = <value>;)" << "[end-entry]";
                // The catch block below takes this throw too, so the log holds the precise message
                // followed by the general one with the entry's text.
                throw ERR_MULTILAYER_ENTRY;
            }
        }
        readEntry(text);
        // Runs after readEntry so that the warning names the code written in the entry.
        WarnCodesWithoutComma(msg, text);
    } catch (...) {
        *msg << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n"
             << text << "[end-entry]";
        throw ERR_MULTILAYER_ENTRY;
    }
}

// Layer codes are separated by commas: "1 2" is the single code 1. The codes a blank
// instead of a comma leaves out are named in a WARNING.
void multilayerlanduserecord::WarnCodesWithoutComma(messagestream* msg, const std::string& text) const {
    const size_t p = FindKey(text, "Landuse_Layers", 0, false, false);
    std::string value;
    if (p == std::string::npos || !CutValue(text, p, "Landuse_Layers", value)) return;
    for (const std::string& token : Split(value, ",;")) {
        const size_t s = token.find_first_not_of(" \t\r\n\v\f");
        if (s == std::string::npos) continue;
        // For the token "7 8" the first word "7" ends at e, and the remainder " 8" is searched for
        // further numbers. A token with no blank after its first word has nothing left over and is
        // skipped.
        size_t e = token.find_first_of(" \t\r\n\v\f", s);
        if (e == std::string::npos) continue;
        const std::string rest = LeadingNumberWords(token.substr(e));
        if (rest.empty()) continue;
        *msg << "WARNING: multilayer land use " << code << ": Landuse_Layers = " << Trimmed(value)
             << ": the codes are separated by commas, so \"" << Trimmed(token) << "\" is the single code "
             << token.substr(s, e - s) << " and " << rest << " is not read (write " << token.substr(s, e - s)
             << ", " << rest << " for more layers)" << "[end-entry]";
    }
}

// The layer codes and both numbers are parsed into locals and assigned together at the end. The
// code and the name are set earlier, so after a later failure the record already carries them and
// the caller's message shows the written code.
void multilayerlanduserecord::readEntry(const std::string& text) {
    std::string first, second;
    int entryCode = 0;
    if (!FirstTwoWords(text, first, second) || !ParseInteger(first, entryCode)) throw ERR_MULTILAYER_ENTRY;
    // Replaces the number given to the constructor, which in Read is the entry's place in the
    // section.
    code = entryCode;
    if (second.size() > kMaxNameLength) throw ERR_MULTILAYER_ENTRY;
    name = second;

    std::vector<int> codes;
    int m = 0;
    if (!ReadLanduseLayerCodes(text, "Landuse_Layers", codes, m) || m < 1) throw ERR_MULTILAYER_ENTRY;

    // Optional numbers; a key without "= ... ;" cannot be read.
    auto optional = [&](const char* key, double fallback) {
        // An absent key yields the fallback, and a value that is not one number is an error. Any
        // other status except OK yields 0, not the fallback.
        const size_t p = FindKey(text, key, 0, false, false);
        if (p == std::string::npos) return fallback;
        std::string value;
        if (!CutValue(text, p, key, value)) throw ERR_MULTILAYER_ENTRY;
        const numberfield f = KeyNumber(value);
        if (f.status == numberfield::NOT_ONE_NUMBER) throw ERR_MULTILAYER_ENTRY;
        return f.status == numberfield::OK ? f.value : 0.0;
    };
    const double extinct = optional("k_extinct", 0.3);
    const double scale = optional("LAI_scale", 10);

    layerCodes = codes;
    writtenLayerCodes = codes;
    layerCount = m;
    k_extinct = extinct;
    LAI_scale = scale;
}

int MultiLayerLanduseTable::PositionOf(int c) const {
    // 0 can mean "not found" because real entries start at position 1.
    auto it = positions.find(c);
    return it == positions.end() ? 0 : it->second;
}

void MultiLayerLanduseTable::BuildPositions() {
    std::vector<int> codes;
    // Slot 0 is left out because its code is the number of entries and would otherwise pass for a
    // land-use code. The map is not kept up to date by itself: after a change to entries or their
    // codes this must run again.
    for (size_t i = 1; i < entries.size(); ++i) codes.push_back(entries[i].code);
    positions = MakeCodePositions(codes);
}

std::unique_ptr<MultiLayerLanduseTable> MultiLayerLanduseTable::Read(modelobject& obj) {
    // Null stands for an absent section. A section with 0 entries gives a table that holds only
    // slot 0, for which Count() is 0 and LayerCount() is 1.
    if (!obj.FindSection("[multilayer_landuse]", false)) return nullptr;
    messagestream& msg = *obj.msg;
    controlfile& f = obj.controlFile;
    int count = 0;
    obj.ReadControlValue(f, "%d", &count, "number of entries in [multilayer_landuse]");
    if (count < 0) {
        msg << "FATAL: multilayer_landuse_table: the number of entries must not be negative (here " << count << ")"
            << "[end-entry]";
        ReportLine(obj, f.tokenLine());
        throw ERR_MULTILAYER_ENTRY;
    }

    auto table = std::make_unique<MultiLayerLanduseTable>();
    // The placeholder for slot 0 goes in before the loop, so that entry i lands at index i.
    table->entries.emplace_back();
    std::unordered_map<int, long> firstLineOfCode;
    std::string text;
    for (int i = 1; i <= count; ++i) {
        if (!ReadTableLine(obj, text)) {
            msg << "FATAL: multilayer_landuse_table: the control file " << f.name() << " ends after " << (i - 1)
                << " of the " << count << " entries of [multilayer_landuse]"
                << "[end-entry]";
            throw ERR_MULTILAYER_ENTRY;
        }
        // Remembered before CompleteBlock extends the text, so that later messages point to the
        // line where the entry begins.
        const long firstLine = f.tokenLine();
        // Text without "Landuse_Layers" is not completed to a block; ReadMultiLayerLanduseEntry
        // refuses it with its own error code.
        if (text.find("Landuse_Layers") != std::string::npos && !CompleteBlock(obj, text)) {
            msg << "FATAL: multilayer_landuse_table: the entry " << i << " beginning on line " << firstLine
                << " of the control file " << f.name() << " is not closed by \"}\" before the end of the file"
                << "[end-entry]";
            throw ERR_MULTILAYER_ENTRY;
        }
        multilayerlanduserecord record(i);
        try {
            record.ReadMultiLayerLanduseEntry(obj.msg, text);
        } catch (int) {
            // Adds the place in the control file, which the record does not know, and passes the
            // same error code on.
            ReportLine(obj, firstLine);
            throw;
        }
        // Beer's law share of the light a layer lets through: exp(-k_extinct x LAI); a
        // negative coefficient would make a canopy brighten the layers below it, and a
        // negative leaf-area scale turns interception evaporation round.
        const valuesource where{f.name(), firstLine, "multilayer land use " + std::to_string(record.code)};
        CheckControlRange(obj.msg, where, "[multilayer_landuse]", "k_extinct", record.k_extinct, ERR_MULTILAYER_ENTRY);
        CheckControlRange(obj.msg, where, "[multilayer_landuse]", "LAI_scale", record.LAI_scale, ERR_MULTILAYER_ENTRY);
        // Numbers after a value's ';' that stand before any "key =" belong to no key.
        for (const barevalues& b : BareValuesAfterSemicolons(text)) {
            const std::string key = b.key.empty() ? std::string("the key before it") : b.key;
            msg << "WARNING: control file " << f.name() << ", line " << firstLine << ": multilayer land use "
                << record.code << ": \"" << b.numbers << "\" after the ';' that ends the value of " << key
                << " belongs to no key and is left unread (a value runs from its '=' to its ';': write " << key
                << " = <values>; with every value before the ';')" << "[end-entry]";
        }
        // The reader finds a key anywhere in the block, the first of two.
        WarnBlockKeys(msg, f.path(), firstLine, text, "multilayer land use " + std::to_string(record.code),
                      "a multilayer land-use block", {"Landuse_Layers", "k_extinct", "LAI_scale"}, true, {});
        // Comparing with the entry just before is enough to make all counts equal, since that one
        // was compared with its own predecessor. LayerCount() relies on this when it answers from
        // entry 1 alone. The first entry is exempt because back() would then be slot 0 with its
        // default count of 1.
        if (i >= 2) {
            const multilayerlanduserecord& before = table->entries.back();
            if (record.layerCount != before.layerCount) {
                msg << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                    << "(here: multilayer-landuse type " << record.code << ": " << record.layerCount
                    << " layers, but multilayer-landuse type " << before.code << ": " << before.layerCount
                    << " layers)\n\n"
                    << "[end-entry]";
                ReportLine(obj, firstLine);
                throw ERR_MULTILAYER_LAYER_COUNT;
            }
        }
        // emplace leaves an existing element untouched, so for a repeated code seen->second is
        // still the line of its first definition.
        const auto [seen, added] = firstLineOfCode.emplace(record.code, firstLine);
        if (!added)
            RefuseValue(obj.msg, {f.name(), firstLine, ""},
                        "multilayer land use " + std::to_string(record.code) + " is defined twice (first on line " +
                            std::to_string(seen->second) + ")",
                        ERR_MULTILAYER_ENTRY);
        table->entries.push_back(std::move(record));
    }
    // Until this assignment Count() returns 0, so code inside the loop must not depend on it.
    table->entries[0].code = count;
    table->BuildPositions();
    return table;
}
