#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loaders/bmp_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/bytes.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/upload_layout_check.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

using Bytes = std::vector<int>;

std::unique_ptr<Texture> decode(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<Texture>(BmpLoader().load(buffer.get()));
}

Bytes row(const Texture& t, int r)
{
    const int n = t.getWidth() * t.getNumComponents();
    return Bytes(t.rowPtr(r), t.rowPtr(r) + n);
}


BmpFields fields(int w, int h, int bits, const std::string& pixels, std::vector<uint32_t> palette = {})
{
    BmpFields f;
    f.width = w;
    f.height = h;
    f.bits = bits;
    f.pixels = pixels;
    f.palette = std::move(palette);
    return f;
}

const std::vector<uint32_t> grey16 = [] {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 16; ++i)
        p.push_back(i * 0x111111);
    return p;
}();

TEST(BmpLoaderTest, UncompressedDepthsAndPadding)
{
    const struct {
        const char* what;
        BmpFields file;
        Bytes row0, row1;
    } cases[] = {
        {"24-bit, 3 wide: 9 bytes and 3 of padding",
         fields(3, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0})),
         {3, 2, 1, 6, 5, 4, 9, 8, 7}, {13, 12, 11, 16, 15, 14, 19, 18, 17}},
        {"24-bit, 4 wide: no padding",
         fields(4, 2, 24, std::string(12, '\x10') + std::string(12, '\x20')),
         Bytes(12, 0x10), Bytes(12, 0x20)},
        {"4-bit, 5 wide: 3 bytes and 1 of padding, sixth nibble unused",
         fields(5, 2, 4, bytes({0x12, 0x34, 0x5F, 0, 0xFE, 0xDC, 0xBA, 0}), grey16),
         {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x55, 0x55, 0x55},
         {0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xDD, 0xDD, 0xDD, 0xCC, 0xCC, 0xCC, 0xBB, 0xBB, 0xBB}},
        {"1-bit with a (black, white) table",
         fields(3, 2, 1, bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0}), {0x000000, 0xFFFFFF}),
         {255, 255, 255, 0, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {"1-bit with a (white, black) table",
         fields(3, 2, 1, bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0}), {0xFFFFFF, 0x000000}),
         {0, 0, 0, 255, 255, 255, 0, 0, 0}, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"1-bit with two colours",
         fields(3, 2, 1, bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0}), {0x123456, 0xABCDEF}),
         {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}, {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56}},
        {"2-bit: four palette entries",
         fields(5, 2, 2, bytes({0x1B, 0x80, 0, 0, 0xE4, 0x00, 0, 0}), {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}),
         {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0},
         {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"32-bit: fourth byte is alpha, zero included",
         fields(2, 2, 32, bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255})),
         {3, 2, 1, 0, 6, 5, 4, 0}, {9, 8, 7, 128, 12, 11, 10, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(bmpFile(c.file));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getNumComponents(), c.file.bits == 32 ? 4 : 3);
        EXPECT_EQ(row(*t, 0), c.row0);
        EXPECT_EQ(row(*t, 1), c.row1);
    }
}

TEST(BmpLoaderTest, EightBitReadsTheFullTableWhateverColoursUsedSays)
{
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = (255 - i) << 16 | i;
    BmpFields f = fields(4, 1, 8, bytes({0, 1, 200, 255}), palette);
    f.colorsUsed = 16;
    auto t = decode(bmpFile(f));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(row(*t, 0), (Bytes{255, 0, 0, 254, 0, 1, 55, 0, 200, 0, 0, 255}));
}

TEST(BmpLoaderTest, ShortTableIsEnoughWhenColoursUsedSaysSo)
{
    // Two entries written and named by colours-used; the file ends before 256.
    BmpFields f = fields(4, 1, 8, bytes({1, 0, 1, 0}), {0x0000FF, 0xFFFF00});
    f.colorsUsed = 2;
    auto t = decode(bmpFile(f));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(row(*t, 0), (Bytes{255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255}));
    f.colorsUsed = 0;  // then 256 entries are needed: 8 + 4 bytes do not hold them
    EXPECT_EQ(decode(bmpFile(f)), nullptr);
}

TEST(BmpLoaderTest, TopDownFilesComeOutTheRightWayUp)
{
    BmpFields f = fields(1, 3, 24, bytes({1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0}));
    f.height = -3;
    auto t = decode(bmpFile(f));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getHeight(), 3);
    EXPECT_EQ(row(*t, 0), (Bytes{3, 3, 3}));  // the file's last row is the bottom
    EXPECT_EQ(row(*t, 2), (Bytes{1, 1, 1}));
}

