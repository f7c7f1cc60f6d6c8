// The fuzz build's upload guard on real Mesa uploads: it measures what GL
// reads as GL does, stays quiet for right-sized blocks, and fires for a
// block one row, one padding, one level or GLU's one pixel short.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <GL/glu.h>

#include "fuzz/upload_guard.h"
#include <driftglow/resource/internal/block_pool.h>
#include <driftglow/gl/entry_points.h>
#include "tests/support/gl_test_context.h"
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/texture.h>

using namespace driftglow;

namespace {

std::vector<std::string> faults;

void record(const std::string& report) { faults.push_back(report); }

TEST(UploadGuardTest, BytesReadFollowTheUnpackState)
{
    const struct {
        const char* name;
        int w, h;
        unsigned format;
        UnpackState unpack;
        size_t bytes;
    } cases[] = {
        {"tight RGB", 5, 3, GL_RGB, {1, 0, 0, 0, 0}, 45},
        {"RGB rows padded to 4", 5, 3, GL_RGB, {4, 0, 0, 0, 0}, 2 * 16 + 15},
        {"last row unpadded", 5, 1, GL_RGB, {8, 0, 0, 0, 0}, 15},
        {"row length", 5, 3, GL_RGB, {1, 8, 0, 0, 0}, 2 * 24 + 15},
        {"skipped rows and pixels", 5, 3, GL_RGB, {1, 0, 2, 1, 0}, 2 * 15 + 3 + 2 * 15 + 15},
        {"RGBA aligned already", 4, 4, GL_RGBA, {8, 0, 0, 0, 0}, 64},
        {"alpha padded", 3, 2, GL_ALPHA, {4, 0, 0, 0, 0}, 4 + 3},
        {"empty", 0, 3, GL_RGB, {1, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unpackedImageBytes(c.w, c.h, c.format, GL_UNSIGNED_BYTE, c.unpack), c.bytes) << c.name;
    // The wider pixel types: half floats and 16-bit values are 2 bytes,
    // floats 4; red-green pixels 2 components.
    EXPECT_EQ(unpackedImageBytes(3, 2, GL_RG, GL_HALF_FLOAT, {4, 0, 0, 0, 0}), 12u + 12u);
    EXPECT_EQ(unpackedImageBytes(3, 2, GL_RGB, GL_FLOAT, {1, 0, 0, 0, 0}), 72u);
    EXPECT_EQ(unpackedImageBytes(3, 2, GL_LUMINANCE, GL_UNSIGNED_SHORT, {4, 0, 0, 0, 0}), 8u + 6u);
    EXPECT_FALSE(unpackedImageKnown(GL_RGB, GL_UNSIGNED_SHORT_5_6_5));
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 5, 1), 32u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 4, 4), 8u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 5, 1), 32u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1, 1), 8u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_SIGNED_RED_RGTC1, 5, 1), 16u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_RG_RGTC2, 4, 4), 16u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 8, 5), 64u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_R11_EAC, 5, 5), 32u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 4, 8), 32u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_RGBA_ASTC_6x5_KHR, 13, 7), 96u);
    EXPECT_EQ(compressedImageBytes(GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12_KHR, 12, 13), 32u);
    // GLU's scaling reads one pixel past a rescaled image.
    const struct {
        int w, h;
        unsigned format, type;
        size_t bytes;
    } past[] = {
        {512, 384, GL_RGB, GL_UNSIGNED_BYTE, 3},   {1024, 768, GL_RGBA, GL_UNSIGNED_BYTE, 4},
        {640, 480, GL_ALPHA, GL_UNSIGNED_BYTE, 1}, {5, 3, GL_RGB, GL_UNSIGNED_SHORT, 6},
        {512, 256, GL_RGBA, GL_UNSIGNED_BYTE, 0},  {0, 3, GL_RGB, GL_UNSIGNED_BYTE, 0},
    };
    for (const auto& p : past)
        EXPECT_EQ(gluScaleOverRead(p.w, p.h, p.format, p.type), p.bytes) << p.w << "x" << p.h;
}

