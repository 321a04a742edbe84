/*
 * Checks the GIF reader against images from Pillow, ImageMagick and a small LZW encoder, against
 * damaged copies of them, and its resampling and value conversion against results worked out here.
 * A Python script, run once for the suite, writes each image with a text file of its structure and
 * the palette indices Pillow reads; Decode takes the image through the reader and the tests
 * compare the two. The header has to be read before the data, because it gives the raster's size.
 * Read errors arrive as a thrown int, their wording on the fixture's console stream. The damage
 * tests patch a good image at offsets from its text file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/gifgridreader.h"
#include "framework/memory_handling.h"
#include "framework/messagestream.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

// Writes GIF files with Pillow and ImageMagick, and for each file NAME.gif a
// NAME.gif.txt holding "width height codesize interlaced localtable extensions
// descriptoroffset" and the palette indices Pillow reads, row by row.
const char* const kGenerator = R"PY(
import os, random, subprocess, sys
from PIL import Image

out = sys.argv[1]
rnd = random.Random(12345)


def walk(b):
    """Block structure: (code size, interlaced, local table) per image and extension labels."""
    p = 13
    if b[10] & 0x80:
        p += 3 << ((b[10] & 7) + 1)
    images, exts = [], []
    while p < len(b):
        t = b[p]
        p += 1
        if t == 0x3B:
            break
        if t == 0x21:
            exts.append(b[p])
            p += 1
        elif t == 0x2C:
            packed = b[p + 8]
            p += 9
            if packed & 0x80:
                p += 3 << ((packed & 7) + 1)
            images.append((b[p], packed & 0x40 != 0, packed & 0x80 != 0, p - 10))
            p += 1
        else:
            raise SystemExit("unexpected block %02X" % t)
        while b[p]:
            p += b[p] + 1
        p += 1
    return images, exts


def dump(name, original=None):
    path = os.path.join(out, name)
    images, exts = walk(open(path, "rb").read())
    assert len(images) == 1, name
    im = Image.open(path)
    assert im.mode == "P", (name, im.mode)
    data = list(im.getdata())
    if original is not None:
        assert data == original, name
    cs, inter, lct = images[0][:3]
    with open(path + ".txt", "w") as f:
        f.write("%d %d %d %d %d %s %d\n" % (im.size[0], im.size[1], cs, inter, lct,
                                            ",".join("%X" % e for e in exts) or "-", images[0][3]))
        f.write(" ".join(str(v) for v in data) + "\n")


def palette(n):
    # distinct, non-grey colours
    return [c for i in range(n) for c in (i, 255 - i, (7 * i) % 256)]


def pil(name, w, h, n, **kw):
    im = Image.new("P", (w, h))
    im.putpalette(palette(n))
    data = [rnd.randrange(n) for _ in range(w * h)]
    data[:n] = range(n)
    im.putdata(data)
    im.save(os.path.join(out, name), **kw)
    dump(name)


for n in (2, 16, 256):
    pil("pil_%d.gif" % n, 23, 11 + n % 7, n, interlace=False)
pil("pil_interlaced.gif", 29, 37, 16)
pil("pil_ext.gif", 13, 9, 8, interlace=False, comment=b"rain classes", transparency=3, loop=0)

for n in (2, 4, 16, 64, 128, 256):
    subprocess.check_call(["convert", "-seed", "3", "-size", "31x19", "plasma:", "+dither", "-colors", str(n),
                           os.path.join(out, "im_%d.gif" % n)])
    dump("im_%d.gif" % n)
subprocess.check_call(["convert", "-seed", "5", "-size", "27x41", "plasma:", "-colors", "32", "-interlace", "GIF",
                       os.path.join(out, "im_interlaced.gif")])
dump("im_interlaced.gif")
subprocess.check_call(["convert", "-seed", "6", "-size", "17x12", "-comment", "rain classes", "plasma:",
                       "-colors", "8", "-loop", "0", os.path.join(out, "im_ext.gif")])
dump("im_ext.gif")

# The global table of a Pillow file moved into the image as a local table,
# with a two-colour global table left in its place.
b = open(os.path.join(out, "pil_16.gif"), "rb").read()
gct_len = 3 << ((b[10] & 7) + 1)
gct = b[13:13 + gct_len]
desc = walk(b)[0][0][3]
new = bytearray(b[:13]) + bytes([1, 2, 3, 4, 5, 6])
new[10] = (b[10] & 0x70) | 0x80
packed = (b[desc + 9] & 0x40) | 0x80 | (b[10] & 7)
new += b[13 + gct_len:desc + 9] + bytes([packed]) + gct + b[desc + 10:]
open(os.path.join(out, "local_table.gif"), "wb").write(new)
dump("local_table.gif")


# An LZW stream that goes on without a clear code once the table holds 4096 entries.
def lzw(data, mcs):
    clear = 1 << mcs
    width = mcs + 1
    table = {bytes([i]): i for i in range(clear)}
    nxt = clear + 2
    acc = nbits = 0
    out_bytes = bytearray()

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out_bytes.append(acc & 255)
            acc >>= 8
            nbits -= 8

    emit(clear)
    w = b""
    for v in data:
        wc = w + bytes([v])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        if nxt < 4096:
            table[wc] = nxt
            if nxt == (1 << width) and width < 12:
                width += 1
            nxt += 1
        w = bytes([v])
    emit(table[w])
    emit(clear + 1)
    if nbits:
        out_bytes.append(acc & 255)
    return bytes(out_bytes)


w, h = 120, 100
data = [rnd.randrange(256) for _ in range(w * h)]
stream = lzw(data, 8)
gif = bytearray(b"GIF89a") + bytes([w, 0, h, 0, 0xF7, 0, 0]) + bytes(palette(256))
gif += bytes([0x2C, 0, 0, 0, 0, w, 0, h, 0, 0, 8])
for i in range(0, len(stream), 255):
    chunk = stream[i:i + 255]
    gif += bytes([len(chunk)]) + chunk
gif += b"\x00;"
open(os.path.join(out, "full_table.gif"), "wb").write(gif)
dump("full_table.gif", data)
)PY";

// The raster's 1-based cell r, c stands at values[(r - 1) * width + (c - 1)], the same order as
// the indices in the generator's text files, so the two can be compared by position.
struct Decoded {
    int width = 0, height = 0;
    std::vector<double> values;  // row by row from the north
};

// Header, raster allocation and data, as the grid reader calls them.
Decoded Decode(const std::string& path, messagestream* msg) {
    gifgridreader reader(path, msg);
    Decoded d;
    reader.ReadGifHeader(d.width, d.height);
    memory_handling mem;
    // Rows and columns count from 1, as the grid code expects; both sizes come from the header
    // just read, so this allocation cannot move above ReadGifHeader.
    gridmatrix raster = mem.matrix(1, d.height, 1, d.width, d.height);
    // The raster is plain allocated memory without an owner, so a failed read has to free it
    // before passing the error on. The bare throw keeps the type, and the int code still reaches
    // the catch (int) of the damage tests.
    try {
        reader.ReadGifData(raster);
    } catch (...) {
        mem.free_matrix(raster, 1, d.height, 1, d.width);
        throw;
    }
    for (int r = 1; r <= d.height; ++r)
        for (int c = 1; c <= d.width; ++c) d.values.push_back(raster[r][c]);
    mem.free_matrix(raster, 1, d.height, 1, d.width);
    return d;
}

// The members stand in the order of the text file's first line. For an image without a local
// colour table, descriptor is the offset of the ',' that opens the image descriptor; with one, the
// generator's value is larger by the table's length.
struct Expected {
    int width = 0, height = 0, codeSize = 0, interlaced = 0, localTable = 0;
    std::string extensions;
    long descriptor = 0;
    std::vector<int> indices;
};

// Reads word by word, so every field has to be one non-empty word: the generator joins extension
// labels with commas and writes "-" for none. An empty field would let the descriptor offset slip
// into extensions. A file that cannot be opened leaves the zeros, which the structure checks then
// reject.
Expected ReadExpected(const std::string& path) {
    std::ifstream in(path);
    Expected e;
    in >> e.width >> e.height >> e.codeSize >> e.interlaced >> e.localTable >> e.extensions >> e.descriptor;
    // Every number after the first line is a pixel; the loop ends at the end of the file, and the
    // caller compares the count with width x height.
    int v;
    while (in >> v) e.indices.push_back(v);
    return e;
}

// The images are generated once and shared by the tests through the static directory, while each
// test gets its own console stream and messagestream. Files a test adds stay in that directory
// until the suite ends, so new names must not clash with the generator's.
class GifFiles : public ::testing::Test {
protected:
    // A failure is recorded here, not asserted, so that SetUp can fail every test with the
    // script's own output as the explanation.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        testsupport::WriteFile(dir_->file("gen.py"), kGenerator);
        auto run = testsupport::Run(std::string(testsupport::Python()) + " " + dir_->file("gen.py") + " " +
                                    dir_->path().string());
        // An uncaught Python exception ends the script with a nonzero code, so this one check
        // covers a missing Pillow, a failed convert call and the script's own assertions about its
        // images.
        generated_ = run.exitCode == 0;
        generatorOutput_ = run.output;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to read
        // images that were not written.
        ASSERT_TRUE(generated_) << generatorOutput_;
        msg_ = std::make_unique<messagestream>(dir_->file("diag.xml"), 4, &console_);
    }
    static std::string File(const std::string& name) { return dir_->file(name); }

    // Held by pointer so that the directory lives exactly from the suite's set-up to its
    // tear-down, and not until the static objects are destroyed at program end.
    static TempDir* dir_;
    static bool generated_;
    static std::string generatorOutput_;
    // Declared before msg_, which holds its address: members are destroyed in reverse order, so
    // the stream outlives the messagestream that writes to it.
    std::ostringstream console_;
    std::unique_ptr<messagestream> msg_;
};

TempDir* GifFiles::dir_ = nullptr;
bool GifFiles::generated_ = false;
std::string GifFiles::generatorOutput_;

// Every file decodes to exactly the palette indices Pillow reads (255 as -9999).
TEST_F(GifFiles, RealEncoderFilesDecodeAsPillowReadsThem) {
    // What walk() in the generator must have found in the image: the LZW minimum code size, the
    // two flags as 0 or 1, and the extension labels in file order as hexadecimal numbers.
    struct Case {
        const char* file;
        int codeSize, interlaced, localTable;
        const char* extensions;
    };
    // ImageMagick picks the code size by the number of colours, so its images cover 2 to 8, while
    // the Pillow ones here all use 8, even for two colours. Interlacing comes from both encoders.
    // Local_table.gif has its real colours in the image's own table, and full_table.gif keeps
    // coding after the LZW table has reached 4096 entries.
    const Case cases[] = {
        {"im_2.gif", 2, 0, 0, "F9"},           {"im_4.gif", 2, 0, 0, "F9"},
        {"im_ext.gif", 3, 0, 0, "F9,FE"},      {"im_16.gif", 4, 0, 0, "F9"},
        {"im_interlaced.gif", 5, 1, 0, "F9"},  {"im_64.gif", 6, 0, 0, "F9"},
        {"im_128.gif", 7, 0, 0, "F9"},         {"im_256.gif", 8, 0, 0, "F9"},
        {"pil_2.gif", 8, 0, 0, "-"},           {"pil_16.gif", 8, 0, 0, "-"},
        {"pil_256.gif", 8, 0, 0, "-"},         {"pil_ext.gif", 8, 0, 0, "FF,FE,F9"},
        {"pil_interlaced.gif", 8, 1, 0, "-"},  {"local_table.gif", 8, 0, 1, "-"},
        {"full_table.gif", 8, 0, 0, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Expected e = ReadExpected(File(std::string(c.file) + ".txt"));
        // The file has the structure the case stands for.
        EXPECT_EQ(e.codeSize, c.codeSize);
        EXPECT_EQ(e.interlaced, c.interlaced);
        EXPECT_EQ(e.localTable, c.localTable);
        EXPECT_EQ(e.extensions, c.extensions);
        // The indices must fill the whole image. Together with the size checks below this makes
        // d.values as long as e.indices, which the comparison loop needs because it indexes both
        // with i.
        ASSERT_EQ(e.indices.size(), static_cast<size_t>(e.width) * e.height);

        Decoded d;
        // The console text is attached because the thrown int alone does not say what the reader
        // objected to.
        ASSERT_NO_THROW(d = Decode(File(c.file), msg_.get())) << console_.str();
        ASSERT_EQ(d.width, e.width);
        ASSERT_EQ(d.height, e.height);
        long mismatches = 0;
        // Counts every differing pixel but prints the first five: the counter is raised inside the
        // condition, after the comparison has already failed. A wrong code early in an LZW stream
        // can spoil all later pixels, and thousands of failures would bury the rest.
        for (size_t i = 0; i < e.indices.size(); ++i) {
            const double want = e.indices[i] == 255 ? NODATA : e.indices[i];
            if (d.values[i] != want && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << i << ": " << d.values[i] << " instead of " << want;
        }
        EXPECT_EQ(mismatches, 0);
    }
    // The 256-colour image holds palette index 255, which reads as nodata.
    const Expected e = ReadExpected(File("pil_256.gif.txt"));
    // The generator sets the first 256 of the 23 x 15 = 345 pixels to 0 .. 255, so index 255
    // occurs whatever the random rest holds. Without it the nodata branch above could pass unused
    // in this image.
    EXPECT_NE(std::find(e.indices.begin(), e.indices.end(), 255), e.indices.end());
}

// A missing trailer is tolerated when the last image is complete: the file then ends with the zero
// byte that closes the image data. The case cut_before_terminator removes that byte as well and
// must fail.
TEST_F(GifFiles, FileWithoutTrailerEndsAfterItsLastImage) {
    std::string bytes = testsupport::ReadFile(File("im_16.gif"));
    // Makes certain that the byte taken off is the trailer; removing a data byte would test
    // something else.
    ASSERT_EQ(bytes.back(), ';');
    bytes.pop_back();
    testsupport::WriteFile(File("no_trailer.gif"), bytes);
    EXPECT_EQ(Decode(File("no_trailer.gif"), msg_.get()).values, Decode(File("im_16.gif"), msg_.get()).values);
}

// Two bytes, low byte first, as GIF stores its sizes: 300 = 0x012C gives 2C 01, and 1 gives 01 00.
// Building the string from two chars keeps the zero byte, at which a C string would end. Holds for
// values up to 65535.
std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Two-pixel image without colour table, code size 2, data bytes as given.
std::string TinyGif(const std::string& data) {
    // The literals containing zero bytes carry their length, since they would otherwise end at the
    // first one. In order: a 2 x 1 screen without table, a 2 x 1 image at 0, 0 without flags, code
    // size 2, one data block, its terminator and the trailer. The length of the data is written as
    // one byte, so data may hold at most 255 bytes.
    return std::string("GIF89a") + Le16(2) + Le16(1) + std::string("\0\0\0", 3) + "," + Le16(0) + Le16(0) + Le16(2) +
           Le16(1) + std::string("\0\2", 2) + static_cast<char>(data.size()) + data + std::string("\0;", 2);
}

// Damaged files end with code 22 and a FATAL entry naming the file.
TEST_F(GifFiles, DamagedFilesFailWithCode22) {
    // Nearly all cases are one change to this valid file, so that the damage named by the case is
    // the one thing wrong. The few LZW errors use TinyGif, where the codes can be written by hand.
    const std::string good = testsupport::ReadFile(File("im_16.gif"));
    const Expected info = ReadExpected(File("im_16.gif.txt"));
    const size_t desc = static_cast<size_t>(info.descriptor);
    // Signature and screen descriptor take 13 bytes and the table 16 colours x 3 = 48 bytes, so
    // the first block after the table starts at 61. The assertions below confirm this layout
    // before anything is patched by offset.
    const size_t gctEnd = 13 + 48;
    ASSERT_EQ(static_cast<unsigned char>(good[gctEnd + 1]), 0xF9u);  // graphic control extension follows the table
    ASSERT_EQ(good[desc], ',');
    ASSERT_EQ(good[desc + 10], 4);  // LZW minimum code size

    // Overwrites bytes in place and leaves the length alone, so later offsets stay valid; at +
    // bytes.size() has to stay within the file. The lambda works on a copy, and good itself is
    // never changed.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string garbage(2000, '\0');
    for (auto& ch : garbage) ch = static_cast<char>(rng());

    struct Case {
        std::string name, content, text;  // text: expected part of the message, may be empty
    };
    // From desc on: left at +1, top at +3, width at +5, height at +7, flags at +9, code size at
    // +10. On the 31 x 19 screen a width of 32 or a top of 1 (1 + 19 = 20) no longer fits. TinyGif
    // codes are 3 bits wide, lowest bit first; 4 is clear, 5 is end and 6 the first free entry.
    // Bytes CC 0B give 4, 1, 7, 5, bytes B4 00 begin with 4, 6, and bytes 4C 01 give 4, 1, 5.
    const std::vector<Case> cases = {
        {"empty", "", "unexpected end of file after 0 bytes"},
        {"cut_in_signature", good.substr(0, 4), "unexpected end of file"},
        {"cut_in_screen", good.substr(0, 10), "unexpected end of file"},
        {"cut_in_colour_table", good.substr(0, 30), "unexpected end of file"},
        {"cut_in_extension", good.substr(0, gctEnd + 4), "unexpected end of file"},
        {"cut_in_descriptor", good.substr(0, desc + 4), "unexpected end of file"},
        {"cut_before_code_size", good.substr(0, desc + 10), "unexpected end of file"},
        {"cut_after_code_size", good.substr(0, desc + 11), "unexpected end of file"},
        {"cut_in_data", good.substr(0, (desc + good.size()) / 2), "unexpected end of file"},
        {"cut_before_terminator", good.substr(0, good.size() - 2), "unexpected end of file"},
        {"only_header", good.substr(0, gctEnd), "no image found"},
        {"garbage", garbage, "no GIF87a or GIF89a signature"},
        {"garbage_after_header", good.substr(0, 13) + garbage, ""},
        {"wrong_signature", patched(0, "GIF88a"), "no GIF87a or GIF89a signature"},
        {"code_size_0", patched(desc + 10, std::string(1, '\0')), "invalid LZW minimum code size 0"},
        {"code_size_1", patched(desc + 10, "\1"), "invalid LZW minimum code size 1"},
        {"code_size_12", patched(desc + 10, "\x0c"), "invalid LZW minimum code size 12"},
        {"screen_65535", patched(6, "\xff\xff\xff\xff"), "logical screen of 65535 x 65535 pixels"},
        // within the pixel limit, but more than a file of this size can hold
        {"screen_8000_small_file", patched(6, "\x40\x1f\x40\x1f"), "cannot be held by a file of"},
        {"screen_0", patched(6, std::string(2, '\0')), "logical screen of 0 x 19 pixels"},
        {"image_beyond_screen", patched(desc + 5, Le16(32)), "does not fit into the logical screen"},
        {"image_offset_beyond_screen", patched(desc + 3, Le16(1)), "does not fit into the logical screen"},
        {"extension_label_2", good.substr(0, gctEnd) + "!\x02" + good.substr(gctEnd),
         "invalid extension type ID \"0x2\" found"},
        {"graphic_control_unterminated", patched(gctEnd + 7, "\1"),
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"stray_block_byte", patched(good.size() - 1, std::string(1, '\0')),
         "invalid extension type ID \"0x0\" found"},
        // clear, 1, 7 while the next free entry is 6
        {"code_beyond_next_entry", TinyGif("\xcc\x0b"), "invalid LZW code 7 beyond the next free entry 6"},
        // clear, 6: the first code after a clear code must be a root
        {"first_code_not_root", TinyGif(std::string("\xb4\x00", 2)), "invalid LZW code 6 after a clear code"},
        // clear, 1, end: one of two pixels
        {"too_few_pixels", TinyGif("\x4c\x01"), "image data end after 1 of 2 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("bad_" + c.name + ".gif");
        testsupport::WriteFile(path, c.content);
        // Drops the text of the previous case, which could otherwise satisfy the searches below.
        console_.str("");
        // Stays 0 when the damaged file is read without an error, which then fails the comparison
        // with 22.
        int code = 0;
        try {
            Decode(path, msg_.get());
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 22);
        const std::string out = console_.str();
        EXPECT_NE(out.find("error reading GIF " + path + " ("), std::string::npos) << out;
        // An empty text leaves the reason open: after garbage_after_header the first complaint
        // depends on what the random bytes happen to spell, so the code and the path are enough.
        if (!c.text.empty()) {
            EXPECT_NE(out.find(c.text), std::string::npos) << out;
        }
    }

    const std::string missing = File("missing.gif");
    console_.str("");
    // The reader is built outside the try block: a file that cannot be opened must be reported by
    // ReadGifHeader, not by the constructor.
    gifgridreader reader(missing, msg_.get());
    int w = 0, h = 0, code = 0;
    try {
        reader.ReadGifHeader(w, h);
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 22);
    EXPECT_NE(console_.str().find("error reading GIF " + missing + " (cannot open the file)"),
              std::string::npos);
}

// A small 1-based grid with contiguous storage.
class Grid {
public:
    // Row r starts at r * (cols + 1), so index 0 of rows and columns exists but is unused, and row
    // pointer 0 stays null. For 5 x 4 cells that makes 6 * 5 = 30 values, and cell 2, 3 is number
    // 13.
    Grid(long rows, long cols, double fill = 0) : rows_(rows + 1), cells_((rows + 1) * (cols + 1), fill) {
        for (long r = 1; r <= rows; ++r) rows_[r] = cells_.data() + r * (cols + 1);
    }
    gridmatrix get() { return rows_.data(); }
    double* operator[](long r) { return rows_[r]; }

private:
    // These point into cells_ of the same object, so a copied Grid would still address the cells
    // of its source; pass Grids by get() or by reference.
    std::vector<double*> rows_;
    std::vector<double> cells_;
};

// Equal geometry has to give back the exact values, hence EXPECT_EQ. A cell size of 0.1 has no
// exact binary form, so rounding in the cell centres must not give a neighbour a small weight;
// next to the nodata cell 2, 3 that would spoil good cells. The 42 in the target shows up wherever
// a cell is not written, and the nodata cell of the mask blanks target cell 4, 1.
TEST(GifResample, SameGeometryCopiesCellByCell) {
    const long rows = 5, cols = 4;
    const double xll = 3456.7, yll = 5012.3, cs = 0.1;
    Grid src(rows, cols), target(rows, cols, 42), mask(rows, cols, 1);
    for (long r = 1; r <= rows; ++r)
        for (long c = 1; c <= cols; ++c) src[r][c] = r * 10 + c + 0.5;
    src[2][3] = NODATA;
    mask[4][1] = NODATA;
    gifgridreader::ResampleBilinear(src.get(), 1, rows, 1, cols, xll, yll, cs, xll, yll, cs, target.get(), 1, rows, 1,
                                    cols, mask.get());
    for (long r = 1; r <= rows; ++r)
        for (long c = 1; c <= cols; ++c) {
            const double want = (r == 4 && c == 1) ? NODATA : src[r][c];
            EXPECT_EQ(target[r][c], want) << r << "," << c;
        }
}

// Bilinear interpolation reproduces a function that is linear in x and in y;
// beyond the outermost cell centres the edge values hold, and a nodata source
// cell spoils exactly the target cells it has weight in.
TEST(GifResample, ReproducesBilinearFunctionAndSpreadsNodata) {
    // The product term makes f linear along x and along y but not a plane, so an interpolation
    // that fits planes would not reproduce it.
    auto f = [](double x, double y) { return 2 + 0.5 * (x - 100) - 0.25 * (y - 200) + 0.01 * (x - 100) * (y - 200); };
    const long H = 6, W = 7;
    const double X0 = 100, Y0 = 200, s = 10;
    Grid src(H, W);
    // Row 1 is the northernmost, so y falls as the row number rises: the centre of cell 1, 1 is x
    // = 105, y = 200 + 5.5 * 10 = 255.
    for (long i = 1; i <= H; ++i)
        for (long j = 1; j <= W; ++j) src[i][j] = f(X0 + (j - 0.5) * s, Y0 + (H - i + 0.5) * s);
    const long bi = 3, bj = 4;  // nodata cell
    src[bi][bj] = NODATA;
    // The target spans x 93 to 177 and y 194 to 272, the source x 100 to 170 and y 200 to 260, so
    // the target overhangs on all four sides and the edge rule is exercised everywhere.
    const long rows = 26, cols = 28;
    const double xll = 93, yll = 194, cs = 3;
    Grid target(rows, cols);
    gifgridreader::ResampleBilinear(src.get(), 1, H, 1, W, X0, Y0, s, xll, yll, cs, target.get(), 1, rows, 1, cols,
                                    nullptr);
    long spoiled = 0;
    for (long r = 1; r <= rows; ++r)
        for (long c = 1; c <= cols; ++c) {
            // Beyond the outermost centres the edge value holds, which equals evaluating f at the
            // nearest centre: column 1 has its centre at 94.5 and is compared with f at x = 105.
            const double x = std::clamp(xll + (c - 0.5) * cs, X0 + s / 2, X0 + W * s - s / 2);
            const double y = std::clamp(yll + (rows - r + 0.5) * cs, Y0 + s / 2, Y0 + H * s - s / 2);
            const double bx = X0 + (bj - 0.5) * s, by = Y0 + (H - bi + 0.5) * s;
            // The nodata cell has its centre at 135, 235 and has weight at points less than one
            // source cell away in both directions. That is x from 127.5 to 142.5 (6 columns) and y
            // from 225.5 to 243.5 (7 rows), so 42 target cells.
            if (std::fabs(x - bx) < s && std::fabs(y - by) < s) {
                EXPECT_EQ(target[r][c], NODATA) << r << "," << c;
                ++spoiled;
            } else {
                EXPECT_NEAR(target[r][c], f(x, y), 1e-9) << r << "," << c;
            }
        }
    // Guards the test itself: with a geometry that missed the nodata cell, the first branch would
    // never run.
    EXPECT_GT(spoiled, 0);
}

TEST(GifConvert, ClassValuesByHand) {
    struct Case {
        double v;
        int limit;
        double want;
    };
    // Expected rule: a * exp(b * v) up to the limit and c * exp(d * v) above it, while 0 and
    // negative values stay as they are. The limit is asked before the bound of 250, so 251 is
    // nodata with limit 100 but converted with limit 255.
    const double a = 2, b = 0.1, c = 3, d = 0.01;
    const Case cases[] = {
        {0, 100, 0},                        // 0 stays 0 although a*exp(0) = 2
        {NODATA, 100, NODATA},              //
        {-10000, 100, -10000},              //
        {50, 100, 2 * std::exp(5.0)},       //
        {100, 100, 2 * std::exp(10.0)},     // at the limit: a and b
        {101, 100, 3 * std::exp(1.01)},     // above: c and d
        {250, 100, 3 * std::exp(2.5)},      //
        {251, 100, NODATA},                 //
        {251, 255, 2 * std::exp(25.1)},     // at or below the limit even above 250
        {100.5, 100, 3 * std::exp(1.005)},  // interpolated class values
    };
    for (const auto& k : cases) {
        Grid g(1, 1, k.v);
        gifgridreader::ConvertValues(g.get(), 1, 1, 1, 1, a, b, c, d, k.limit);
        EXPECT_DOUBLE_EQ(g[1][1], k.want) << k.v << " limit " << k.limit;
    }
    // NaN passes through unchanged. It needs its own check because NaN never compares equal, not
    // even to itself.
    Grid g(1, 1, std::nan(""));
    gifgridreader::ConvertValues(g.get(), 1, 1, 1, 1, a, b, c, d, 100);
    EXPECT_TRUE(std::isnan(g[1][1]));
}

}  // namespace