std::vector<uint32_t> redAt(int index);

// Little-endian words of 16 or 32 bits, as bit-field pixels are stored.
std::string words16(std::initializer_list<uint32_t> values)
{
    std::string s;
    for (uint32_t v : values)
        put16(s, v);
    return s;
}

std::string words32(std::initializer_list<uint32_t> values)
{
    std::string s;
    for (uint32_t v : values)
        put32(s, v);
    return s;
}

BmpFields withHeader(BmpFields f, uint32_t infoSize, int compression = 0, std::vector<uint32_t> masks = {})
{
    f.infoSize = infoSize;
    f.compression = compression;
    f.masks = std::move(masks);
    return f;
}

// Every info header carries the same picture to the same texture: its
// fields sit where the 40-byte header has them, and the colour table
// follows the header whatever its size.
TEST(BmpLoaderTest, EveryInfoHeaderSize)
{
    const BmpFields rgb = fields(3, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}));
    const BmpFields indexed = fields(5, 2, 4, bytes({0x12, 0x34, 0x5F, 0, 0xFE, 0xDC, 0xBA, 0}), grey16);
    const Bytes rgb0 = {3, 2, 1, 6, 5, 4, 9, 8, 7}, rgb1 = {13, 12, 11, 16, 15, 14, 19, 18, 17};
    const Bytes indexed0 = {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44, 0x44, 0x44, 0x55, 0x55, 0x55};
    const Bytes indexed1 = {0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xDD, 0xDD, 0xDD, 0xCC, 0xCC, 0xCC, 0xBB, 0xBB, 0xBB};
    for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        SCOPED_TRACE(size);
        for (const BmpFields* f : {&rgb, &indexed}) {
            const std::string file = bmpFile(withHeader(*f, size));
            // The OS/2 1.x table has 3-byte entries.
            if (f == &indexed) {
                EXPECT_EQ(file.size(), 14 + size + (size == 12 ? 3 : 4) * 16 + 8);
            }
            auto t = decode(file);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->getNumComponents(), 3);
            EXPECT_EQ(row(*t, 0), f == &rgb ? rgb0 : indexed0);
            EXPECT_EQ(row(*t, 1), f == &rgb ? rgb1 : indexed1);
        }
    }
    // A V5 header (GIMP's) ahead of an RLE8 stream.
    BmpFields rle = withHeader(fields(4, 1, 8, bytes({2, 1, 0, 1}), {0, 0xFF0000}), 124, 1);
    rle.colorsUsed = 2;
    auto t = decode(bmpFile(rle));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(row(*t, 0), (Bytes{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BmpLoaderTest, BitFieldsAndSixteenBits)
{
    const std::vector<uint32_t> rgb565 = {0xF800, 0x07E0, 0x001F};
    const std::vector<uint32_t> argb1555 = {0x7C00, 0x03E0, 0x001F, 0x8000};
    const std::vector<uint32_t> bgra = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::vector<uint32_t> bgrx = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    BmpFields topDown = withHeader(fields(1, 2, 16, words16({0x7C00, 0, 0x001F, 0})), 40);
    topDown.height = -2;
    const struct {
        const char* what;
        BmpFields file;
        int components;
        Bytes row0, row1;
    } cases[] = {
        {"16 bits without compression are 5-5-5, top bit unused",
         fields(3, 1, 16, words16({0x7FFF, 0xFC00, 0x0001, 0})), 3, {255, 255, 255, 255, 0, 0, 0, 0, 8}, {}},
        {"5-6-5 with masks after a 40-byte header",
         withHeader(fields(3, 1, 16, words16({0xF800, 0x07E0, 0x0821, 0})), 40, 3, rgb565), 3,
         {255, 0, 0, 0, 255, 0, 8, 4, 8}, {}},
        {"4-4-4 fields widen by repeating their bits",
         withHeader(fields(2, 1, 16, words16({0x01F2, 0x0F0F})), 40, 3, {0x0F00, 0x00F0, 0x000F}), 3,
         {17, 255, 34, 255, 0, 255}, {}},
        {"1-5-5-5 with the alpha mask of a 56-byte header",
         withHeader(fields(2, 1, 16, words16({0xFC00, 0x001F})), 56, 3, argb1555), 4, {255, 0, 0, 255, 0, 0, 255, 0}, {}},
        {"1-5-5-5 in a V5 header", withHeader(fields(2, 1, 16, words16({0xFC00, 0x001F})), 124, 3, argb1555), 4,
         {255, 0, 0, 255, 0, 0, 255, 0}, {}},
        {"zero alpha mask gives 3 components (X1R5G5B5)",
         withHeader(fields(2, 1, 16, words16({0xFC00, 0x001F})), 56, 3, {0x7C00, 0x03E0, 0x001F, 0}), 3,
         {255, 0, 0, 0, 0, 255}, {}},
        {"B, G, R, A in a V4 header (SDL, stb_image_write)",
         withHeader(fields(2, 1, 32, bytes({1, 2, 3, 4, 5, 6, 7, 0})), 108, 3, bgra), 4, {3, 2, 1, 4, 7, 6, 5, 0}, {}},
        {"B, G, R, X in a V5 header gives 3 components",
         withHeader(fields(2, 1, 32, bytes({1, 2, 3, 4, 5, 6, 7, 0})), 124, 3, bgrx), 3, {3, 2, 1, 7, 6, 5}, {}},
        {"compression 6 takes four masks after a 40-byte header",
         withHeader(fields(1, 1, 32, bytes({1, 2, 3, 4})), 40, 6, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}), 4,
         {1, 2, 3, 4}, {}},
        {"compression 3 after a 40-byte header reads no alpha",
         withHeader(fields(1, 1, 32, bytes({1, 2, 3, 4})), 40, 3, {0xFF, 0xFF00, 0xFF0000}), 3, {1, 2, 3}, {}},
        {"fields wider than 8 bits keep their top 8, 2-bit alpha repeats",
         withHeader(fields(2, 1, 32, words32({0xFFF80001, 0x40000000})), 124, 3,
                    {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}),
         4, {255, 0x80, 0, 255, 0, 0, 0, 0x55}, {}},
        {"a zero colour mask leaves its channel black",
         withHeader(fields(1, 1, 16, words16({0xFFFF, 0})), 40, 3, {0xF800, 0, 0x001F}), 3, {255, 0, 255}, {}},
        {"32 bits without compression keep alpha as stored in a V5 header",
         withHeader(fields(1, 1, 32, bytes({1, 2, 3, 0})), 124, 0, bgrx), 4, {3, 2, 1, 0}, {}},
        {"top-down 16-bit rows", topDown, 3, {0, 0, 255}, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(bmpFile(c.file));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(row(*t, 0), c.row0);
        if (t->getHeight() > 1) {
            EXPECT_EQ(row(*t, 1), c.row1);
        }
    }
}

// What stays refused, each with the reason a caller can read.
TEST(BmpLoaderTest, RefusalsSayWhy)
{
    const BmpFields rgb = fields(3, 2, 24, std::string(24, '\x40'));
    const BmpFields pixels16 = fields(2, 1, 16, words16({0, 0}));
    BmpFields rle32 = fields(2, 1, 32, bytes({0, 1}));
    rle32.compression = 1;
    BmpFields rle4With8 = fields(2, 1, 8, bytes({0, 1}), redAt(1));
    rle4With8.compression = 2;
    BmpFields rleWide = fields(16384, 16384, 8, bytes({0, 1}), {0xFF0000});
    rleWide.colorsUsed = 1;
    rleWide.compression = 1;
    BmpFields tooWide = rgb;
    tooWide.width = 16385;
    BmpFields coreTableCut = withHeader(fields(2, 1, 8, "", {1, 2, 3}), 12);
    std::string v5Cut = bmpFile(withHeader(rgb, 124)).substr(0, 14 + 100);
    std::string masksCut = bmpFile(withHeader(pixels16, 40, 3, {0xF800, 0x07E0, 0x001F}));
    masksCut.resize(14 + 40 + 8);
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"RLE8 with 32 bits", bmpFile(rle32), "RLE8 with 32 bits"},
        {"RLE4 with 8 bits", bmpFile(rle4With8), "RLE4 with 8 bits"},
        {"a sparse RLE stream claiming 16384x16384", bmpFile(rleWide), "RLE stream of 2 bytes for 16384x16384 pixels"},
        {"a side over the limit", bmpFile(tooWide), "side 16385 over 16384"},
        {"a damaged file: rows cut", bmpFile(rgb).substr(0, 70), "pixel data cut: 16 of 24 bytes"},
        {"info header of 20 bytes", bmpFile(withHeader(rgb, 20)), "info header of 20 bytes"},
        {"V5 header cut", v5Cut, "info header cut"},
        {"masks cut", masksCut, "bit masks cut"},
        {"bit fields with 24 bits", bmpFile(withHeader(rgb, 40, 3, {0xFF0000, 0xFF00, 0xFF})), "bit fields with 24 bits"},
        {"overlapping masks", bmpFile(withHeader(pixels16, 40, 3, {0xF800, 0x0FE0, 0x001F})),
         "masks 0x0000f800 and 0x00000fe0 overlap"},
        {"a mask of two runs", bmpFile(withHeader(pixels16, 40, 3, {0xF801, 0x07E0, 0x001E})),
         "mask 0x0000f801 not one run of bits"},
        {"no colour masks", bmpFile(withHeader(pixels16, 40, 3, {0, 0, 0})), "no colour masks"},
        {"a mask past 16 bits", bmpFile(withHeader(pixels16, 40, 3, {0x1F0000, 0x07E0, 0x001F})),
         "mask 0x001f0000 beyond 16 bits"},
        {"OS/2 Huffman", bmpFile(withHeader(rgb, 64, 3)), "OS/2 Huffman compression"},
        {"OS/2 RLE24", bmpFile(withHeader(rgb, 64, 4)), "OS/2 RLE24 compression"},
        {"JPEG data", bmpFile(withHeader(rgb, 124, 4)), "JPEG data (compression 4)"},
        {"PNG data", bmpFile(withHeader(rgb, 124, 5)), "PNG data (compression 5)"},
        {"compression 7", bmpFile(withHeader(rgb, 40, 7)), "compression 7"},
        {"OS/2 1.x colour table cut", bmpFile(coreTableCut), "colour table cut: 3 of 256 entries"},
        {"two planes", [&] { BmpFields f = rgb; f.planes = 2; return bmpFile(f); }(), "2 planes"},
        {"not BM", "MB" + bmpFile(rgb).substr(2), "no BM signature"},
    };
    Refusals refusals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file), nullptr);
        EXPECT_EQ(refusals.text, std::string("BmpLoader: ") + c.reason + "\n");
        refusals.text.clear();
    }
}

