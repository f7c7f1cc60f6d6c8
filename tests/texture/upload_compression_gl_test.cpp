// Compress on upload: with Dxt, byte RGB and RGBA textures reach GL as the
// DXT1/DXT5 blocks stb_dxt makes of them (every level with mipmap), close
// to the pixels; without it, and for what it does not cover, the upload is
// as before.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/texture.h>
#include <driftglow/texture/upload_compression.h>
#include "tests/support/gl_test_context.h"

using namespace driftglow;

namespace {

class UploadCompressionGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        loadExtensionEntryPoints();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
    }
    void TearDown() override
    {
        setUploadCompression(UploadCompression::None);
        glDeleteTextures(1, &name);
    }
    GLuint name = 0;
};

// Smooth gradients, which DXT keeps within a few steps.
std::unique_ptr<Texture> gradient(int w, int h, int components)
{
    auto t = std::make_unique<Texture>(w, h, components);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                t->rowPtr(y)[x * components + c] = static_cast<unsigned char>(c == 3 ? 255 - 8 * y : 3 * x + 2 * y + 40 * c);
    return t;
}

GLint levelParam(int level, GLenum pname)
{
    GLint v = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, pname, &v);
    return v;
}

}  // namespace

TEST_F(UploadCompressionGlTest, DxtBlocksAreStbDxtsAndCloseToThePixels)
{
    setUploadCompression(UploadCompression::Dxt);
    for (int components : {3, 4}) {
        SCOPED_TRACE(components);
        const auto t = gradient(16, 8, components);
        ASSERT_TRUE(t->upload(GL_TEXTURE_2D, true));
        const GLint expected = components == 4 ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        EXPECT_EQ(levelParam(0, GL_TEXTURE_INTERNAL_FORMAT), expected);
        EXPECT_EQ(levelParam(0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), components == 4 ? 128 : 64);
        // Every level down to 1x1, and no further.
        EXPECT_EQ(levelParam(4, GL_TEXTURE_WIDTH), 1);
        EXPECT_EQ(levelParam(4, GL_TEXTURE_INTERNAL_FORMAT), expected);
        GLint maxLevel = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        EXPECT_EQ(maxLevel, 4);

        std::vector<unsigned char> ours(CompressedTexture::levelSize(expected, 16, 8));
        encodeDxt(t->getData(), 16, 8, components, ours.data());
        std::vector<unsigned char> stored(ours.size());
        glGetCompressedTexImageARB(GL_TEXTURE_2D, 0, stored.data());
        EXPECT_EQ(stored, ours);

        std::vector<unsigned char> texels(16 * 8 * static_cast<size_t>(components));
        glGetTexImage(GL_TEXTURE_2D, 0, components == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        int worst = 0;
        for (size_t i = 0; i < texels.size(); ++i)
            worst = std::max(worst, std::abs(texels[i] - t->getData()[i]));
        EXPECT_LE(worst, 12);
        EXPECT_GT(worst, 0);  // it is lossy: the blocks, not the pixels, went to GL
    }
}

// None (the default) keeps the component count as the internal format;
// what Dxt does not cover (one component, 16-bit, 1D) uploads as before.
TEST_F(UploadCompressionGlTest, OffByDefaultAndOnlyForEightBitColour)
{
    EXPECT_EQ(uploadCompression(), UploadCompression::None);
    ASSERT_TRUE(gradient(8, 8, 4)->upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(levelParam(0, GL_TEXTURE_COMPRESSED), 0);

    setUploadCompression(UploadCompression::Dxt);
    ASSERT_TRUE(gradient(8, 8, 1)->upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(levelParam(0, GL_TEXTURE_COMPRESSED), 0);
    EXPECT_EQ(levelParam(0, GL_TEXTURE_INTERNAL_FORMAT), uploadedInternalFormat(1));  // the component count, as ever
    Texture wide(8, 8, 4, ComponentType::UnsignedShort);
    ASSERT_TRUE(wide.upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(levelParam(0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA16);
    // An sRGB texture gets the sRGB blocks.
    auto srgb = gradient(8, 8, 4);
    srgb->setSrgb(true);
    ASSERT_TRUE(srgb->upload(GL_TEXTURE_2D, false));
    EXPECT_EQ(levelParam(0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT);
}
