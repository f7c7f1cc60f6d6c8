/*
 * Checks the in-memory side of textures: pixel layout, size limits, row writes, compressed level
 * sizes and what the image decoders accept. The GL headers supply only format constants here, so
 * no GL context is set up. Two helpers build JPEG and PNG files in memory that are small but claim
 * large dimensions, and the last test feeds them to the loaders. That test changes the pixel
 * budget, which the loaders share, so it has to put the default back.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include <zlib.h>

#include <memory>
#include <string>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loaders/jpeg_loader.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/encoders.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

TEST(TextureTest, SizeFormatAndLevels)
{
    const Texture rgb(3, 2, 3);
    EXPECT_NE(rgb.getData(), nullptr);
    EXPECT_EQ(rgb.getFormat(), GL_RGB);
    EXPECT_EQ(rgb.getNumLevels(), 1);
    EXPECT_FALSE(rgb.isCompressed());
    // Rows are packed with no padding: 3 pixels of 3 bytes make 9 even though that is no multiple
    // of 4, and 2 such rows make the 18 held bytes.
    EXPECT_EQ(rgb.rowPtr(1) - rgb.rowPtr(0), 9);
    EXPECT_EQ(rgb.heldBytes(), 18u);
    // Two components have no matching GL format, which is reported as -1 while the texture can
    // still be constructed.
    EXPECT_EQ(Texture(5, 5, 2).getFormat(), -1);
    EXPECT_EQ(Texture(5, 5, 1).getFormat(), GL_ALPHA);
    EXPECT_EQ(Texture(5, 5, 4).getFormat(), GL_RGBA);
    EXPECT_EQ(textureByteSize(3, 2, 3), 18u);
}

TEST(TextureTest, AbsurdSizesGetNoPixelBlock)
{
    // Each entry breaks a limit: a zero or negative side, a side above 16384, or, in the last one,
    // small sides with five components.
    const struct {
        int w, h, c;
    } refused[] = {{0, 5, 3}, {5, 0, 3}, {-1, 5, 3}, {maxTextureDimension + 1, 1, 3},
                   {1, maxTextureDimension + 1, 1}, {32801, 3572, 3}, {60000, 5000, 3}, {4, 4, 5}};
    for (const auto& r : refused) {
        EXPECT_EQ(textureByteSize(r.w, r.h, r.c), 0u) << r.w << "x" << r.h;
        EXPECT_EQ(Texture(r.w, r.h, r.c).getData(), nullptr) << r.w << "x" << r.h;
        EXPECT_EQ(Texture(r.w, r.h, r.c).heldBytes(), 0u) << r.w << "x" << r.h;
    }
    EXPECT_EQ(maxTextureDimension, 16384);
    EXPECT_EQ(textureByteSize(maxTextureDimension, 16, 1), size_t{1} << 18);
    // The largest texture is accepted, since the limit is inclusive: 16384 * 16384 * 4 is 2^30
    // bytes.
    EXPECT_EQ(textureByteSize(maxTextureDimension, maxTextureDimension, 4), maxTextureBytes);
}

TEST(TextureTest, SetRowKeepsTheTexturesComponents)
{
    const std::vector<uint32_t> row = {makeRgba(1, 2, 3, 4), makeRgba(5, 6, 7, 8)};
    Texture four(2, 2, 4), three(2, 2, 3), one(2, 2, 1);
    // A filler that appears nowhere in the source row, so that an untouched byte can be told from
    // a written one.
    for (Texture* t : {&four, &three, &one})
        std::fill(t->getData(), t->getData() + 2 * 2 * t->getNumComponents(), 0xEE);
    // The source row has four components per pixel whatever the texture holds. A narrower texture
    // takes the leading ones, so one component keeps 1 and 5 from the two pixels.
    for (Texture* t : {&four, &three, &one}) {
        t->setRow(-1, row.data());
        t->setRow(2, row.data());
        t->setRow(1, row.data());
    }
    EXPECT_EQ(std::vector<int>(four.rowPtr(1), four.rowPtr(1) + 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(std::vector<int>(three.rowPtr(1), three.rowPtr(1) + 6), (std::vector<int>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(std::vector<int>(one.rowPtr(1), one.rowPtr(1) + 2), (std::vector<int>{1, 5}));
    // Rows -1 and 2 were ignored: row 0 untouched.
    EXPECT_EQ(four.rowPtr(0)[0], 0xEE);
    EXPECT_EQ(one.rowPtr(0)[1], 0xEE);
}

TEST(CompressedTextureTest, LevelSizesAreWholeBlocks)
{
    // Halves both sides per level and holds a side at 1 once it reaches 0, as in a mipmap chain:
    // 8x2, 4x1, 2x1, 1x1.
    const auto sizes = [](int format, int w, int h, int levels) {
        std::vector<size_t> out;
        for (int i = 0; i < levels; ++i, w /= 2, h /= 2)
            out.push_back(CompressedTexture::levelSize(format, w ? w : 1, h ? h : 1));
        return out;
    };
    // DXT1 takes 8 bytes per 4x4 block: 64x64 is 16 * 16 blocks, or 2048 bytes. The 2x2 and 1x1
    // levels still take one whole block.
    EXPECT_EQ(sizes(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 64, 64, 7), (std::vector<size_t>{2048, 512, 128, 32, 8, 8, 8}));
    EXPECT_EQ(sizes(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 2, 4), (std::vector<size_t>{32, 16, 16, 16}));
    // A partial block counts as a whole one, so 5x5 needs 2 * 2 blocks of 8 bytes.
    EXPECT_EQ(CompressedTexture::levelSize(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 5, 5), 32u);
    EXPECT_EQ(CompressedTexture::levelSize(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4, 4), 16u);

    const CompressedTexture c(16, 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 3, 256);
    EXPECT_TRUE(c.isCompressed());
    EXPECT_EQ(c.getFormat(), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    EXPECT_EQ(c.getNumLevels(), 3);
    EXPECT_NE(c.getData(), nullptr);
}

// Small files that claim an image of any size: a JPEG whose frame header
// was changed (libjpeg fills the missing scans in grey), and a grey PNG of
// zero rows (deflate packs a thousand zeros into a byte or so).
std::string jpegClaiming(int width, int height)
{
    std::string file = encodeJpeg(testPattern(8, 8, 3), false);
    // Relies on the encoder writing a baseline frame header (FF C0). Two length bytes and one
    // precision byte follow the marker, so height starts at offset 5 and width at 7, both high
    // byte first: 4097 is stored as 10 01.
    const size_t sof = file.find("\xFF\xC0");
    file[sof + 5] = static_cast<char>(height >> 8);
    file[sof + 6] = static_cast<char>(height & 0xFF);
    file[sof + 7] = static_cast<char>(width >> 8);
    file[sof + 8] = static_cast<char>(width & 0xFF);
    return file;
}

std::string pngOfZeros(uint32_t width, uint32_t height)
{
    const auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        // A PNG chunk's CRC covers its type and data but not the length in front of them.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(static_cast<uint32_t>(crc));
    };
    // Every PNG row starts with a filter byte, hence width + 1; zero there means unfiltered.
    const std::string rows(static_cast<size_t>(width + 1) * height, '\0');
    // compressBound gives the worst case; compress2 then sets size to the bytes really written,
    // and the string is cut to that.
    uLongf size = compressBound(rows.size());
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9);
    z.resize(size);
    // The explicit length 5 keeps the zero bytes, which would otherwise end the literal. They
    // follow the bit depth of 8 and select greyscale without interlacing.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(width) + be32(height) + std::string("\x08\0\0\0\0", 5)) +
           chunk("IDAT", z) + chunk("IEND", "");
}

// The JPEG and PNG decoders take at most the pixel budget, which a program
// may raise: a file of a few hundred bytes no longer costs gigabytes unless
// the program asked for images that big.
TEST(TextureTest, CompressedImagesPastThePixelBudgetNeedItRaised)
{
    ASSERT_EQ(imagePixelBudget(), defaultImagePixelBudget);
    const struct {
        const char* name;
        std::string file;
        TextureLoader* loader;
        const char* reader;
    } cases[] = {
        {"JPEG", jpegClaiming(4097, 4096), new JpegLoader, "JpegLoader"},
        {"PNG", pngOfZeros(4096, 4097), new PngLoader, "PngLoader"},
    };
    for (const auto& c : cases) {
        // Takes ownership of the raw pointer from the table.
        std::unique_ptr<TextureLoader> loader(c.loader);
        EXPECT_LT(c.file.size(), 20000u) << c.name;
        {
            Refusals refusals;
            auto buffer = bufferOf(c.file);
            EXPECT_EQ(std::unique_ptr<Texture>(loader->load(buffer.get())), nullptr) << c.name;
            const std::string size = c.loader == cases[0].loader ? "4097x4096" : "4096x4097";
            EXPECT_EQ(refusals.text, std::string(c.reader) + ": " + size +
                                         " pixels over the budget of 16777216 (setImagePixelBudget)\n")
                << c.name;
        }
        // Raised to exactly this image's 16781312 pixels, 4096 more than the default allows.
        setImagePixelBudget(size_t{4097} * 4096);
        auto buffer = bufferOf(c.file);
        std::unique_ptr<Texture> t(loader->load(buffer.get()));
        // Restored before the assertion, because a failing ASSERT leaves the test at once and
        // later tests would run with the raised budget.
        setImagePixelBudget(defaultImagePixelBudget);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(static_cast<size_t>(t->getWidth()) * t->getHeight(), size_t{4097} * 4096) << c.name;
    }
    // The budget itself decodes.
    auto buffer = bufferOf(jpegClaiming(4096, 4096));
    // 4096 * 4096 is exactly 16777216, so an image equal to the budget is accepted.
    EXPECT_NE(std::unique_ptr<Texture>(JpegLoader().load(buffer.get())), nullptr);
}

}  // namespace
