/*
 * Decodes GIF rasters into a 1-based matrix of palette indices and offers two static grid helpers,
 * bilinear resampling and exponential value conversion, that use no decoder state. ReadGifHeader
 * must run first, because its screen size lets the caller allocate the raster and is checked again
 * by ReadGifData. ReadGifData reopens the file and walks its blocks, and each image passes from
 * ReadImage through DecodeImageData and EmitCode to PutPixel. The LZW dictionary, the bit buffer
 * and the image cursor are members shared by these steps and are set up anew for each image.
 * Decoder failures go through Fail, which throws an int.
 */
#include "framework/gifgridreader.h"

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/messagestream.h"

namespace {

// GIF codes are at most 12 bits wide, so the dictionary stops growing at 4096 entries and the code
// width stays at 12 until a clear code arrives.
constexpr int kMaxCodeWidth = 12;
constexpr int kDictionaryLimit = 1 << kMaxCodeWidth;  // 4096 entries

// Interlaced images store rows in four passes.
constexpr long kPassStart[4] = {0, 4, 2, 1};
// An image of 10 rows is stored as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
constexpr long kPassStep[4] = {8, 8, 4, 2};

std::string HexUpper(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

std::string InvalidBlockText(unsigned id) {
    return "invalid extension type ID \"0x" + HexUpper(id) + "\" found";
}

}  // namespace

gifgridreader::gifgridreader(const std::string& fileName, messagestream* msg) : fileName_(fileName), msg_(msg) {
    // The length of a sub-block is a single byte, so 255 bytes hold the largest one and the reads
    // into this buffer need no further size check.
    subBlock_.resize(255);
    // A chain grows by one pixel per dictionary entry, so it cannot be longer than the dictionary.
    chain_.resize(kDictionaryLimit);
    prefix_.reserve(kDictionaryLimit);
    suffix_.reserve(kDictionaryLimit);
    first_.reserve(kDictionaryLimit);
    length_.reserve(kDictionaryLimit);
}

gifgridreader::~gifgridreader() {
    if (in_.is_open()) in_.close();
}

// Closes the file before throwing, so the object can be used for another read. The exception is
// thrown even when there is no message stream; then the caller learns only the code.
void gifgridreader::Fail(const std::string& text) {
    if (in_.is_open()) in_.close();
    if (msg_) *msg_ << "FATAL: error reading GIF " << fileName_ << " (" << text << ")" << "[end-entry]";
    throw ErrorCode;
}

// Each read starts again at the first byte, with the stream state and the byte count for error
// texts reset.
void gifgridreader::Open() {
    if (in_.is_open()) in_.close();
    in_.clear();
    in_.open(fileName_, std::ios::binary);
    if (!in_.is_open()) Fail("cannot open the file");
    offset_ = 0;
}

uint8_t gifgridreader::ReadByte() {
    int c = in_.get();
    if (c == std::char_traits<char>::eof()) Fail("unexpected end of file after " + std::to_string(offset_) + " bytes");
    ++offset_;
    return static_cast<uint8_t>(c);
}

// The bytes that did arrive are counted before the check, so the error text gives the position
// where the file really ends.
void gifgridreader::ReadBytes(uint8_t* dest, size_t count) {
    if (count == 0) return;
    in_.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(count));
    offset_ += static_cast<long>(in_.gcount());
    if (static_cast<size_t>(in_.gcount()) != count)
        Fail("unexpected end of file after " + std::to_string(offset_) + " bytes");
}

// The low byte comes first: 0x40 0x01 gives 64 + 256 = 320. Two statements fix the order of the
// reads, which a single expression would leave open.
unsigned gifgridreader::ReadWord() {
    unsigned lo = ReadByte();
    unsigned hi = ReadByte();
    return lo | (hi << 8);
}