TEST(UploadGuardTest, RangeMustLieInsideItsBlock)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[100]);
    EXPECT_EQ(checkReadRange(block.get(), 100), "");
    EXPECT_EQ(checkReadRange(block.get() + 60, 40), "");
    EXPECT_NE(checkReadRange(block.get(), 101).find("1 past its end"), std::string::npos);
    EXPECT_NE(checkReadRange(block.get() + 60, 48).find("8 past its end"), std::string::npos);
    EXPECT_NE(checkReadRange(nullptr, 4), "");
    // Poisoned bytes inside the block (as a freed block's are) count too.
    __asan_poison_memory_region(block.get() + 48, 8);
    EXPECT_NE(checkReadRange(block.get(), 100).find("poisoned from offset 48"), std::string::npos);
    EXPECT_EQ(checkReadRange(block.get(), 48), "");
    __asan_unpoison_memory_region(block.get() + 48, 8);
}

class UploadGuardGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        loadExtensionEntryPoints();
        installUploadGuard();
        setUploadFaultHandler(record);
        faults.clear();
        glGenTextures(2, names);
        glBindTexture(GL_TEXTURE_2D, names[0]);
        glBindTexture(GL_TEXTURE_1D, names[1]);
    }
    void TearDown() override
    {
        setUploadFaultHandler(nullptr);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDeleteTextures(2, names);
    }
    GLuint names[2] = {};
};

TEST_F(UploadGuardGlTest, TextureUploadsFitTheirBlockOnlyWhenTightlyPacked)
{
    Texture odd(5, 3, 3);  // 15-byte rows
    const struct {
        const char* name;
        unsigned target;
        bool mipmap;
        int alignment;
        const char* fault;  // the call the guard names, or null
    } cases[] = {
        {"2D tight", GL_TEXTURE_2D, false, 1, nullptr},
        {"2D mipmapped tight", GL_TEXTURE_2D, true, 1, nullptr},
        {"1D reads one row", GL_TEXTURE_1D, true, 4, nullptr},
        {"2D padded rows", GL_TEXTURE_2D, false, 4, "glTexImage2D: reads 47 bytes"},
        // A core profile's level 0 goes through glTexImage2D (glGenerateMipmap makes the rest).
        {"2D mipmapped padded rows", GL_TEXTURE_2D, true, 4,
         glTestContextIsCore() ? "glTexImage2D: reads 47 bytes" : "gluBuild2DMipmaps: reads 47 bytes"},
    };
    for (const auto& c : cases) {
        faults.clear();
        glPixelStorei(GL_UNPACK_ALIGNMENT, c.alignment);
        // A GLU call the guard stops returns an error, which upload reports
        // (a core profile has no GLU: the guard's report is all there is).
        EXPECT_EQ(odd.upload(c.target, c.mipmap), !(c.fault && c.mipmap && !glTestContextIsCore())) << c.name;
        if (!c.fault) {
            EXPECT_TRUE(faults.empty()) << c.name << ": " << (faults.empty() ? "" : faults[0]);
            continue;
        }
        ASSERT_EQ(faults.size(), 1u) << c.name;
        EXPECT_EQ(faults[0].rfind(c.fault, 0), 0u) << faults[0];
        // The texture's block goes on past its 45 bytes (GLU's pixel), but
        // those bytes are not the caller's.
        EXPECT_NE(faults[0].find("poisoned from offset 45"), std::string::npos) << faults[0];
    }
}