// A stream bounds its image by what it can write, 255 pixels per two
// bytes, once the texture is past the 16 MiB any decoder may use: an image
// whose every row is written loads, the same size written half way does
// not, and a sparse one within the allowance still does.
TEST(BmpLoaderTest, RunLengthImagesAreBoundedByTheirStream)
{
    const int side = 2400;  // 3 components: 17.3 MB, past the allowance
    std::string row;
    for (int left = side; left > 0; left -= 255)
        row += bytes({std::min(left, 255), 1});
    std::string full, half;
    for (int r = 0; r < side; ++r) {
        full += row + bytes({0, 0});
        if (r < side / 2)
            half += row + bytes({0, 0});
    }
    full += bytes({0, 1});
    half += bytes({0, 1});
    BmpFields f = fields(side, side, 8, full, {0, 0x00FF00});
    f.colorsUsed = 2;
    f.compression = 1;
    auto t = decode(bmpFile(f));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Bytes(t->rowPtr(side - 1) + 3 * (side - 1), t->rowPtr(side - 1) + 3 * side), (Bytes{0, 255, 0}));
    f.pixels = half;
    EXPECT_EQ(decode(bmpFile(f)), nullptr);
    f.width = f.height = 2048;  // 12 MiB: within the allowance, though empty
    f.pixels = bytes({0, 1});
    EXPECT_NE(decode(bmpFile(f)), nullptr);
}

