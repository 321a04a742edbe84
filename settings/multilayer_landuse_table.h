// The optional multilayer land-use table of the section "[multilayer_landuse]": land
// uses made of several vegetation layers, each layer a land-use table code.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class messagestream;
class modelobject;

// Error codes of the multilayer land-use table reader.
constexpr int ERR_MULTILAYER_ENTRY = 110;        // an entry that cannot be read
constexpr int ERR_MULTILAYER_LAYER_COUNT = 111;  // entries with different layer counts
constexpr int ERR_MULTILAYER_NO_LAYERS = 112;    // an entry without "Landuse_Layers"

class multilayerlanduserecord {
public:
    multilayerlanduserecord() = default;
    explicit multilayerlanduserecord(int c) : code(c) {}

    // Reads one entry: "code name { Landuse_Layers = c1, c2, ...; k_extinct = x; LAI_scale = y; }".
    void ReadMultiLayerLanduseEntry(messagestream* msg, const std::string& text);
    // Reads the comma-separated integer list of key into codes (element 0 = count) and
    // count. Tokens without a leading integer are dropped. False when the key or its
    // value text is missing.
    static bool ReadLanduseLayerCodes(const std::string& text, const char* key, std::vector<int>& codes, int& count);

    int GetCode() const { return code; }
    const std::string& GetName() const { return name; }
    int GetLayerCount() const { return layerCount; }

    std::string name;                    // one word, at most 199 characters
    int code = 0;                        // as written; in entry 0 the number of entries
    std::vector<int> layerCodes;         // 0..m, [0] = m; land-use positions after the code check
    int layerCount = 1;                  // m
    std::vector<int> writtenLayerCodes;  // the layer codes as written, never changed
    double k_extinct = 0.3;              // extinction coefficient
    double LAI_scale = 10;               // scale of the leaf area index

private:
    void readEntry(const std::string& text);
    void WarnCodesWithoutComma(messagestream* msg, const std::string& text) const;
};

// entries[0] holds the number of entries as its code; entries[1..M] in control-file order.
struct MultiLayerLanduseTable {
    std::vector<multilayerlanduserecord> entries;

    // Reads the optional section "[multilayer_landuse]" from obj's open control file;
    // null when the section is absent.
    static std::unique_ptr<MultiLayerLanduseTable> Read(modelobject& obj);

    int Count() const { return entries.empty() ? 0 : entries[0].code; }
    multilayerlanduserecord& operator[](int i) { return entries[static_cast<size_t>(i)]; }
    const multilayerlanduserecord& operator[](int i) const { return entries[static_cast<size_t>(i)]; }
    // Layer count of the table (that of entry 1; 1 for an empty table).
    int LayerCount() const { return Count() >= 1 ? entries[1].layerCount : 1; }
    // 1-based table position a grid code is replaced by, 0 when no entry has the code
    // (same rule as LanduseTable::PositionOf).
    int PositionOf(int code) const;
    const std::unordered_map<int, int>& Positions() const { return positions; }
    void BuildPositions();

private:
    std::unordered_map<int, int> positions;
};

// Number of vegetation layers of a run: the table's layer count, 1 without a table.
inline int VegetationLayerCount(const MultiLayerLanduseTable* table) { return table ? table->LayerCount() : 1; }
