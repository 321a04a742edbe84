// Point output: time series of registered grid (or stack level) values at chosen
// map coordinates, one tab-separated file per block of "[special_output]", one row
// per time step, held in memory and appended in blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"

class SpecialOutputClass;
class SpecialOutputFile;

// One "key = value;" item of a block of "[special_output]".
struct specialoutputitem {
    std::string key;
    std::string value;  // the text between '=' and ';' (or the block's end)
};

// The items of a file block: its own ("filename", "header") and those of each entity.
struct specialoutputblock {
    std::vector<specialoutputitem> items;
    std::vector<std::vector<specialoutputitem>> entities;
};

// Item parsing (code in special_output_parse.cpp). Keys are whole words: a key
// written inside a file name or another value is never taken for an item. Errors
// write a FATAL entry and throw 104.
namespace specialoutput {

// Items "key = value;" of text from pos up to the end or to an unmatched '}' (pos is
// left on it). "entity { ... }" groups go to entities when given, else are an error.
std::vector<specialoutputitem> ParseItems(messagestream* msg, const std::string& text, size_t& pos,
                                          std::vector<std::vector<specialoutputitem>>* entities,
                                          const std::string& where);
// The text inside the first '{' of text and its matching '}'; throws 104 without them.
std::string ExtractBracedBlock(messagestream* msg, const std::string& text, const std::string& where);
// A file block: its braced text parsed into file items and entities.
specialoutputblock ParseFileBlock(messagestream* msg, const std::string& text, const std::string& where);

// Value of the first item named key: the first word of the text (ReadStringValue),
// an integer (ReadIntValue). A missing key or an unreadable value throws 104.
void ReadStringValue(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key,
                     std::string& result, const std::string& where);
void ReadIntValue(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key, int& result,
                  const std::string& where);
// Numbers of the last item named key, separated by blanks, tabs or commas; 0 values
// when the key is absent. A piece that is not a number throws 104. Result the count.
int ReadDoubleList(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key,
                   std::vector<double>& result, const std::string& where);
int ReadIntList(messagestream* msg, const std::vector<specialoutputitem>& items, const char* key,
                std::vector<int>& result, const std::string& where);
// Keys of one item list (a file block or an entity) that the reader does not take as
// written: a key that is none of known (named with the key meant) and a key given
// more than once (with the one read: the last for the keys of lastRead, else the
// first), each in a WARNING naming where and kind ("an entity").
void WarnKeySlips(messagestream* msg, const std::vector<specialoutputitem>& items,
                  const std::vector<std::string>& known, const std::vector<std::string>& lastRead,
                  const std::string& kind, const std::string& where);

}  // namespace specialoutput

// One registered grid sampled at points.
class SpecialOutputEntity {
public:
    SpecialOutputEntity(SpecialOutputFile* owner, messagestream* msg, const std::vector<specialoutputitem>& items,
                        gridtable* table, int ncols, double xllcorner, double yllcorner, double cellsize, int nrows,
                        int substeps, const std::string& where);

    // Stores this entity's values into row (columns column+1 ..); column advances by
    // the point count whether or not the entity takes part in this call.
    void CollectValues(double* row, int& column, bool substepCall, int substepIndex);
    // First registry entry (1..999) in use whose identifier equals id; 0 when none.
    int FindGridIndex(const std::string& id) const;

    int PointCount() const { return static_cast<int>(Xcoords.size()); }
    bool HasLevels() const { return !Level.empty(); }

    messagestream* msg = nullptr;
    SpecialOutputFile* owner = nullptr;
    double xllcorner = 0, yllcorner = 0, cellsize = 1;
    int ncols = 0, nrows = 0;
    std::string ID, Symbol;
    std::vector<double> Xcoords, Ycoords;
    std::vector<int> Level;        // empty or one per point
    std::vector<int> cols, rows;   // cell of each point, from 1, row 1 the northern row
    gridtable* table = nullptr;
    int gridIndex = 0;
    int substeps = 1;
    bool summed = false;           // sums over the sub-steps of a step
};

// One output file and its buffered rows.
class SpecialOutputFile {
public:
    static constexpr long kBufferBytes = 2097152;

    SpecialOutputFile(SpecialOutputClass* owner, messagestream* msg, const std::string& blockText,
                      gridtable* table, int ncols, double xllcorner, double yllcorner, double cellsize, int nrows,
                      const std::string& outputDirectory, int substeps, const std::string& where);
    // Writes the rows still held (errors are reported, not thrown).
    ~SpecialOutputFile();
    SpecialOutputFile(const SpecialOutputFile&) = delete;
    SpecialOutputFile& operator=(const SpecialOutputFile&) = delete;

    // Appends the rows held to the file (error 65 when it cannot be written).
    void WriteBuffer();
    void FlushIfPending() {
        if (rowsHeld > 0) WriteBuffer();
    }
    void CollectValues(long hour, long day, long month, long year, int substepFlag, int substepIndex);
    static std::string PrefixDirectory(const std::string& directory, const std::string& path);

    long RowsHeld() const { return rowsHeld; }
    long Capacity() const { return capacity; }
    int Points() const { return P; }
    const std::string& Path() const { return path; }

    messagestream* msg = nullptr;
    SpecialOutputClass* owner = nullptr;
    std::string header, path;
    std::vector<std::unique_ptr<SpecialOutputEntity>> entities;
    int P = 0;
    long capacity = 0, rowsHeld = 0;
    std::vector<int64_t> dates;   // year, month, day, hour per row
    std::vector<double> values;   // P per row
    bool newRow = true;
    int substeps = 1;
    gridtable* table = nullptr;

private:
    void WriteHeaderLines();
};

class SpecialOutputClass : public teilmodellklasse {
public:
    // error: 0, the code of a failed parse or check, or 104 for any other failure.
    SpecialOutputClass(int* error, messagestream* msg, statisticdescriptor* statTable, int statTableSize,
                       const char* sectionName, const ModelSettings& settings, gridtable* table, int substeps);
    ~SpecialOutputClass() override;

    // Flag 1 with sub-step index 1..n after each sub-step, flag 0 with index 0 at the end of the step.
    void CollectValues(long hour, long day, long month, long year, int substepFlag, int substepIndex);
    // Appends the rows held by every file.
    void FlushAll();
    // Writes the rows still held and deletes the files.
    void ReleaseModule() override;

    int FileCount() const { return static_cast<int>(files.size()); }
    SpecialOutputFile& File(int i) { return *files[static_cast<size_t>(i)]; }

    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    int substepCount = 1;

private:
    void ReadFiles();
};