// Straight to GL, 24-bit rows become R, G, B and a padding byte (the
// driver stores 4-byte pixels faster); every other layout is decoded as
// load decodes it.
TEST(BmpLoaderTest, LoadForUploadPadsTwentyFourBitPixels)
{
    const std::string rows = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    BmpFields topDown = fields(2, 2, 24, rows);
    topDown.height = -2;
    const struct {
        const char* what;
        BmpFields file;
        bool padded;  // loadForUpload's texture: R, G, B and padding
    } cases[] = {
        {"24-bit, padded rows", fields(3, 2, 24, rows), true},
        {"24-bit, top-down", topDown, true},
        {"32-bit", fields(3, 2, 32, rows), false},
        {"B, G, R, A bit fields", withHeader(fields(3, 2, 32, rows), 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
         false},
        {"B, G, R, X bit fields", withHeader(fields(3, 2, 32, rows), 124, 3, {0xFF0000, 0xFF00, 0xFF, 0}), false},
        {"16-bit", fields(3, 2, 16, rows), false},
        {"8-bit", fields(3, 2, 8, rows, redAt(5)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLoader loader;
        expectUploadLayoutMatchesLoad(loader, bmpFile(c.file), c.padded);
    }
}

std::vector<uint32_t> redAt(int index)
{
    std::vector<uint32_t> p(256, 0);
    p[static_cast<size_t>(index)] = 0xFF0000;
    return p;
}

TEST(BmpLoaderTest, RunLengthStreams)
{
    std::vector<uint32_t> ramp(256);
    for (uint32_t i = 0; i < 256; ++i)
        ramp[i] = i << 16 | i << 8 | i;
    const Bytes red = {255, 0, 0}, zero = {0, 0, 0};
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* what;
        int compression, width, height;
        std::vector<uint32_t> palette;
        std::string stream;
        Bytes row0, row1;
    } cases[] = {
        {"RLE8 run then end of bitmap", 1, 4, 2, redAt(7), bytes({3, 7, 0, 0, 0, 1}),
         cat({red, red, red, zero}), cat({zero, zero, zero, zero})},
        {"RLE8 run longer than the row is cut", 1, 2, 1, redAt(7), bytes({9, 7, 0, 1}), cat({red, red}), {}},
        {"RLE4 absolute run of three, no padding", 2, 4, 2, ramp, bytes({0, 3, 0x12, 0x30, 0, 0, 2, 0xF0, 0, 1}),
         Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}, Bytes{15, 15, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RLE4 run alternates nibbles", 2, 5, 1, ramp, bytes({5, 0x4A, 0, 1}),
         Bytes{4, 4, 4, 10, 10, 10, 4, 4, 4, 10, 10, 10, 4, 4, 4}, {}},
        {"RLE8 absolute run of three with its padding byte", 1, 4, 1, ramp, bytes({0, 3, 1, 2, 3, 0, 0, 1}),
         Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}, {}},
        {"delta within the row keeps decoded pixels", 1, 8, 1, redAt(1), bytes({1, 1, 0, 2, 5, 0, 1, 1, 0, 1}),
         cat({red, zero, zero, zero, zero, zero, red, zero}), {}},
        {"delta down stores the row and moves on", 1, 3, 2, redAt(1), bytes({1, 1, 0, 2, 0, 1, 2, 1, 0, 1}),
         cat({red, zero, zero}), cat({zero, red, red})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmpFields f = fields(c.width, c.height, c.compression == 2 ? 4 : 8, c.stream, c.palette);
        f.compression = c.compression;
        auto t = decode(bmpFile(f));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(row(*t, 0), c.row0);
        if (c.height > 1) {
            EXPECT_EQ(row(*t, 1), c.row1);
        }
    }
}

TEST(BmpLoaderTest, MalformedFilesFailCleanly)
{
    const auto withField = [](std::string file, size_t offset, std::initializer_list<int> v) {
        for (int b : v)
            file[offset++] = static_cast<char>(b);
        return file;
    };
    const std::string good = bmpFile(fields(3, 2, 24, std::string(24, '\x40')));
    BmpFields rle = fields(4, 2, 8, bytes({3, 7, 0, 0}), redAt(7));
    rle.compression = 1;
    BmpFields rleCut = rle;
    rleCut.pixels = bytes({3, 7, 0});
    BmpFields topDownRle = rle;
    topDownRle.height = -2;
    BmpFields paletteCut = fields(2, 1, 8, "", {});
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"not BM", withField(good, 0, {'M', 'B'})},
        {"info header of 108 bytes", withField(good, 14, {108})},
        {"info header of 12 bytes", withField(good, 14, {12})},
        {"two planes", withField(good, 26, {2})},
        {"12 bits per pixel", withField(good, 28, {12})},
        {"bit fields compression", withField(good, 30, {3})},
        {"headers cut short", good.substr(0, 53)},
        {"last row's padding missing", good.substr(0, good.size() - 1)},
        {"pixel offset past the end", withField(good, 10, {0xFF, 0xFF, 0, 0})},
        {"zero width", withField(good, 18, {0, 0, 0, 0})},
        {"zero height", withField(good, 22, {0, 0, 0, 0})},
        {"huge width and height from a tiny file", withField(good, 18, {0x60, 0xEA, 0, 0, 0x60, 0xEA, 0, 0})},
        {"width past the dimension limit", withField(good, 18, {0x01, 0x00, 0x01, 0x00})},
        {"negative width", withField(good, 18, {0xFD, 0xFF, 0xFF, 0xFF})},
        {"RLE without end of bitmap", bmpFile(rle)},
        {"RLE cut inside an escape", bmpFile(rleCut)},
        {"top-down RLE", bmpFile(topDownRle)},
        {"colour table missing", bmpFile(paletteCut)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.file), nullptr) << c.what;
}