// Signature and logical screen descriptor (without the colour table).
void gifgridreader::ReadScreen(int& width, int& height) {
    uint8_t signature[6];
    ReadBytes(signature, 6);
    if (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)
        Fail("no GIF87a or GIF89a signature");
    width = static_cast<int>(ReadWord());
    height = static_cast<int>(ReadWord());
    if (width == 0 || height == 0 || static_cast<long>(width) * height > MaxScreenPixels)
        Fail("logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels is empty or larger than " + std::to_string(MaxScreenPixels) + " pixels");
    // Every LZW code takes at least 3 bits and stands for at most 4096 pixels, so a
    // file cannot hold more pixels than that; a damaged header must not make the
    // caller allocate a raster the file could never fill.
    std::error_code ec;
    // A file of 100 bytes could stand for at most 100 * 8 / 3 * 4096, about 1.09 million pixels.
    // When the size cannot be determined, this test is skipped and just the fixed pixel limit
    // applies.
    const auto bytes = std::filesystem::file_size(fileName_, ec);
    const long double most = ec ? 0.0L : static_cast<long double>(bytes) * 8.0L / 3.0L * 4096.0L;
    if (!ec && static_cast<long double>(width) * height > most)
        Fail("logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels cannot be held by a file of " + std::to_string(bytes) + " bytes");
}

// Bit 7 tells whether a table follows, the low three bits its size: 7 means 256 colours, or 768
// bytes. The bytes must be consumed even though the colours are not used, or the next block would
// be read from the wrong place.
void gifgridreader::SkipColourTable(uint8_t packed) {
    if (!(packed & 0x80)) return;
    colourCount_ = 1 << ((packed & 7) + 1);
    colourTable_.resize(3 * static_cast<size_t>(colourCount_));
    ReadBytes(colourTable_.data(), colourTable_.size());
}

// A sub-block of length 0 ends the chain; the file position is then at the next block.
void gifgridreader::SkipSubBlocks() {
    for (;;) {
        uint8_t size = ReadByte();
        if (size == 0) return;
        ReadBytes(subBlock_.data(), size);
    }
}

void gifgridreader::ReadGifHeader(int& width, int& height) {
    Open();
    ReadScreen(width, height);
    in_.close();
    screenWidth_ = width;
    screenHeight_ = height;
    // Set only once the header has passed its checks, since a failure leaves by exception before
    // this line.
    headerRead_ = true;
}

void gifgridreader::ReadGifData(gridmatrix raster) {
    if (!headerRead_) Fail("the data were requested before the header was read");
    if (!raster) Fail("no raster to decode into");
    Open();
    int width = 0, height = 0;
    ReadScreen(width, height);
    // The caller sized the raster from the first read, so a file that changed in between could
    // otherwise write outside it.
    if (width != screenWidth_ || height != screenHeight_)
        Fail("logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels differs from the " + std::to_string(screenWidth_) + " x " + std::to_string(screenHeight_) +
             " pixels read before");
    uint8_t packed = ReadByte();
    ReadByte();  // background colour index
    ReadByte();  // pixel aspect ratio
    SkipColourTable(packed);

    // Screen pixels that no image covers carry no class value.
    for (long r = 1; r <= screenHeight_; ++r)
        if (raster[r]) std::fill(raster[r] + 1, raster[r] + 1 + screenWidth_, NODATA);

    int images = 0;
    for (;;) {
        // Read directly instead of through ReadByte, because the end of the file is acceptable
        // here once an image has been decoded.
        int c = in_.get();
        if (c == std::char_traits<char>::eof()) {
            // A file without trailer ends after its last complete block.
            if (images > 0) break;
            Fail("no image found before the end of the file after " + std::to_string(offset_) + " bytes");
        }
        ++offset_;
        if (c == 0x3B) break;
        if (c == 0x21) {
            ReadExtension();
        } else if (c == 0x2C) {
            // Images are decoded in file order into the same raster, so where they overlap the
            // later one wins, including its cells of index 255.
            ReadImage(raster);
            ++images;
        } else {
            Fail(InvalidBlockText(static_cast<unsigned>(c)));
        }
    }
    in_.close();
}

void gifgridreader::ReadExtension() {
    uint8_t label = ReadByte();
    switch (label) {
    case 0x01: {  // plain text: a header block, then text sub-blocks
        uint8_t size = ReadByte();
        ReadBytes(subBlock_.data(), size);
        SkipSubBlocks();
        break;
    }
    case 0xF9: {  // graphic control: one block and its terminator
        uint8_t size = ReadByte();
        ReadBytes(subBlock_.data(), size);
        // The block is read by its stated size, so a byte other than 0 here means that the size
        // and the data disagree.
        if (ReadByte() != 0)
            Fail("Graphics COntrol extension found, but block end not found as 0x00 after " + std::to_string(size) +
                 " bytes\n");
        break;
    }
    case 0xFE:  // comment
    case 0xFF:  // application
        SkipSubBlocks();
        break;
    default:
        Fail(InvalidBlockText(label));
    }
}

