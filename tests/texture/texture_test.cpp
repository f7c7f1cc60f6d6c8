#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

namespace {

TEST(TextureTest, SizeFormatAndLevels)
{
    const Texture rgb(3, 2, 3);
    EXPECT_NE(rgb.getData(), nullptr);
    EXPECT_EQ(rgb.getFormat(), GL_RGB);
    EXPECT_EQ(rgb.getNumLevels(), 1);
    EXPECT_FALSE(rgb.isCompressed());
    EXPECT_EQ(rgb.rowPtr(1) - rgb.rowPtr(0), 9);
    EXPECT_EQ(Texture(5, 5, 2).getFormat(), -1);
    EXPECT_EQ(Texture(5, 5, 1).getFormat(), GL_ALPHA);
    EXPECT_EQ(Texture(5, 5, 4).getFormat(), GL_RGBA);
    EXPECT_EQ(textureByteSize(3, 2, 3), 18u);
}

TEST(TextureTest, AbsurdSizesGetNoPixelBlock)
{
    const struct {
        int w, h, c;
    } refused[] = {{0, 5, 3}, {5, 0, 3}, {-1, 5, 3}, {maxTextureDimension + 1, 1, 3},
                   {1, maxTextureDimension + 1, 1}, {32801, 3572, 3}, {60000, 5000, 3}, {4, 4, 5}};
    for (const auto& r : refused) {
        EXPECT_EQ(textureByteSize(r.w, r.h, r.c), 0u) << r.w << "x" << r.h;
        EXPECT_EQ(Texture(r.w, r.h, r.c).getData(), nullptr) << r.w << "x" << r.h;
    }
    EXPECT_EQ(maxTextureDimension, 16384);
    EXPECT_EQ(textureByteSize(maxTextureDimension, 16, 1), size_t{1} << 18);
    EXPECT_EQ(textureByteSize(maxTextureDimension, maxTextureDimension, 4), maxTextureBytes);
}

TEST(TextureTest, SetRowKeepsTheTexturesComponents)
{
    const std::vector<uint32_t> row = {makeRgba(1, 2, 3, 4), makeRgba(5, 6, 7, 8)};
    Texture four(2, 2, 4), three(2, 2, 3), one(2, 2, 1);
    for (Texture* t : {&four, &three, &one})
        std::fill(t->getData(), t->getData() + 2 * 2 * t->getNumComponents(), 0xEE);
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
    const auto sizes = [](int format, int w, int h, int levels) {
        std::vector<size_t> out;
        for (int i = 0; i < levels; ++i, w /= 2, h /= 2)
            out.push_back(CompressedTexture::levelSize(format, w ? w : 1, h ? h : 1));
        return out;
    };
    EXPECT_EQ(sizes(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 64, 64, 7), (std::vector<size_t>{2048, 512, 128, 32, 8, 8, 8}));
    EXPECT_EQ(sizes(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 2, 4), (std::vector<size_t>{32, 16, 16, 16}));
    EXPECT_EQ(CompressedTexture::levelSize(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 5, 5), 32u);
    EXPECT_EQ(CompressedTexture::levelSize(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4, 4), 16u);

    const CompressedTexture c(16, 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 3, 256);
    EXPECT_TRUE(c.isCompressed());
    EXPECT_EQ(c.getFormat(), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    EXPECT_EQ(c.getNumLevels(), 3);
    EXPECT_NE(c.getData(), nullptr);
}

}  // namespace
