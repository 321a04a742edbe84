// Item parsing of the point output's blocks: "key = value;" items and
// "entity { ... }" groups read as tokens, and the value readers.
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "framework/known_names.h"
#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/special_output.h"

namespace specialoutput {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Callers rely on this never returning: they use a pointer or position right after the test that
// calls it, and ExtractBracedBlock ends with it instead of a return. The thrown value is the plain
// int 104, so only a handler for int (or for everything) receives it.
[[noreturn]] void fail(messagestream* msg, const std::string& where, const std::string& what) {
    *msg << "FATAL: Error in section [special_output]: " << what << " (" << where << ")" << "[end-entry]";
    throw 104;
}

// A text of blanks only gives an empty string: b runs up to e, and the second loop then stops at
// once.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The pointer leads into items, so it holds only while that vector lives and is not changed. Keys
// must match exactly, including upper and lower case.
const specialoutputitem* first(const std::vector<specialoutputitem>& items, const char* key) {
    for (const auto& it : items)
        if (it.key == key) return &it;
    return nullptr;
}

const specialoutputitem* last(const std::vector<specialoutputitem>& items, const char* key) {
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

// Runs of separators give no empty pieces: "1, 2,,3" yields 1, 2 and 3, and a value of separators
// only yields none.
std::vector<std::string> pieces(const std::string& value) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : value) {
        if (c == ' ' || c == '\t' || c == ';' || c == ',' || c == '\r' || c == '\n') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

// One pass over the text, with pos shared between caller and callee. Each turn of the loop reads a
// key and then either a braced group, by calling itself, or a value up to its terminator. The
// inner call gets no entities list, so groups nest one level deep at most.
std::vector<specialoutputitem> ParseItems(messagestream* msg, const std::string& text, size_t& pos,
                                          std::vector<std::vector<specialoutputitem>>* entities,
                                          const std::string& where) {
    std::vector<specialoutputitem> items;
    const size_t n = text.size();
    for (;;) {
        while (pos < n && (isSpace(text[pos]) || text[pos] == ';')) ++pos;
        // The '}' is not consumed here, because only the caller knows what it means: it closes an
        // entity in the recursive call, but is an error for ParseFileBlock.
        if (pos >= n || text[pos] == '}') break;
        if (text[pos] == '{' || text[pos] == '=')
            fail(msg, where, std::string("unexpected '") + text[pos] + "' where a key was expected");
        size_t k = pos;
        // The key also ends at a sign, so "a=1" and "a = 1" give the same key. A blank inside a
        // key is an error: in "my key = 1" the key is "my", and the next character is 'k' instead
        // of '='.
        while (pos < n && !isSpace(text[pos]) && text[pos] != '=' && text[pos] != '{' && text[pos] != '}' &&
               text[pos] != ';')
            ++pos;
        std::string key = text.substr(k, pos - k);
        while (pos < n && isSpace(text[pos])) ++pos;
        if (key == "entity") {
            if (pos >= n || text[pos] != '{') fail(msg, where, "entity without '{'");
            if (!entities) fail(msg, where, "an entity inside an entity");
            ++pos;
            // The entity is appended only after it has been parsed, so size() + 1 is its number
            // counted from 1, as shown in messages.
            const std::string inner = where + ", entity " + std::to_string(entities->size() + 1);
            std::vector<specialoutputitem> e = ParseItems(msg, text, pos, nullptr, inner);
            if (pos >= n || text[pos] != '}') fail(msg, inner, "entity without its closing '}'");
            ++pos;
            entities->push_back(std::move(e));
            continue;
        }
        if (pos >= n || text[pos] != '=') fail(msg, where, "the key " + key + " is not followed by '='");
        ++pos;
        // The value may span lines and contain '=', as only ';', '}', '{' or the end stops it.
        // Without its ';' an item therefore takes in the next one: "a = 1 b = 2;" is the single
        // item a with the value "1 b = 2". An item "a = ;" is kept with an empty value.
        size_t v = pos;
        while (pos < n && text[pos] != ';' && text[pos] != '}' && text[pos] != '{') ++pos;
        if (pos < n && text[pos] == '{') fail(msg, where, "unexpected '{' in the value of " + key);
        items.push_back({key, trim(text.substr(v, pos - v))});
        // A '}' stays in place and ends the loop on the next turn, so the last item of a group
        // needs no ';'.
        if (pos < n && text[pos] == ';') ++pos;
    }
    return items;
}

std::string ExtractBracedBlock(messagestream* msg, const std::string& text, const std::string& where) {
    size_t open = text.find('{');
    if (open == std::string::npos) fail(msg, where, "no '{' found");
    // Depth counts the open braces. For "x { a { b } c } d" it goes 1, 2, 1, 0, and the result is
    // " a { b } c "; text before the first and after the matching brace is ignored.
    int depth = 0;
    for (size_t p = open; p < text.size(); ++p) {
        if (text[p] == '{') ++depth;
        else if (text[p] == '}' && --depth == 0) return text.substr(open + 1, p - open - 1);
    }
    fail(msg, where, "no closing '}' found");
}

specialoutputblock ParseFileBlock(messagestream* msg, const std::string& text, const std::string& where) {
    specialoutputblock b;
    const std::string inner = ExtractBracedBlock(msg, text, where);
    size_t pos = 0;
    b.items = ParseItems(msg, inner, pos, &b.entities, where);
    if (pos < inner.size()) fail(msg, where, "unexpected '}'");
    return b;
}

void ReadStringValue(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key,
                     std::string& result, const std::string& where) {
    const specialoutputitem* it = first(items, key);
    if (!it) fail(msg, where, std::string("key ") + key + " not found");
    // Extraction skips leading blanks and stops at the next one, so "out.txt old" gives "out.txt".
    // An empty value makes it fail, which is reported as a key without a value.
    std::istringstream in(it->value);
    if (!(in >> result)) fail(msg, where, std::string("key ") + key + " has no value");
}

void ReadIntValue(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key, int& result,
                  const std::string& where) {
    const specialoutputitem* it = first(items, key);
    if (!it) fail(msg, where, std::string("key ") + key + " not found");
    // one whole number ("5x" and "1 5" are none)
    const numberfield f = ReadNumberField(it->value, 0, "", true, true);
    if (f.status != numberfield::OK)
        fail(msg, where, std::string("the value ") + it->value + " of " + key + " is not an integer");
    result = static_cast<int>(f.value);
}

int ReadDoubleList(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key,
                   std::vector<double>& result, const std::string& where) {
    // Clearing first means an absent key leaves an empty list, not the caller's former values.
    // When a piece fails, the pieces before it are already in result as the exception leaves.
    result.clear();
    const specialoutputitem* it = last(items, key);
    if (!it) return 0;
    for (const std::string& p : pieces(it->value)) {
        double v = 0;
        if (!ParseFiniteNumber(p, v))
            fail(msg, where, std::string("the value ") + p + " in " + key + " is not a number");
        result.push_back(v);
    }
    return static_cast<int>(result.size());
}

int ReadIntList(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key,
                std::vector<int>& result, const std::string& where) {
    result.clear();
    const specialoutputitem* it = last(items, key);
    if (!it) return 0;
    for (const std::string& p : pieces(it->value)) {
        int v = 0;
        if (!ParseWholeInteger(p, v))
            fail(msg, where, std::string("the value ") + p + " in " + key + " is not an integer");
        result.push_back(static_cast<int>(v));
    }
    return static_cast<int>(result.size());
}

void WarnKeySlips(messagestream* msg, const std::vector<specialoutputitem>& items,
                  const std::vector<std::string>& known, const std::vector<std::string>& lastRead,
                  const std::string& kind, const std::string& where) {
    // Keys already dealt with, so each is judged once, at its first appearance. For the items a,
    // b, a with only a known, there is one warning that a is given 2 times and one that b is no
    // key; the third item is skipped.
    std::vector<std::string> named;
    for (const specialoutputitem& it : items) {
        bool seen = false;
        for (const std::string& n : named) seen = seen || n == it.key;
        if (seen) continue;
        named.push_back(it.key);
        bool isKnown = false;
        for (const std::string& k : known) isKnown = isKnown || k == it.key;
        if (!isKnown) {
            *msg << "WARNING: [special_output] (" << where << "): \"" << it.key << "\" is no key of " << kind
                 << " and is not read" << MeantText(it.key, known) << "[end-entry]";
            continue;
        }
        int times = 0;
        // Each comparison adds 0 or 1, and the item itself is counted, so a key given once yields
        // 1.
        for (const specialoutputitem& other : items) times += other.key == it.key;
        if (times < 2) continue;
        // This only words the message. The caller's lastRead has to name the keys read through
        // ReadDoubleList and ReadIntList, which take the last item, or the warning names the wrong
        // one. The variable hides the function last within this loop.
        bool last = false;
        for (const std::string& k : lastRead) last = last || k == it.key;
        *msg << "WARNING: [special_output] (" << where << "): " << it.key << " is given " << times
             << " times in " << kind << "; the " << (last ? "last" : "first") << " is read" << "[end-entry]";
    }
}

}  // namespace specialoutput