void gifgridreader::ReadImage(gridmatrix raster) {
    image_ = ImageCursor{};
    image_.left = ReadWord();
    image_.top = ReadWord();
    image_.width = ReadWord();
    image_.height = ReadWord();
    uint8_t packed = ReadByte();
    image_.interlaced = (packed & 0x40) != 0;
    image_.total = image_.width * image_.height;
    // PutPixel does not check its column or row against the screen, so this test must come before
    // any decoding.
    if (image_.left + image_.width > screenWidth_ || image_.top + image_.height > screenHeight_)
        Fail("image of " + std::to_string(image_.width) + " x " + std::to_string(image_.height) + " pixels at column " +
             std::to_string(image_.left) + ", row " + std::to_string(image_.top) +
             " does not fit into the logical screen of " + std::to_string(screenWidth_) + " x " +
             std::to_string(screenHeight_) + " pixels");
    SkipColourTable(packed);  // a local table replaces the global one
    DecodeImageData(raster);
    // Too few pixels are an error, whereas surplus ones are dropped in EmitCode.
    if (image_.written < image_.total)
        Fail("image data end after " + std::to_string(image_.written) + " of " + std::to_string(image_.total) +
             " pixels");
}

// Cuts the dictionary back to its roots. rootCount includes the slots of the clear and end codes,
// which only keep the numbering right and are not emitted. rootWidth_ must be set before the call:
// with minimum code size 8 there are 258 slots, 9-bit codes, mask 511, and the width grows at 512
// entries.
void gifgridreader::ResetDictionary(int rootCount) {
    prefix_.assign(rootCount, -1);
    suffix_.resize(rootCount);
    first_.resize(rootCount);
    length_.assign(rootCount, 1);
    for (int i = 0; i < rootCount; ++i) suffix_[i] = first_[i] = static_cast<uint8_t>(i & 0xFF);
    codeWidth_ = rootWidth_;
    nextWidthAt_ = 1 << codeWidth_;
    mask_ = (1u << codeWidth_) - 1;
}

// Stores the string of prefix extended by one pixel. Its first pixel is copied along, so
// FirstCharacter needs no walk down the chain.
void gifgridreader::AddDictionaryEntry(int prefix, uint8_t suffix) {
    prefix_.push_back(static_cast<int16_t>(prefix));
    suffix_.push_back(suffix);
    first_.push_back(first_[prefix]);
    length_.push_back(static_cast<uint16_t>(length_[prefix] + 1));
    // The width must grow as soon as the table is full for the current width, because the next
    // code in the stream is already one bit longer.
    if (static_cast<int>(prefix_.size()) == nextWidthAt_ && codeWidth_ < kMaxCodeWidth) {
        ++codeWidth_;
        nextWidthAt_ = 1 << codeWidth_;
        mask_ = (1u << codeWidth_) - 1;
    }
}

