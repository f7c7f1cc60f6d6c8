/*
 * Builds TGA files in memory, decodes them and compares the resulting rows, or the refusal, with
 * values worked out by hand. Most tests are tables: the tga helper fills in the common header
 * fields, tgaFile turns them into bytes, and decode and row give the result in a comparable form.
 * Row 0 of a texture is the bottom of the picture, so expected rows read upwards. The last test
 * instead takes files written by ImageMagick and compares the pixels with a reference decoder.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loaders/tga_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/bytes.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/upload_layout_check.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

using Bytes = std::vector<int>;

// The buffer is gone when this returns, so the texture must own its pixels. A refused file comes
// back as a null pointer.
std::unique_ptr<Texture> decode(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<Texture>(TgaLoader().load(buffer.get()));
}

// Copies exactly width * components bytes, widened to int so that they compare with the plain
// number lists in the tables.
Bytes row(const Texture& t, int r)
{
    return Bytes(t.rowPtr(r), t.rowPtr(r) + t.getWidth() * t.getNumComponents());
}


// Sets the fields every case needs. In the descriptor, 0x20 means the top row comes first and 0x10
// that pixels run right to left; 0 is bottom first, left to right. Image ID and colour map stay at
// their defaults until a case sets them.
TgaFields tga(int type, int w, int h, int depth, const std::string& pixels, int descriptor = 0)
{
    TgaFields f;
    f.type = type;
    f.width = w;
    f.height = h;
    f.depth = depth;
    f.pixels = pixels;
    f.descriptor = descriptor;
    return f;
}

TEST(TgaLoaderTest, PixelKindsAndRowOrder)
{
    // Entries are stored blue, green, red, so index 2 picks 70, 80, 90 and must come out as 90,
    // 80, 70.
    TgaFields mapped24 = tga(1, 3, 1, 8, bytes({2, 0, 1}));
    mapped24.mapLength = 3;
    mapped24.mapBits = 24;
    mapped24.map = bytes({10, 20, 30, 40, 50, 60, 70, 80, 90});
    // Entry 0 has alpha 0 and entry 1 has 200; both must survive, so a zero alpha is not turned
    // into opaque.
    TgaFields mapped32 = tga(1, 2, 1, 8, bytes({1, 0}));
    mapped32.mapLength = 2;
    mapped32.mapBits = 32;
    mapped32.map = bytes({1, 2, 3, 0, 4, 5, 6, 200});
    TgaFields mapped16 = tga(1, 2, 1, 8, bytes({0, 1}));
    mapped16.mapLength = 2;
    mapped16.mapBits = 16;
    mapped16.map = bytes({0x1F, 0x7C, 0xE0, 0x03});  // 0x7C1F (red + blue), 0x03E0 (green)
    TgaFields declaredMap = tga(2, 1, 1, 24, bytes({1, 2, 3}));
    declaredMap.mapLength = 4;
    declaredMap.mapBits = 24;
    // Four entries of 3 bytes. If they were not skipped, the pixel would read as 0x77 in all
    // channels instead of 3, 2, 1.
    declaredMap.map = std::string(12, '\x77');
    TgaFields withId = tga(2, 1, 1, 24, bytes({1, 2, 3}));
    withId.id = "an image id";
    // A map whose entries start at index 16: value 16 is its first entry;
    // values below it and past its end are black.
    TgaFields firstIndex = tga(1, 4, 1, 8, bytes({17, 16, 3, 18}));
    firstIndex.mapFirst = 16;
    firstIndex.mapLength = 2;
    firstIndex.mapBits = 24;
    firstIndex.map = bytes({10, 20, 30, 40, 50, 60});
    TgaFields firstIndexRle = firstIndex;
    firstIndexRle.type = 9;
    // 0x81 repeats index 17 twice and 0x01 brings two raw indices, 16 and 200. The offset must
    // apply in both packet kinds, and 200 lies past the map's end, so it is black.
    firstIndexRle.pixels = bytes({0x81, 17, 0x01, 16, 200});
    // For greyscale the map is only bytes to pass over: 9 and 250 are grey levels, not indices,
    // and lie outside the two entries anyway.
    TgaFields greyWithMap = tga(3, 2, 1, 8, bytes({9, 250}));
    greyWithMap.mapLength = 2;
    greyWithMap.mapBits = 24;
    greyWithMap.map = bytes({1, 2, 3, 4, 5, 6});
    TgaFields greyWith32BitMap = greyWithMap;
    greyWith32BitMap.type = 11;
    // A 32-bit map gives a colour-mapped image four components; here the result must stay at
    // three, since the map is not used.
    greyWith32BitMap.mapBits = 32;
    greyWith32BitMap.map = bytes({1, 2, 3, 4, 5, 6, 7, 8});
    greyWith32BitMap.pixels = bytes({0x81, 77});

    // The 15-bit case holds 0x7FFF and 0x0421: fields of 31 widen to 255 and fields of 1 to 8. In
    // the 16-bit case 0xFC00 has its top bit set besides full red, and the result is still three
    // components with no alpha.
    const struct {
        const char* what;
        TgaFields file;
        int components;
        Bytes row0, row1;
    } cases[] = {
        {"24-bit bottom first", tga(2, 2, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), 3,
         {3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}},
        {"24-bit top first", tga(2, 2, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x20), 3,
         {9, 8, 7, 12, 11, 10}, {3, 2, 1, 6, 5, 4}},
        {"24-bit right to left", tga(2, 2, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x10), 3,
         {6, 5, 4, 3, 2, 1}, {12, 11, 10, 9, 8, 7}},
        {"24-bit top first, right to left", tga(2, 2, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x30), 3,
         {12, 11, 10, 9, 8, 7}, {6, 5, 4, 3, 2, 1}},
        {"32-bit right to left keeps alpha with its pixel", tga(2, 3, 1, 32, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x10),
         4, {11, 10, 9, 12, 7, 6, 5, 8, 3, 2, 1, 4}, {}},
        {"32-bit keeps alpha", tga(2, 1, 1, 32, bytes({1, 2, 3, 77})), 4, {3, 2, 1, 77}, {}},
        {"8-bit greyscale to three equal channels", tga(3, 2, 1, 8, bytes({9, 250})), 3, {9, 9, 9, 250, 250, 250}, {}},
        {"16-bit greyscale is grey and alpha", tga(3, 2, 1, 16, bytes({9, 1, 250, 2})), 3,
         {9, 9, 9, 250, 250, 250}, {}},
        {"15-bit fields widen to full range", tga(2, 2, 1, 15, bytes({0xFF, 0x7F, 0x21, 0x04})), 3,
         {255, 255, 255, 8, 8, 8}, {}},
        {"16-bit ignores the attribute bit", tga(2, 1, 1, 16, bytes({0x00, 0xFC})), 3, {255, 0, 0}, {}},
        {"colour map of 24-bit entries", mapped24, 3, {90, 80, 70, 30, 20, 10, 60, 50, 40}, {}},
        {"colour map of 32-bit entries gives alpha", mapped32, 4, {6, 5, 4, 200, 3, 2, 1, 0}, {}},
        {"colour map of 16-bit entries", mapped16, 3, {255, 0, 255, 0, 255, 0}, {}},
        {"true colour skips a declared map", declaredMap, 3, {3, 2, 1}, {}},
        {"image id is passed over", withId, 3, {3, 2, 1}, {}},
        {"first colour-map index", firstIndex, 3, {60, 50, 40, 30, 20, 10, 0, 0, 0, 0, 0, 0}, {}},
        {"first colour-map index, run-length encoded", firstIndexRle, 3,
         {60, 50, 40, 60, 50, 40, 30, 20, 10, 0, 0, 0}, {}},
        {"greyscale with a declared map reads grey", greyWithMap, 3, {9, 9, 9, 250, 250, 250}, {}},
        {"greyscale RLE with a 32-bit map reads grey", greyWith32BitMap, 3, {77, 77, 77, 77, 77, 77}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(tgaFile(c.file));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(row(*t, 0), c.row0);
        // Single-row cases leave row1 empty, and reading row 1 of their textures would run past
        // the pixels.
        if (c.file.height > 1) {
            EXPECT_EQ(row(*t, 1), c.row1);
        }
    }
}

// Straight to GL, 24-bit values become R, G, B and a padding byte, raw or
// in packets; other depths are decoded as load decodes them.
TEST(TgaLoaderTest, LoadForUploadPadsTwentyFourBitPixels)
{
    // Sixteen bytes are exactly 2x2 pixels at 32 bits. The shallower raw cases use the front part,
    // 12 bytes at 24 bits and 4 at 8 bits.
    const std::string values = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    const struct {
        const char* what;
        TgaFields file;
        // True for 24-bit files alone: 8-bit grey also decodes to three components but is expected
        // in its ordinary layout.
        bool padded;
    } cases[] = {
        {"24-bit raw, right to left", tga(2, 2, 2, 24, values, 0x10), true},
        {"32-bit raw, top first", tga(2, 2, 2, 32, values, 0x20), false},
        {"24-bit packets", tga(10, 3, 2, 24, bytes({0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12})), true},
        {"32-bit packets", tga(10, 2, 1, 32, bytes({0x81, 1, 2, 3, 4})), false},
        {"16-bit", tga(2, 2, 2, 16, values), false},
        {"8-bit grey", tga(3, 2, 2, 8, values), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TgaLoader loader;
        expectUploadLayoutMatchesLoad(loader, tgaFile(c.file), c.padded);
    }
}

// A packet's first byte holds the kind in its top bit, set for a run, and the pixel count less one
// in the other seven: 0x83 is a run of four, 0x01 two raw pixels. With 0x82 in an image two pixels
// wide, the run fills row 0 and the first pixel of row 1. Read right to left, that first pixel is
// the right-hand one, so the row ends up as 1, 1, 1, 9, 9, 9.
TEST(TgaLoaderTest, PacketsRepeatAndCrossRows)
{
    const struct {
        const char* what;
        TgaFields file;
        Bytes row0, row1;
    } cases[] = {
        {"run of four fills four pixels", tga(10, 4, 1, 24, bytes({0x83, 1, 2, 3})), {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}, {}},
        {"raw packet of two", tga(10, 2, 1, 24, bytes({0x01, 1, 2, 3, 4, 5, 6})), {3, 2, 1, 6, 5, 4}, {}},
        {"run crosses the end of a row", tga(10, 2, 2, 24, bytes({0x82, 9, 9, 9, 0x00, 1, 1, 1})),
         {9, 9, 9, 9, 9, 9}, {9, 9, 9, 1, 1, 1}},
        {"raw crosses the end of a row", tga(10, 1, 2, 24, bytes({0x01, 1, 2, 3, 4, 5, 6})), {3, 2, 1}, {6, 5, 4}},
        {"rest of the last packet is ignored", tga(10, 1, 1, 24, bytes({0x85, 1, 2, 3})), {3, 2, 1}, {}},
        {"raw values past the image may be missing", tga(10, 1, 1, 24, bytes({0x05, 1, 2, 3})), {3, 2, 1}, {}},
        {"right-to-left packets cross rows", tga(10, 2, 2, 24, bytes({0x82, 9, 9, 9, 0x00, 1, 1, 1}), 0x10),
         {9, 9, 9, 9, 9, 9}, {1, 1, 1, 9, 9, 9}},
        {"right-to-left raw packet of a colour-mapped image", [] {
             // Index 0 comes first in the file but belongs to the rightmost pixel, so the expected
             // row starts with entry 2: 90, 80, 70.
             TgaFields f = tga(9, 3, 1, 8, bytes({0x02, 0, 1, 2}), 0x10);
             f.mapLength = 3;
             f.mapBits = 24;
             f.map = bytes({10, 20, 30, 40, 50, 60, 70, 80, 90});
             return f;
         }(),
         {90, 80, 70, 60, 50, 40, 30, 20, 10}, {}},
        {"greyscale runs", tga(11, 3, 1, 8, bytes({0x82, 42})), {42, 42, 42, 42, 42, 42, 42, 42, 42}, {}},
        {"32-bit runs keep alpha", tga(10, 2, 1, 32, bytes({0x81, 1, 2, 3, 4})), {3, 2, 1, 4, 3, 2, 1, 4}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(tgaFile(c.file));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(row(*t, 0), c.row0);
        if (c.file.height > 1) {
            EXPECT_EQ(row(*t, 1), c.row1);
        }
    }
}

TEST(TgaLoaderTest, MalformedFilesFailCleanly)
{
    // An 18-byte header and 6 bytes of pixels, so 17 bytes cut into the header and one byte less
    // than the whole cuts into the second pixel.
    const std::string good = tgaFile(tga(2, 2, 1, 24, bytes({1, 2, 3, 4, 5, 6})));
    TgaFields mapCut = tga(1, 1, 1, 8, bytes({0}));
    // Declares 200 entries of 3 bytes, 600 in all, but supplies no map; the single pixel byte is
    // all that follows the header.
    mapCut.mapLength = 200;
    mapCut.mapBits = 24;
    // The size claims must be checked against the data before memory is taken. 65535 x 65535 at 4
    // bytes is about 17 GB and does not fit 32 bits. A packet covers at most 128 pixels, so 4000 x
    // 4000 needs 125000 packets, while the file holds one.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"shorter than the header", good.substr(0, 17)},
        {"type 0", tgaFile(tga(0, 2, 1, 24, bytes({1, 2, 3, 4, 5, 6})))},
        {"type 4", tgaFile(tga(4, 2, 1, 24, bytes({1, 2, 3, 4, 5, 6})))},
        {"pixel depth 12", tgaFile(tga(2, 2, 1, 12, bytes({1, 2, 3, 4, 5, 6})))},
        {"one byte short in the last pixel", good.substr(0, good.size() - 1)},
        {"zero width", tgaFile(tga(2, 0, 1, 24, ""))},
        {"colour map cut short", tgaFile(mapCut)},
        {"run packet without its value", tgaFile(tga(10, 2, 1, 24, bytes({0x81, 1, 2})))},
        {"packets end early", tgaFile(tga(10, 4, 1, 24, bytes({0x81, 1, 2, 3})))},
        {"raw packet cut", tgaFile(tga(10, 3, 1, 24, bytes({0x02, 1, 2, 3, 4})))},
        {"huge image from a tiny file", tgaFile(tga(2, 65535, 65535, 32, bytes({1, 2, 3, 4})))},
        {"more pixels than RLE could encode", tgaFile(tga(10, 4000, 4000, 24, bytes({0xFF, 1, 2, 3})))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.file), nullptr) << c.what;
}

// What stays refused, each with the reason a caller can read.
TEST(TgaLoaderTest, RefusalsSayWhy)
{
    TgaFields idCut = tga(2, 1, 1, 24, "");
    idCut.id = std::string(40, 'x');
    // The cut leaves the 18-byte header and 12 of the 40 ID bytes.
    std::string cutId = tgaFile(idCut).substr(0, 30);
    TgaFields mapCut = tga(1, 1, 1, 8, bytes({0}));
    mapCut.mapLength = 200;
    mapCut.mapBits = 24;
    const struct {
        const char* what;
        std::string file;
        // The text between the loader's prefix and the newline. Its numbers come from the file:
        // 2x2 pixels at 24 bits need 12 bytes, and the case supplies 11. The 16385-wide file
        // carries all its pixel bytes, so the side limit is the one thing wrong with it.
        const char* reason;
    } cases[] = {
        {"a side over the limit", tgaFile(tga(2, 16385, 1, 24, std::string(3 * 16385, '\x10'))), "side 16385 over 16384"},
        {"a damaged file: packets cut", tgaFile(tga(10, 4, 1, 24, bytes({0x81, 1, 2, 3}))),
         "packets end before the last pixel"},
        {"a damaged file: raw rows cut", tgaFile(tga(2, 2, 2, 24, std::string(11, '\x10'))),
         "11 bytes of pixel data cannot hold 2x2 pixels"},
        {"more pixels than packets could encode", tgaFile(tga(10, 4000, 4000, 24, bytes({0xFF, 1, 2, 3}))),
         "4 bytes of packets cannot hold 4000x4000 pixels"},
        {"shorter than the header", std::string(17, '\0'), "file of 17 bytes"},
        {"type 0 holds no image", tgaFile(tga(0, 1, 1, 24, bytes({1, 2, 3}))), "image type 0"},
        {"pixel depth 12", tgaFile(tga(2, 1, 1, 12, bytes({1, 2}))), "pixel depth 12"},
        {"zero height", tgaFile(tga(2, 1, 0, 24, "")), "size 1x0"},
        {"image ID cut", cutId, "image ID cut"},
        {"colour map cut", tgaFile(mapCut), "colour map cut"},
    };
    Refusals refusals;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file), nullptr);
        // Comparing the whole text also shows that a refusal is reported once, with no second
        // message from a later check.
        EXPECT_EQ(refusals.text, std::string("TgaLoader: ") + c.reason + "\n");
        // One collector serves all cases, so without this the next comparison would still contain
        // the earlier messages.
        refusals.text.clear();
    }
}

TEST(TgaLoaderTest, MatchesStbImageOnImageMagickFiles)
{
    TempDir dir;
    const std::string src = dir / "src.png";
    // The fixed seed makes the plasma picture repeatable. With 37 pixels a row, neither 3 nor 1
    // byte per pixel gives a multiple of 4, so row padding read by mistake would shift the
    // picture.
    ASSERT_TRUE(imageMagick("-seed 7 -size 37x23 plasma: '" + src + "'"));
    // A uniform 40% alpha keeps the files from being opaque; +channel ends the restriction to
    // alpha, so later options act on all channels again.
    const std::string alpha = "-alpha set -channel A -evaluate set 40% +channel ";
    const struct {
        const char* name;
        std::string options;
        int components;
    } cases[] = {
        {"t24.tga", "TGA:", 3},
        {"rle24.tga", "-compress RLE TGA:", 3},
        {"a32.tga", alpha + "TGA:", 4},
        {"rle32.tga", alpha + "-compress RLE TGA:", 4},
        {"p8.tga", "-type palette TGA:", 3},
        {"rle8.tga", "-type palette -compress RLE TGA:", 3},
        {"g8.tga", "-colorspace gray TGA:", 3},
        {"rleg8.tga", "-colorspace gray -compress RLE TGA:", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(imageMagick("'" + src + "' " + c.options + "'" + path + "'"));
        const std::string file = readFile(path);
        auto t = decode(file);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->getNumComponents(), c.components);
        // The reference is asked for as many components as the texture has, so the two pixel
        // blocks can be compared byte for byte.
        const Image ref = referenceDecode(file, c.components);
        ASSERT_TRUE(ref.ok());
        // Texture rows start at the bottom and the reference starts at the top, so the rows are
        // reversed first.
        const Image ours = topFirst(*t);
        EXPECT_EQ(ours.width, ref.width);
        // Compared as a plain condition: a mismatch reports false rather than printing thousands
        // of bytes.
        EXPECT_TRUE(ours.pixels == ref.pixels);
    }
}

}  // namespace
