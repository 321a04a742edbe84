// Decoder of GIF rasters whose palette indices are class values, plus the
// bilinear resampling of a raster onto the model grid and the exponential
// conversion of class values into physical values.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "framework/memory_handling.h"

class messagestream;

class gifgridreader {
public:
    // Error code thrown (after a FATAL entry naming the file) for every decoder failure.
    static constexpr int ErrorCode = 22;
    // Largest logical screen accepted, in pixels; larger screens are rejected
    // before the caller allocates a raster for them.
    static constexpr long MaxScreenPixels = 1L << 26;

    // Stores the name; the file is opened by each read, not here.
    explicit gifgridreader(const std::string& fileName, messagestream* msg = nullptr);
    ~gifgridreader();
    gifgridreader(const gifgridreader&) = delete;
    gifgridreader& operator=(const gifgridreader&) = delete;

    void SetMessageStream(messagestream* msg) { msg_ = msg; }
    const std::string& FileName() const { return fileName_; }

    // Reads signature and logical screen descriptor; width and height of the screen.
    void ReadGifHeader(int& width, int& height);
    // Decodes every image of the file into raster (rows 1..height, columns 1..width
    // of the screen reported by ReadGifHeader, which must have been called first).
    // A cell holds the palette index, -9999 for index 255 and for screen pixels no
    // image covers.
    void ReadGifData(gridmatrix raster);

    // Resamples src (rows srcFirstRow..srcLastRow from north to south, columns
    // srcFirstCol..srcLastCol from west to east, lower-left corner inXll/inYll,
    // cell size inCellsize) onto target rows firstRow..lastRow, columns
    // firstCol..lastCol of a model grid with lower-left corner xll/yll and cell
    // size cellsize. The value at each target cell centre is interpolated from the
    // surrounding source cell centres; -9999 in any source cell that contributes
    // makes the target -9999. Where mask holds -9999 or less the target takes the
    // mask value. modelRows is the model's row count (0: lastRow), which fixes the
    // northing of a row.
    static void ResampleBilinear(gridmatrix src, long srcFirstRow, long srcLastRow, long srcFirstCol,
                                 long srcLastCol, double inXll, double inYll, double inCellsize, double xll,
                                 double yll, double cellsize, gridmatrix target, long firstRow, long lastRow,
                                 long firstCol, long lastCol, gridmatrix mask, long modelRows = 0);

    // Class values to physical values in place: 0 stays 0, v <= limit gives
    // a*exp(b*v), limit < v <= 250 gives c*exp(d*v), larger values give -9999;
    // -9999 or less and NaN stay as they are.
    static void ConvertValues(gridmatrix grid, long firstRow, long lastRow, long firstCol, long lastCol, double a,
                              double b, double c, double d, int limit);

private:
    // Placement of the image being decoded within the screen and the next pixel.
    struct ImageCursor {
        long left = 0, top = 0, width = 0, height = 0;
        bool interlaced = false;
        int pass = 0;          // interlace pass 0..3
        long row = 0, col = 0; // next pixel, image coordinates from 0
        long written = 0;      // pixels placed so far
        long total = 0;        // width * height
    };

    [[noreturn]] void Fail(const std::string& text);
    void Open();
    uint8_t ReadByte();
    void ReadBytes(uint8_t* dest, size_t count);
    unsigned ReadWord();
    void ReadScreen(int& width, int& height);
    void SkipColourTable(uint8_t packed);
    void SkipSubBlocks();
    void ReadExtension();
    void ReadImage(gridmatrix raster);
    void DecodeImageData(gridmatrix raster);

    void ResetDictionary(int rootCount);
    void AddDictionaryEntry(int prefix, uint8_t suffix);
    uint8_t FirstCharacter(int code) const { return first_[code]; }
    void EmitCode(int code, gridmatrix raster);
    void PutPixel(uint8_t index, gridmatrix raster);

    std::string fileName_;
    messagestream* msg_;
    std::ifstream in_;
    long offset_ = 0;  // bytes read from the file, for error texts

    int screenWidth_ = 0, screenHeight_ = 0;
    bool headerRead_ = false;
    std::vector<uint8_t> colourTable_;  // kept, its colours are not used
    int colourCount_ = 0;
    std::vector<uint8_t> subBlock_;

    // LZW dictionary: prefix code (-1 for roots), suffix byte, first byte of the
    // chain and chain length per entry.
    std::vector<int16_t> prefix_;
    std::vector<uint8_t> suffix_;
    std::vector<uint8_t> first_;
    std::vector<uint16_t> length_;
    std::vector<uint8_t> chain_;  // pixels of one code, built back to front
    int clearCode_ = 0, endCode_ = 0;
    int rootWidth_ = 0, codeWidth_ = 0;
    int nextWidthAt_ = 0;  // dictionary size at which the code width grows
    uint32_t mask_ = 0;
    uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    int code_ = -1, previousCode_ = -1;

    ImageCursor image_;
};
