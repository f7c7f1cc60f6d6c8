/*
 * Checks PngLoader by encoding small PNG files in memory, decoding them and comparing the textures
 * with independent decoders or hand-worked bytes. Most tests build a PngFields, alter a field or
 * two, pass it through encodePng and decode, then look at the resulting Texture. Textures hold
 * their bottom row first while files and reference images start at the top, so comparisons go
 * through topFirst or count rows from the other end. Refusal tests collect the loader's own
 * messages apart from what libpng prints to stderr. The switch for keeping 16 bits is shared by
 * the whole process, so a test that turns it on must turn it off again.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

// Takes ownership of the raw pointer load returns, which is null when the file is refused. The
// local buffer handle goes when this returns, so the callers read only the texture.
std::unique_ptr<Texture> decode(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<Texture>(PngLoader().load(buffer.get()));
}

TEST(PngLoaderTest, EveryColourTypeAndDepthMatchesStbImage)
{
    // components is what the texture should end up with, not what the file stores: palette indices
    // become RGB, packed grey becomes one byte per pixel, and grey with alpha loses its alpha.
    const struct {
        int colourType, bitDepth;
        bool interlaced;
        int components;
    } cases[] = {
        {PNG_COLOR_TYPE_RGB, 8, false, 3},        {PNG_COLOR_TYPE_RGB, 8, true, 3},
        {PNG_COLOR_TYPE_RGB, 16, false, 3},       {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 4},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, true, 4},  {PNG_COLOR_TYPE_GRAY, 8, false, 1},
        {PNG_COLOR_TYPE_GRAY, 1, false, 1},       {PNG_COLOR_TYPE_GRAY, 2, false, 1},
        {PNG_COLOR_TYPE_GRAY, 4, true, 1},        {PNG_COLOR_TYPE_GRAY, 16, false, 1},
        {PNG_COLOR_TYPE_PALETTE, 8, false, 3},    {PNG_COLOR_TYPE_PALETTE, 1, false, 3},
        {PNG_COLOR_TYPE_PALETTE, 2, true, 3},     {PNG_COLOR_TYPE_PALETTE, 4, false, 3},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 1}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour type " << c.colourType << ", " << c.bitDepth << " bits"
                                        << (c.interlaced ? ", interlaced" : ""));
        // The odd width makes packed rows end inside a byte: 29 one-bit pixels take 4 bytes with 3
        // bits left over, and 29 four-bit pixels take 15 bytes with half of the last unused.
        const std::string file = encodePng(patternPng(29, 17, c.colourType, c.bitDepth, c.interlaced));
        auto t = decode(file);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getNumComponents(), c.components);
        // The reference is asked for the same number of components, otherwise the two pixel arrays
        // could not be compared byte for byte.
        const Image ref = referenceDecode(file, c.components);
        ASSERT_TRUE(ref.ok());
        EXPECT_TRUE(topFirst(*t).pixels == ref.pixels);
    }
}

TEST(PngLoaderTest, InterlacedTwinGivesTheSameTexture)
{
    // Neither side is a multiple of the 8x8 interlacing tile (33 = 4 * 8 + 1, 21 = 2 * 8 + 5), so
    // the passes also have to cope with partial tiles at the right and bottom edges.
    auto plain = decode(encodePng(patternPng(33, 21, PNG_COLOR_TYPE_RGB, 8, false)));
    auto laced = decode(encodePng(patternPng(33, 21, PNG_COLOR_TYPE_RGB, 8, true)));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(laced, nullptr);
    EXPECT_TRUE(topFirst(*plain).pixels == topFirst(*laced).pixels);
}

TEST(PngLoaderTest, PaletteTransparencyIsNotAppliedAndRowsFlip)
{
    PngFields s = patternPng(4, 2, PNG_COLOR_TYPE_PALETTE, 8);
    // Zero alpha for the first three palette entries: had the loader applied it, the texture would
    // need a fourth component.
    s.transparency = {0, 0, 0};
    s.rows = {{0, 1, 2, 3}, {3, 3, 3, 3}};
    auto t = decode(encodePng(s));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getNumComponents(), 3);
    // The file's first row is the texture's top row (row 1).
    EXPECT_EQ(t->rowPtr(1)[0], s.palette[0]);
    // Byte 3 is the red of the second pixel, which has index 1; the palette is a flat list of RGB
    // triples, so that red is palette[1 * 3].
    EXPECT_EQ(t->rowPtr(1)[3], s.palette[3]);
    // The file's second row is all index 3, whose red is palette[3 * 3].
    EXPECT_EQ(t->rowPtr(0)[0], s.palette[9]);
    // An index past the palette's end gives black.
    PngFields short_ = patternPng(2, 1, PNG_COLOR_TYPE_PALETTE, 8);
    // Six bytes leave two colours, indices 0 and 1, so index 200 in the row below has no entry.
    short_.palette.resize(6);
    short_.rows = {{1, 200}};
    auto k = decode(encodePng(short_));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->rowPtr(0)[0], short_.palette[3]);
    EXPECT_EQ(k->rowPtr(0)[3], 0);
    EXPECT_EQ(k->rowPtr(0)[5], 0);
}

TEST(PngLoaderTest, GreyWithAlphaKeepsTheGrey)
{
    PngFields s = patternPng(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8);
    // Two pixels of grey then alpha: (10, 200) and (250, 0). Blending the second with black by its
    // alpha would give 0 instead of 250.
    s.rows = {{10, 200, 250, 0}};
    auto t = decode(encodePng(s));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowPtr(0)[0], 10);
    EXPECT_EQ(t->rowPtr(0)[1], 250);
}

TEST(PngLoaderTest, CutFilesPrintReadErrorAndBadSignaturesPrintNothing)
{
    const std::string file = encodePng(patternPng(64, 64, PNG_COLOR_TYPE_RGB, 8));
    testing::internal::CaptureStderr();
    // Half the file keeps the signature, so the loader accepts it as a PNG and libpng runs out of
    // bytes later.
    auto cut = decode(file.substr(0, file.size() / 2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cut, nullptr);
    EXPECT_NE(err.find("libpng error: Read error"), std::string::npos) << err;

    // Googletest allows one stderr capture at a time, so the earlier one had to be collected
    // before this starts.
    testing::internal::CaptureStderr();
    {
        Refusals refusals;
        EXPECT_EQ(decode("JPEG? no, not a PNG either; just bytes."), nullptr);
        // Three bytes that begin like a PNG signature but are shorter than its eight.
        EXPECT_EQ(decode("\x89PN"), nullptr);
        EXPECT_EQ(refusals.text, "PngLoader: not a PNG file\nPngLoader: not a PNG file\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A damaged chunk CRC is libpng's to report; the result is null.
    std::string damaged = file;
    // The signature takes 8 bytes and the IHDR chunk 25, so byte 40 is the last type letter of the
    // following chunk. The CRC covers the type, so the stored value no longer matches.
    damaged[40] ^= 0x55;
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(damaged), nullptr);
    // Called to end the capture; the wording is left unchecked.
    testing::internal::GetCapturedStderr();
}

// PNG stores its integers with the high byte first: 13 becomes 00 00 00 0D. The braces build a
// string of exactly four chars, zeros included.
std::string be32(uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the CRC covers type and data but not the length. Six
// bytes of data give a chunk of 4 + 4 + 6 + 4 = 18 bytes.
std::string pngChunk(const char* type, const std::string& data)
{
    const std::string body = std::string(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// libpng allocates the length an ancillary chunk claims before it reads a
// byte of it (a claim past the chunk limit is only a warning): a 63-byte file
// made it map 1.3 GB. Nothing here applies those chunks, so they are skipped
// unread: a damaged one is not even parsed.
TEST(PngLoaderTest, AncillaryChunksAreSkippedUnread)
{
    const std::string plain = encodePng(patternPng(13, 7, PNG_COLOR_TYPE_RGB, 8));
    // Signature, then the IHDR chunk's length, type and CRC (12 bytes) and its 13 bytes of data:
    // 33 is the first place where another chunk may stand.
    const size_t afterHeader = 8 + 12 + 13;
    // The explicit length 6 keeps the zero byte, which would otherwise end the string. The chunk's
    // CRC is right, so only parsing its contents could raise a complaint.
    const std::string damaged =
        plain.substr(0, afterHeader) + pngChunk("pCAL", std::string("PLTE\x00\xff", 6)) + plain.substr(afterHeader);
    auto reference = decode(plain);
    ASSERT_NE(reference, nullptr);
    testing::internal::CaptureStderr();
    auto t = decode(damaged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(std::equal(t->getData(), t->getData() + 13 * 7 * 3, reference->getData()));
}

TEST(PngLoaderTest, SidesPastTheLimitAreRefused)
{
    // Each side is tried alone at the limit and one past it, so a check missing on one axis shows.
    const struct {
        int width, height;
        bool decodes;
    } cases[] = {
        {maxTextureDimension, 1, true},
        {1, maxTextureDimension, true},
        {maxTextureDimension + 1, 1, false},
        {1, maxTextureDimension + 1, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Refusals refusals;
        auto t = decode(encodePng(patternPng(c.width, c.height, PNG_COLOR_TYPE_GRAY, 8)));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t != nullptr, c.decodes) << c.width << "x" << c.height;
        // The numbers are written out, so a change of maxTextureDimension needs a change here too.
        EXPECT_EQ(refusals.text, c.decodes ? "" : "PngLoader: side 16385 over 16384\n");
    }
}

// The setting is process-wide: each case sets it and puts it back.
struct KeepSixteenBits {
    explicit KeepSixteenBits(bool keep) { setKeepSixteenBitPng(keep); }
    // Sets the default, not the value found on entry, so these objects must not be nested. As a
    // destructor it also runs when a failed ASSERT leaves the test early.
    ~KeepSixteenBits() { setKeepSixteenBitPng(false); }
};

// 16-bit samples whose two bytes differ, so that a byte order mistake shows.
PngFields distinctSixteenBitPattern(int w, int h, int colourType, bool interlaced)
{
    PngFields f = patternPng(w, h, colourType, 16, interlaced);
    // Samples are stored high byte first, so the odd positions are the low bytes. In row 0 they
    // become 31, 93, 155 and so on; the high bytes keep the pattern's values.
    for (size_t y = 0; y < f.rows.size(); ++y)
        for (size_t i = 1; i < f.rows[y].size(); i += 2)
            f.rows[y][i] = static_cast<uint8_t>(i * 31 + y * 7);
    return f;
}

// Kept 16 bits: the samples libpng's own 16-bit decode gives, in 16-bit
// textures with the 8-bit path's component counts (grey of grey with alpha,
// a transparency chunk not applied), row 0 the bottom row.
TEST(PngLoaderTest, SixteenBitFilesKeptAsSixteenBitTextures)
{
    const struct {
        const char* what;
        int colourType;
        bool interlaced;
        std::vector<uint16_t> transparent;
        int components;
        int internalFormat;
    } cases[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, false, {}, 3, GL_RGB16},
        {"RGB interlaced", PNG_COLOR_TYPE_RGB, true, {}, 3, GL_RGB16},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, false, {}, 4, GL_RGBA16},
        {"RGBA interlaced", PNG_COLOR_TYPE_RGB_ALPHA, true, {}, 4, GL_RGBA16},
        {"grey", PNG_COLOR_TYPE_GRAY, false, {}, 1, GL_LUMINANCE16},
        {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, false, {}, 1, GL_LUMINANCE16},
        {"grey with alpha interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, true, {}, 1, GL_LUMINANCE16},
        {"RGB with tRNS", PNG_COLOR_TYPE_RGB, false, {1000, 2000, 3000}, 3, GL_RGB16},
        {"grey with tRNS", PNG_COLOR_TYPE_GRAY, true, {4660}, 1, GL_LUMINANCE16},
    };
    KeepSixteenBits keep(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PngFields f = distinctSixteenBitPattern(23, 11, c.colourType, c.interlaced);
        f.transparentColour = c.transparent;
        const std::string file = encodePng(f);
        auto t = decode(file);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getComponentType(), ComponentType::UnsignedShort);
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(t->getInternalFormat(), c.internalFormat);
        int channels = 0;
        const std::vector<uint16_t> reference = libpng16BitDecode(file, channels);
        // Checked before the loops below index into the reference with its own channel count.
        ASSERT_EQ(reference.size(), static_cast<size_t>(23 * 11 * channels));
        // Only the first c.components channels of each reference pixel are taken. With two
        // channels and one component, pixel (3, 1) reads sample (23 + 3) * 2 = 52, the grey, and
        // skips 53, the alpha.
        std::vector<uint16_t> expected, got;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 23; ++x)
                for (int k = 0; k < c.components; ++k)
                    expected.push_back(reference[(static_cast<size_t>(y) * 23 + x) * channels + k]);
        // Walking from row 10 down to row 0 puts the texture's rows in the file's order, top
        // first, like expected.
        for (int r = 10; r >= 0; --r) {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(t->rowPtr(r));
            got.insert(got.end(), row, row + 23 * c.components);
        }
        EXPECT_EQ(got, expected);
    }
}

// Off (the default), 16-bit files are stripped as always; on, 8-bit and
// packed files are untouched.
TEST(PngLoaderTest, KeepingSixteenBitsChangesNothingElse)
{
    EXPECT_FALSE(keepSixteenBitPng());
    const std::string wide = encodePng(distinctSixteenBitPattern(9, 5, PNG_COLOR_TYPE_RGB_ALPHA, false));
    auto stripped = decode(wide);
    ASSERT_NE(stripped, nullptr);
    EXPECT_EQ(stripped->getComponentType(), ComponentType::UnsignedByte);
    EXPECT_FALSE(stripped->hasSizedFormat());
    EXPECT_EQ(topFirst(*stripped).pixels, referenceDecode(wide, 4).pixels);
    for (const PngFields& f : {patternPng(9, 5, PNG_COLOR_TYPE_RGB, 8), patternPng(9, 5, PNG_COLOR_TYPE_GRAY, 4),
                               patternPng(9, 5, PNG_COLOR_TYPE_PALETTE, 2, true)}) {
        const std::string file = encodePng(f);
        // Decoded before the guard exists, so with the setting off; the guard ends with each pass
        // of the loop, which leaves it off for the next file.
        auto before = decode(file);
        KeepSixteenBits keep(true);
        auto after = decode(file);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->getComponentType(), ComponentType::UnsignedByte);
        EXPECT_EQ(after->getInternalFormat(), before->getInternalFormat());
        EXPECT_EQ(topFirst(*after).pixels, topFirst(*before).pixels);
    }
}

}  // namespace