// Files written by ImageMagick, decoded by us and by a reference decoder:
// stb_image for the uncompressed ones and bit fields (it widens fields by
// repeating their bits too), ImageMagick itself for RLE (which stb_image
// does not read).
TEST(BmpLoaderTest, MatchesReferenceDecodersOnImageMagickFiles)
{
    TempDir dir;
    const std::string src = dir / "src.png";
    ASSERT_TRUE(imageMagick("-seed 7 -size 37x23 plasma: '" + src + "'"));
    const std::string shapes = dir / "shapes.png";
    ASSERT_TRUE(imageMagick("-size 64x40 xc:white -fill red -draw 'rectangle 5,5 30,20' -fill blue "
                            "-draw 'circle 45,25 50,35' '" + shapes + "'"));
    const struct {
        const char* name;
        std::string source, options;
        bool rle;
        int components;
    } cases[] = {
        {"t24.bmp", src, "-type truecolor BMP3:", false, 3},
        {"a32.bmp", src, "-alpha set -channel A -evaluate set 50% +channel -define bmp3:alpha=true BMP3:", false, 4},
        {"p4.bmp", src, "-colors 16 -type palette -compress none BMP3:", false, 3},
        {"p8.bmp", src, "-type palette -compress none BMP3:", false, 3},
        {"m1.bmp", src, "-monochrome BMP3:", false, 3},
        {"c2.bmp", shapes, "-colors 2 -type palette -compress none BMP3:", false, 3},
        {"os2.bmp", src, "-type truecolor BMP2:", false, 3},
        {"v5-a32.bmp", src, "-alpha set -channel A -evaluate set 50% +channel BMP:", false, 4},
        {"rgb565.bmp", src, "-define bmp:subtype=RGB565 BMP:", false, 3},
        {"rgb555.bmp", src, "-define bmp:subtype=RGB555 BMP:", false, 3},
        {"argb1555.bmp", shapes, "-alpha set -fill '#0000' -draw 'rectangle 0,0 9,9' -define bmp:subtype=ARGB1555 BMP:",
         false, 4},
        {"argb4444.bmp", src, "-alpha set -channel A -evaluate set 40% +channel -define bmp:subtype=ARGB4444 BMP:",
         false, 4},
        {"rle8.bmp", src, "-type palette -compress RLE BMP3:", true, 3},
        {"rle8-shapes.bmp", shapes, "-type palette -compress RLE BMP3:", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(imageMagick("'" + c.source + "' " + c.options + "'" + path + "'"));
        const std::string file = readFile(path);
        auto t = decode(file);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->getNumComponents(), c.components);
        const Image ours = topFirst(*t);
        const Image ref = c.rle ? magickDecode(path, t->getWidth(), t->getHeight(), c.components)
                                : referenceDecode(file, c.components);
        ASSERT_TRUE(ref.ok());
        EXPECT_EQ(ours.width, ref.width);
        EXPECT_EQ(ours.height, ref.height);
        EXPECT_TRUE(ours.pixels == ref.pixels);
    }
}

// Large textures come from reused blocks that hold the last image's bytes:
// the pixels a run-length stream skips must still come out black.
TEST(BmpLoaderTest, RunLengthSkipsStayBlackInAReusedBlock)
{
    const int side = 512;
    {
        // 768 KiB of white, then freed: its block is kept for the next one.
        auto white = decode(bmpFile(fields(side, side, 24, std::string(static_cast<size_t>(side) * side * 3, '\xFF'))));
        ASSERT_NE(white, nullptr);
    }
    // One red pixel, then end of bitmap: everything else is skipped.
    BmpFields f = fields(side, side, 8, bytes({1, 7, 0, 1}), redAt(7));
    f.compression = 1;
    auto t = decode(bmpFile(f));
    ASSERT_NE(t, nullptr);
    Bytes expected(static_cast<size_t>(side) * 3, 0);
    expected[0] = 255;
    EXPECT_EQ(row(*t, 0), expected);
    const Bytes black(static_cast<size_t>(side) * 3, 0);
    for (int r = 1; r < side; ++r)
        ASSERT_EQ(row(*t, r), black) << "row " << r;
}

}  // namespace