void gifgridreader::DecodeImageData(gridmatrix raster) {
    int minCodeSize = ReadByte();
    if (minCodeSize < 2 || minCodeSize > 8)
        Fail("invalid LZW minimum code size " + std::to_string(minCodeSize) + " after " + std::to_string(offset_) +
             " bytes");
    clearCode_ = 1 << minCodeSize;
    endCode_ = clearCode_ + 1;
    rootWidth_ = minCodeSize + 1;
    ResetDictionary(clearCode_ + 2);
    bitBuffer_ = 0;
    bitCount_ = 0;
    // No previous code exists yet; firstAfterClear keeps this -1 from being used as an index.
    previousCode_ = -1;
    bool firstAfterClear = true;
    bool ended = false;

    for (;;) {
        uint8_t size = ReadByte();
        if (size == 0) break;
        ReadBytes(subBlock_.data(), size);
        // The remaining sub-blocks are still read up to the terminator, so that the next block
        // starts at the right byte.
        if (ended) continue;  // data after the end code are ignored
        for (int k = 0; k < size && !ended; ++k) {
            bitBuffer_ |= static_cast<uint64_t>(subBlock_[k]) << bitCount_;
            bitCount_ += 8;
            // Codes are packed from the lowest bit up and may cross byte and sub-block borders;
            // leftover bits stay in the buffer. With minimum code size 2, the byte 0x84 gives code
            // 4 (clear), then code 0, and leaves 2 bits. The width is tested anew each time
            // because a new entry may have changed it.
            while (bitCount_ >= codeWidth_) {
                code_ = static_cast<int>(bitBuffer_ & mask_);
                bitBuffer_ >>= codeWidth_;
                bitCount_ -= codeWidth_;
                if (code_ == clearCode_) {
                    ResetDictionary(clearCode_ + 2);
                    firstAfterClear = true;
                    continue;
                }
                if (code_ == endCode_) {
                    ended = true;
                    break;
                }
                const int entries = static_cast<int>(prefix_.size());
                if (firstAfterClear) {
                    // Directly after a clear only root codes are defined, and with no previous
                    // code there is no entry to add.
                    if (code_ >= clearCode_)
                        Fail("invalid LZW code " + std::to_string(code_) + " after a clear code after " +
                             std::to_string(offset_) + " bytes");
                    EmitCode(code_, raster);
                    firstAfterClear = false;
                } else if (code_ < entries) {
                    EmitCode(code_, raster);
                    // The new entry is the previous string plus the first pixel of the current
                    // one. A full dictionary is used on unchanged.
                    if (entries < kDictionaryLimit) AddDictionaryEntry(previousCode_, FirstCharacter(code_));
                } else if (code_ == entries && entries < kDictionaryLimit) {
                    // The code names the entry that is only now being made, so it must be added
                    // before it is emitted. With minimum code size 2, code 1 followed by code 6
                    // creates entry 6 as the pixels 1, 1.
                    AddDictionaryEntry(previousCode_, FirstCharacter(previousCode_));
                    EmitCode(code_, raster);
                } else {
                    Fail("invalid LZW code " + std::to_string(code_) + " beyond the next free entry " +
                         std::to_string(entries) + " after " + std::to_string(offset_) + " bytes");
                }
                previousCode_ = code_;
            }
        }
    }
}

void gifgridreader::EmitCode(int code, gridmatrix raster) {
    if (image_.written >= image_.total) return;  // surplus pixels are dropped
    const int len = length_[code];
    int c = code;
    // Following the prefixes yields the pixels last to first, so the chain is filled from its end
    // and then written forwards.
    for (int i = len - 1; i >= 0; --i) {
        chain_[i] = suffix_[c];
        c = prefix_[c];
    }
    for (int i = 0; i < len && image_.written < image_.total; ++i) PutPixel(chain_[i], raster);
}

void gifgridreader::PutPixel(uint8_t index, gridmatrix raster) {
    // The cursor counts from 0 and the raster from 1. A missing raster row loses its pixels, but
    // they still count and move the cursor, so the later rows stay in place.
    double* row = raster[image_.top + image_.row + 1];
    if (row) row[image_.left + image_.col + 1] = index == 255 ? NODATA : static_cast<double>(index);
    ++image_.written;
    if (++image_.col < image_.width) return;
    image_.col = 0;
    if (!image_.interlaced) {
        ++image_.row;
        return;
    }
    image_.row += kPassStep[image_.pass];
    // A loop, because low images have empty passes: with 2 rows, pass 0 holds row 0, passes 1 and
    // 2 start beyond the image, and pass 3 holds row 1.
    while (image_.row >= image_.height && image_.pass < 3) {
        ++image_.pass;
        image_.row = kPassStart[image_.pass];
    }
}