// The pixel GLU's scaling reads past a 512x384 image: a block that ends with
// the image (a plain heap block, or a pool block whose rounding happens to
// end there, as the batch loader's did) fires; a texture's block, whose
// tail holds that pixel, does not.
TEST_F(UploadGuardGlTest, GluScalingReadPastTheImageFires)
{
    const int w = 512, h = 384;
    const size_t bytes = size_t{w} * h * 3;  // 9 x 64 KiB: the pool rounds nothing up
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::unique_ptr<unsigned char[]> tight(new unsigned char[bytes]()), roomy(new unsigned char[bytes + 3]());
    block_pool::trim();
    void* pooled = block_pool::allocate(bytes);
    ASSERT_NE(pooled, nullptr);
    std::memset(pooled, 0, bytes);
    const struct {
        const char* name;
        const void* pixels;
        const char* fault;
    } blocks[] = {
        {"heap block of the image's size", tight.get(), "reads 589827 bytes at offset 0 of a heap block of 589824"},
        {"heap block one pixel longer", roomy.get(), nullptr},
        {"pool block of the image's size", pooled, "(3 past its end)"},
    };
    for (const auto& b : blocks) {
        faults.clear();
        const GLint result = gluBuild2DMipmaps(GL_TEXTURE_2D, 3, w, h, GL_RGB, GL_UNSIGNED_BYTE, b.pixels);
        if (!b.fault) {
            EXPECT_EQ(result, 0) << b.name;
            EXPECT_TRUE(faults.empty()) << b.name << ": " << faults[0];
            continue;
        }
        EXPECT_EQ(result, GLU_INVALID_VALUE) << b.name;
        ASSERT_EQ(faults.size(), 1u) << b.name;
        EXPECT_EQ(faults[0].rfind("gluBuild2DMipmaps: ", 0), 0u) << faults[0];
        EXPECT_NE(faults[0].find(b.fault), std::string::npos) << b.name << ": " << faults[0];
    }
    block_pool::release(pooled);
    for (int components : {3, 4}) {
        faults.clear();
        Texture t(w, h, components);
        EXPECT_TRUE(t.upload(GL_TEXTURE_2D, true)) << components;
        EXPECT_TRUE(faults.empty()) << components << ": " << faults[0];
    }
    block_pool::trim();
}

// A compressed texture whose block is one byte short of its two levels:
// the second level's read runs past it.
TEST_F(UploadGuardGlTest, CompressedLevelPastTheBlockFires)
{
    const int dxt1 = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    const size_t whole = CompressedTexture::levelSize(dxt1, 8, 8) + CompressedTexture::levelSize(dxt1, 4, 4);
    CompressedTexture right(8, 8, 3, dxt1, 2, whole);
    CompressedTexture shortBlock(8, 8, 3, dxt1, 2, whole - 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    EXPECT_TRUE(right.upload(GL_TEXTURE_2D, true));
    EXPECT_TRUE(faults.empty()) << faults[0];
    EXPECT_TRUE(shortBlock.upload(GL_TEXTURE_2D, false));  // level 0 alone fits
    EXPECT_TRUE(faults.empty()) << faults[0];
    EXPECT_TRUE(shortBlock.upload(GL_TEXTURE_2D, true));
    ASSERT_EQ(faults.size(), 1u);
    // Where the level sits in its heap block depends on the allocator's
    // header in front of the texture's bytes; the overrun does not.
    EXPECT_EQ(faults[0].rfind("glCompressedTexImage2DARB: reads 8 bytes at offset ", 0), 0u) << faults[0];
    EXPECT_NE(faults[0].find("(1 past its end)"), std::string::npos) << faults[0];
}

// The 3D uploads of a layered texture go through the guard too: a level
// whose block is shorter than its layers fires, a whole one does not.
TEST_F(UploadGuardGlTest, LayeredUploadsAreMeasured)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    LayeredTexture array(LayeredTexture::Kind::Array, 4, 4, 3, 1, 4, ComponentType::HalfFloat);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D_ARRAY, name);
    ASSERT_TRUE(array.upload(false));
    EXPECT_TRUE(faults.empty()) << faults[0];
    // The same call with a block one layer short.
    std::vector<unsigned char> two(array.layerSize(0) * 2);
    glTexImage3DEXT(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA16F, 4, 4, 3, 0, GL_RGBA, GL_HALF_FLOAT, two.data());
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].rfind("glTexImage3DEXT: reads 384 bytes", 0), 0u) << faults[0];
    glDeleteTextures(1, &name);
}

}  // namespace

// A pool block's capacity is rounded up: the bytes past the request are
// poisoned, fresh block or reused, so a read into them is a fault too.
TEST_F(UploadGuardGlTest, ReadsIntoAPoolBlocksSlackFire)
{
    block_pool::trim();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // 903-byte rows read as 904
    for (const char* block : {"fresh", "reused"}) {
        faults.clear();
        Texture t(301, 300, 3);
        ASSERT_NE(t.getData(), nullptr);
        EXPECT_TRUE(t.upload(GL_TEXTURE_2D, false));
        ASSERT_EQ(faults.size(), 1u) << block;
        EXPECT_EQ(faults[0].rfind("glTexImage2D: reads 271199 bytes", 0), 0u) << block << ": " << faults[0];
        EXPECT_NE(faults[0].find("poisoned from offset 270900"), std::string::npos) << block << ": " << faults[0];
    }
    block_pool::trim();
}