// Works backwards from each target cell centre to its position in the source, then blends up to
// four source cells. The mask is indexed like the target; a missing mask row counts as nodata.
void gifgridreader::ResampleBilinear(gridmatrix src, long srcFirstRow, long srcLastRow, long srcFirstCol,
                                     long srcLastCol, double inXll, double inYll, double inCellsize, double xll,
                                     double yll, double cellsize, gridmatrix target, long firstRow, long lastRow,
                                     long firstCol, long lastCol, gridmatrix mask, long modelRows) {
    if (!target) return;
    if (modelRows <= 0) modelRows = lastRow;
    const long srcRows = srcLastRow - srcFirstRow + 1;
    const long srcCols = srcLastCol - srcFirstCol + 1;
    // Positions closer than this to a source cell centre (in cells) count as on it.
    constexpr double kSnap = 1e-9;
    // Round-off could put a position just beside a cell centre, giving a neighbour a tiny weight;
    // if that neighbour held nodata, the target would be lost.
    auto snap = [](double u) {
        double n = std::nearbyint(u);
        return std::fabs(u - n) < kSnap ? n : u;
    };

    for (long r = firstRow; r <= lastRow; ++r) {
        double* out = target[r];
        if (!out) continue;
        const double* maskRow = mask ? mask[r] : nullptr;
        // Row position in source cells, 0 at the centre of the southernmost row.
        const double y = yll + (static_cast<double>(modelRows - r) + 0.5) * cellsize;
        double v = snap((y - inYll) / inCellsize - 0.5);
        for (long c = firstCol; c <= lastCol; ++c) {
            if (mask) {
                const double m = maskRow ? maskRow[c] : NODATA;
                if (m <= NODATA) {
                    out[c] = m;
                    continue;
                }
            }
            const double x = xll + (static_cast<double>(c) - 0.5) * cellsize;
            // Positions count source cells from the centre of the westernmost column. With equal
            // corners at 0, source cells of 100 and target cells of 50, column 3 has its centre at
            // 125, so u is 0.75 and the second source column gets three quarters of the weight.
            double u = snap((x - inXll) / inCellsize - 0.5);
            // NaN must be caught before the conversion to an integer index below, where it has no
            // defined result.
            if (!src || srcRows < 1 || srcCols < 1 || std::isnan(u) || std::isnan(v)) {
                out[c] = NODATA;
                continue;
            }
            // Beyond the outermost cell centres the edge values hold.
            const double uc = std::clamp(u, 0.0, static_cast<double>(srcCols - 1));
            const double vc = std::clamp(v, 0.0, static_cast<double>(srcRows - 1));
            const long j0 = static_cast<long>(std::floor(uc));
            const long i0 = static_cast<long>(std::floor(vc));
            const double wx = uc - static_cast<double>(j0);
            const double wy = vc - static_cast<double>(i0);
            const long jL = srcFirstCol + j0;
            // After the clamp a position on the last column has weight 0, so jR stays within the
            // source; the same holds for iN in the north.
            const long jR = wx > 0.0 ? jL + 1 : jL;
            // Source rows run from north to south while v grows northwards, hence the count back
            // from the last row.
            const long iS = srcLastRow - i0;
            const long iN = wy > 0.0 ? iS - 1 : iS;
            const double* rowS = src[iS];
            const double* rowN = src[iN];
            if (!rowS || !rowN) {
                out[c] = NODATA;
                continue;
            }
            // Only cells with a non-zero weight take part.
            const double vSL = rowS[jL], vSR = rowS[jR], vNL = rowN[jL], vNR = rowN[jR];
            if (vSL <= NODATA || vSR <= NODATA || vNL <= NODATA || vNR <= NODATA) {
                out[c] = NODATA;
                continue;
            }
            out[c] = (1 - wx) * (1 - wy) * vSL + wx * (1 - wy) * vSR + (1 - wx) * wy * vNL + wx * wy * vNR;
        }
    }
}

void gifgridreader::ConvertValues(gridmatrix grid, long firstRow, long lastRow, long firstCol, long lastCol, double a,
                                  double b, double c, double d, int limit) {
    if (!grid) return;
    for (long r = firstRow; r <= lastRow; ++r) {
        double* row = grid[r];
        if (!row) continue;
        for (long col = firstCol; col <= lastCol; ++col) {
            const double v = row[col];
            if (std::isnan(v) || v <= NODATA) continue;
            // Zero is tested first, because the exponential would turn it into a instead of 0.
            if (v == 0.0)
                row[col] = 0.0;
            else if (v <= limit)
                row[col] = a * std::exp(b * v);
            else if (v <= 250.0)
                row[col] = c * std::exp(d * v);
            else
                row[col] = NODATA;
        }
    }
}
