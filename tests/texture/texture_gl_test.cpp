/*
 * Exercises texture uploads against a live GL context and reads back what GL holds afterwards:
 * level sizes, internal formats, sampling state and pixel or block bytes. One group of tests
 * builds Texture and CompressedTexture objects in memory, binds a fresh name with bindNew and
 * calls upload. The other writes small image files to a temporary directory and hands their paths
 * to the create functions, which return a name that is still bound, so the queries that follow act
 * on it. Those names go into the fixture's shared list, whose order one test relies on to find its
 * reference texture. Hidden driver extensions are tried by running a probe program in a separate
 * process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/bytes.h"
#include "tests/support/dds_writer.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/gl_texture_test.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"
#include "tests/support/run_process.h"

using namespace driftglow;

namespace {

class TextureGlTest : public GlTextureTest {
protected:
    // The base set-up runs first because glPixelStorei needs a current context. Alignment 1 makes
    // GL read rows back to back; with the default of 4, the 9-byte rows of a 3-pixel RGB image
    // would be read as 12 bytes each.
    void SetUp() override
    {
        GlTextureTest::SetUp();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
};

// Counts consecutive levels from 0 upward, stopping at the first whose width GL reports as 0,
// which is how an undefined level shows. It looks at whatever texture is bound to target, so the
// caller must bind first. For an 8x4 texture with a full chain the widths are 8, 4, 2, 1 and then
// 0, giving 4. The limit of 20 bounds the loop.
int levelCount(GLenum target)
{
    int n = 0;
    while (n < 20 && levelParam(target, n, GL_TEXTURE_WIDTH) > 0)
        ++n;
    return n;
}

// Covers three uploads: a 3x2 RGB image whose rows are not a multiple of four bytes, an RGBA image
// with a full mip chain, and a two-dimensional image sent to a 1D target.
TEST_F(TextureGlTest, UploadTightRowsAndReadThemBack)
{
    Texture t(3, 2, 3);
    // The 3 x 2 x 3 = 18 bytes run 0, 10, 20 up to 170, so they are all different and a shifted
    // row or swapped channel shows in the comparison.
    for (int i = 0; i < 18; ++i)
        t.getData()[i] = static_cast<unsigned char>(10 * i);
    bindNew(GL_TEXTURE_2D);
    EXPECT_TRUE(t.upload(GL_TEXTURE_2D, false));
    ASSERT_EQ(texLevelSize(GL_TEXTURE_2D, 0), (std::vector<int>{3, 2}));
    // The internal format is the component count itself, as GL 1.1 allows
    // (a core profile takes the sized format).
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), uploadedInternalFormat(3));
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 1);
    std::vector<unsigned char> back(18);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, std::vector<unsigned char>(t.getData(), t.getData() + 18));

    // 8 x 4 pixels of 4 components make the 128 bytes filled here.
    Texture rgba(8, 4, 4);
    std::fill(rgba.getData(), rgba.getData() + 128, 99);
    bindNew(GL_TEXTURE_2D);
    rgba.upload(GL_TEXTURE_2D, true);
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 4);  // 8x4, 4x2, 2x1, 1x1
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), uploadedInternalFormat(4));

    // The image has 8 rows, but a 1D texture takes only the width: GL must report 5 wide and 1
    // high.
    Texture oneD(5, 8, 3);
    std::fill(oneD.getData(), oneD.getData() + 120, 7);
    bindNew(GL_TEXTURE_1D);
    oneD.upload(GL_TEXTURE_1D, false);
    EXPECT_EQ(levelParam(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH), 5);
    EXPECT_EQ(levelParam(GL_TEXTURE_1D, 0, GL_TEXTURE_HEIGHT), 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A DXT1 image of w x h with `levels` levels whose bytes count up.
std::unique_ptr<CompressedTexture> dxt1(int w, int h, int levels)
{
    size_t total = 0;
    // Each level halves both sides, and a side that reaches 0 counts as 1 when the size is asked.
    // A 16x16 image with 5 levels needs 128 + 32 + 8 + 8 + 8 = 184 bytes, all held in one buffer
    // with the largest level first.
    for (int i = 0, lw = w, lh = h; i < levels; ++i, lw /= 2, lh /= 2)
        total += CompressedTexture::levelSize(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, lw ? lw : 1, lh ? lh : 1);
    auto c = std::make_unique<CompressedTexture>(w, h, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, levels, total);
    for (size_t i = 0; i < total; ++i)
        c->getData()[i] = static_cast<unsigned char>(i * 7 + 3);
    return c;
}

// Checks three cases of the level count held by the image against the mipmap flag: a full chain
// with mipmaps wanted, a full chain with only the base level wanted, and an image that declares no
// levels.
TEST_F(TextureGlTest, CompressedLevelsReachGlWithTheirSizes)
{
    auto c = dxt1(64, 64, 7);
    bindNew(GL_TEXTURE_2D);
    ASSERT_TRUE(c->upload(GL_TEXTURE_2D, true));
    // DXT1 stores 8 bytes for each 4x4 block. Level 0 has 16 x 16 blocks, so 2048 bytes; from 4x4
    // downward a level still takes one whole block, which is why the last three sizes are all 8.
    const GLint expected[] = {2048, 512, 128, 32, 8, 8, 8};
    size_t offset = 0;
    for (int level = 0; level < 7; ++level) {
        // This must be an ASSERT: the buffer below is sized from the expected value, and GL writes
        // the level's real size into it, so a larger level would overrun it.
        ASSERT_EQ(levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), expected[level]) << level;
        std::vector<unsigned char> back(static_cast<size_t>(expected[level]));
        glGetCompressedTexImageARB(GL_TEXTURE_2D, level, back.data());
        EXPECT_EQ(back, std::vector<unsigned char>(c->getData() + offset, c->getData() + offset + back.size())) << level;
        offset += back.size();
    }
    // GL_GENERATE_MIPMAP is not a texture parameter in a core profile. Elsewhere it must stay off,
    // since the image brought its own levels and generated ones would replace them.
    if (!glTestContextIsCore()) {
        EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_GENERATE_MIPMAP), GL_FALSE);
    }

    // The image holds five levels, but with mipmaps declined only level 0 may reach GL.
    auto five = dxt1(16, 16, 5);
    bindNew(GL_TEXTURE_2D);
    five->upload(GL_TEXTURE_2D, false);
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 1);

    // No levels in the file: the driver is asked to generate them.
    auto none = dxt1(16, 16, 1);
    // The level count is 0 although the data holds the base image: 4 x 4 blocks of 8 bytes, so 128
    // bytes.
    CompressedTexture zeroLevels(16, 16, 3, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 128);
    std::copy(none->getData(), none->getData() + 128, zeroLevels.getData());
    bindNew(GL_TEXTURE_2D);
    zeroLevels.upload(GL_TEXTURE_2D, true);
    EXPECT_TRUE(driverMipmapsAsked(GL_TEXTURE_2D, GL_TEXTURE_2D));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The RGTC and BPTC formats go to GL as they are: Mesa keeps the blocks,
// so each level reads back block for block.
TEST_F(TextureGlTest, RgtcAndBptcLevelsReachGlBlockForBlock)
{
    // An 8x8 level is four blocks and a 4x4 level is one. BC4 blocks take 8 bytes, giving 32 and
    // 8; the BC5, BC6H and BC7 blocks take 16, giving 64 and 16.
    const struct {
        const char* what;
        int format;
        GLint level0, level1;  // bytes of 8x8 and 4x4
    } cases[] = {
        {"BC4", GL_COMPRESSED_RED_RGTC1, 32, 8},
        {"BC4 signed", GL_COMPRESSED_SIGNED_RED_RGTC1, 32, 8},
        {"BC5", GL_COMPRESSED_RG_RGTC2, 64, 16},
        {"BC5 signed", GL_COMPRESSED_SIGNED_RG_RGTC2, 64, 16},
        {"BC7", GL_COMPRESSED_RGBA_BPTC_UNORM, 64, 16},
        {"BC7 sRGB", GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 64, 16},
        {"BC6H signed", GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 64, 16},
        {"BC6H unsigned", GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 64, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t total = static_cast<size_t>(c.level0 + c.level1);
        // The component count is 4 for all the cases, even one-channel BC4, so the internal format
        // checked below has to come from the format argument.
        CompressedTexture t(8, 8, 4, c.format, 2, total);
        const std::string blocks = countingBytes(total, 6);
        std::copy(blocks.begin(), blocks.end(), t.getData());
        EXPECT_EQ(t.uploadRefusal(), nullptr);
        bindNew(GL_TEXTURE_2D);
        ASSERT_TRUE(t.upload(GL_TEXTURE_2D, true));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Level 1 starts right after level 0 in the buffer, so the offset moves on by the size of
        // the level just compared.
        size_t offset = 0;
        for (int level = 0; level < 2; ++level) {
            const GLint size = level == 0 ? c.level0 : c.level1;
            EXPECT_EQ(levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT), c.format);
            ASSERT_EQ(levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), size);
            std::string back(static_cast<size_t>(size), '\0');
            glGetCompressedTexImageARB(GL_TEXTURE_2D, level, &back[0]);
            EXPECT_EQ(back, blocks.substr(offset, back.size())) << level;
            offset += back.size();
        }
    }
}

// The entry point is a plain function pointer that a driver may leave null. The upload then has to
// return false and leave the bound texture without any level.
TEST_F(TextureGlTest, CompressedUploadWithoutTheEntryPointMakesNoCall)
{
    auto c = dxt1(8, 8, 1);
    bindNew(GL_TEXTURE_2D);
    const auto saved = glCompressedTexImage2DARB;
    glCompressedTexImage2DARB = nullptr;
    const bool uploaded = c->upload(GL_TEXTURE_2D, true);
    // The pointer is shared by the whole process, so it is put back before any check; later tests
    // upload through it too.
    glCompressedTexImage2DARB = saved;
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 0);
}

// Where the driver lacks the extension of a block format, the upload is
// refused with its reason and the texture is not made; the other formats
// still load. Mesa hides extensions on request, in a process of its own
// (the ARB and EXT names of RGTC share one switch there).
TEST(CompressedUploadProcessTest, FormatsTheDriverLacksAreRefused)
{
    if (glTestContextIsCore())
        GTEST_SKIP() << "Mesa makes no core context with these extensions hidden (it refuses or crashes)";
    TempDir dir;
    // Writes a 4x4 DDS file, which is a single block in all of these formats. The dxgi number
    // matters with the DX10 code, which defers the format to it, and is 0 for the others; 98 is
    // BC7. The 16 data bytes cover the largest block, while BC4 needs just 8 of them.
    const auto file = [&](const char* name, const char* fourCC, uint32_t dxgi) {
        DdsFields f = fourCCFields(fourCC, 4, 4);
        f.dxgiFormat = dxgi;
        f.data = countingBytes(16, 1);
        return writeFile(dir / name, ddsFile(f));
    };
    const std::string bc4 = file("bc4.dds", "ATI1", 0), bc5 = file("bc5.dds", "BC5S", 0),
                      bc7 = file("bc7.dds", "DX10", 98), dxt = file("dxt5.dds", "DXT5", 0);
    const std::string rgtc = "the driver offers no GL_ARB_texture_compression_rgtc\n";
    const std::string bptc = "the driver offers no GL_ARB_texture_compression_bptc\n";
    // The expected output follows the order in which the files are passed to the probe. A refused
    // file gives two lines, the reason and then its path with "none"; a loaded one gives just its
    // path with "texture".
    const struct {
        const char* what;
        const char* hidden;
        std::string out;
    } cases[] = {
        {"every extension", "",
         bc4 + ": texture\n" + bc5 + ": texture\n" + bc7 + ": texture\n" + dxt + ": texture\n"},
        {"no RGTC", "-GL_ARB_texture_compression_rgtc -GL_EXT_texture_compression_rgtc",
         "uploadTextureFile: " + bc4 + ": " + rgtc + bc4 + ": none\n" + "uploadTextureFile: " + bc5 + ": " + rgtc +
             bc5 + ": none\n" + bc7 + ": texture\n" + dxt + ": texture\n"},
        {"no BPTC", "-GL_ARB_texture_compression_bptc",
         bc4 + ": texture\n" + bc5 + ": texture\n" + "uploadTextureFile: " + bc7 + ": " + bptc + bc7 + ": none\n" +
             dxt + ": texture\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts a new process with its own override, so the extensions hidden for one
        // case cannot affect the next or this test program. An empty override hides nothing.
        const ProcessResult r = runProcess({DRIFTGLOW_COMPRESSED_UPLOAD_PROBE, bc4, bc5, bc7, dxt},
                                           {std::string("MESA_EXTENSION_OVERRIDE=") + c.hidden});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// Adds a temporary directory and a 16x8 BMP for the tests that create textures from files. All the
// pixel bytes are 0x55, so the expected content does not depend on row or channel order. A row is
// 16 x 3 = 48 bytes, already a multiple of four, so it needs no BMP padding.
class CreationGlTest : public TextureGlTest {
protected:
    void SetUp() override
    {
        TextureGlTest::SetUp();
        BmpFields f;
        f.width = 16;
        f.height = 8;
        f.pixels = std::string(16 * 8 * 3, '\x55');
        bmp = writeFile(dir / "img.bmp", bmpFile(f));
    }
    TempDir dir;
    std::string bmp;
};

// Checks the state left behind by the create function as well as the pixels: the new texture stays
// bound, and the unpack alignment is still the 1 chosen in SetUp.
TEST_F(CreationGlTest, TwoDimensionalWithAndWithoutMipmaps)
{
    const GLuint t = createTexture2DFromFile(true, bmp.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    GLint bound = 0, align = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    EXPECT_EQ(static_cast<GLuint>(bound), t);
    EXPECT_EQ(align, 1);
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    // The longer side sets the count: 16, 8, 4, 2, 1 is five levels, with the height staying at 1
    // once it gets there.
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 5);

    const GLuint flat = createTexture2DFromFile(false, bmp.c_str());
    names.push_back(flat);
    // With one level the minification filter must not use mipmaps, or GL would treat the texture
    // as incomplete.
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 1);
    ASSERT_EQ(texLevelSize(GL_TEXTURE_2D, 0), (std::vector<int>{16, 8}));
    std::vector<unsigned char> px(16 * 8 * 3);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(px, std::vector<unsigned char>(px.size(), 0x55));
}

// Files decoded straight for GL (24-bit ones as R, G, B and padding, since
// the texture is never handed out) must give GL the same texture as the
// rows that loadTextureImage returns, mip levels and internal format
// included.
TEST_F(CreationGlTest, UploadLayoutsMatchTheRgbPath)
{
    // This gives 192 bytes. The step 73 is odd, so values repeat only after 256 steps and all of
    // these differ; a wrong row, channel or offset therefore shows up. It is longer than some of
    // the images need.
    std::string noise;
    for (int i = 0; i < 8 * 4 * 4 + 64; ++i)
        noise += static_cast<char>((i * 73 + 11) & 0xFF);
    // This lambda hides the fixture's bmp path inside this test. A negative height marks rows
    // stored top down, the info size 108 selects the version 4 header, and compression 3 means the
    // channel masks are given explicitly.
    const auto bmp = [&](int w, int h, int bits, uint32_t infoSize = 40, int compression = 0,
                         std::vector<uint32_t> masks = {}) {
        BmpFields f;
        f.width = w;
        f.height = h;
        f.bits = bits;
        f.infoSize = infoSize;
        f.compression = compression;
        f.masks = std::move(masks);
        f.pixels = noise;
        return bmpFile(f);
    };
    const auto tga = [&](int type, int w, int h, int depth, int descriptor, std::string pixels) {
        TgaFields f;
        f.type = type;
        f.width = w;
        f.height = h;
        f.depth = depth;
        f.descriptor = descriptor;
        f.pixels = std::move(pixels);
        return tgaFile(f);
    };
    // Three TGA packets: 0x83 repeats one pixel 4 times, 0x02 is followed by 3 literal pixels, and
    // 0x9F repeats one pixel 32 times. After the first two, 7 of the 8 x 4 = 32 pixels are filled,
    // so the last run starts at the end of the first row, crosses the later rows and offers 32
    // pixels where 25 are left. The decoder has to stop at the image's end and still succeed.
    const std::string rle24 = bytes({0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x9F, 200, 100, 50});
    // The same packet layout with four bytes per pixel.
    const std::string rle32 = bytes({0x83, 1, 2, 3, 4, 0x02, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x9F, 9, 8, 7, 6});
    const struct {
        const char* name;
        std::string file;
        int components;
    } cases[] = {
        {"b24.bmp", bmp(8, 4, 24), 3},
        {"b24-padded.bmp", bmp(5, 3, 24), 3},
        {"b24-top-down.bmp", bmp(8, -4, 24), 3},
        {"b32.bmp", bmp(8, 4, 32), 4},
        {"b32-v4.bmp", bmp(8, 4, 32, 108, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}), 4},
        {"t24.tga", tga(2, 8, 4, 24, 0, noise), 3},
        {"t32.tga", tga(2, 8, 4, 32, 0, noise), 4},
        {"t24-top-right.tga", tga(2, 5, 3, 24, 0x30, noise), 3},
        {"t24-rle.tga", tga(10, 8, 4, 24, 0, rle24), 3},
        {"t32-rle.tga", tga(10, 8, 4, 32, 0x20, rle32), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(dir / c.name, c.file);
        // The loader returns a raw pointer that the caller owns, so it is wrapped at once.
        std::unique_ptr<Texture> rgb(loadTextureImage(path.c_str()));
        ASSERT_NE(rgb, nullptr);
        ASSERT_EQ(rgb->getNumComponents(), c.components);
        EXPECT_EQ(rgb->getFormat(), c.components == 4 ? GL_RGBA : GL_RGB);
        const int w = rgb->getWidth();
        const GLenum format = c.components == 4 ? GL_RGBA : GL_RGB;
        for (bool mipmap : {false, true}) {
            SCOPED_TRACE(mipmap ? "mipmaps" : "one level");
            // The R, G, B image through the same upload, as the reference.
            bindNew(GL_TEXTURE_2D);
            ASSERT_TRUE(rgb->upload(GL_TEXTURE_2D, mipmap));
            const GLuint t = createTexture2DFromFile(mipmap, path.c_str());
            ASSERT_NE(t, 0u);
            // The push has to come right after the create call: the lookup below finds the
            // reference texture as the entry just before this one.
            names.push_back(t);
            const int levels = mipmap ? levelCount(GL_TEXTURE_2D) : 1;
            EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), uploadedInternalFormat(c.components));
            EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE), c.components == 4 ? 8 : 0);
            // Width 8 gives 8, 4, 2, 1, so four levels; width 5 halves rounding down to 5, 2, 1,
            // so three.
            EXPECT_EQ(levels, mipmap ? (w == 8 ? 4 : 3) : 1);
            for (int level = 0; level < levels; ++level) {
                const int lw = std::max(1, levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH));
                const int lh = std::max(1, levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT));
                std::vector<unsigned char> ours(static_cast<size_t>(lw) * lh * c.components), ref(ours.size());
                glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, ours.data());
                // The second to last name is the reference that bindNew made at the start of this
                // pass.
                glBindTexture(GL_TEXTURE_2D, names[names.size() - 2]);
                glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, ref.data());
                // The file's texture is bound again so that the next turn of the loop asks for its
                // level sizes, not the reference's.
                glBindTexture(GL_TEXTURE_2D, t);
                EXPECT_EQ(ours, ref) << "level " << level;
                // Comparing two uploads would miss a mistake common to both, so the base level is
                // also held against the loaded image's own bytes.
                if (level == 0 && !mipmap) {
                    EXPECT_EQ(ours, std::vector<unsigned char>(rgb->getData(), rgb->getData() + ours.size()));
                }
            }
        }
    }
}

// Uses the 16x8 fixture file for the two other targets. The 1D texture takes the width alone, with
// five levels from 16 down to 1.
TEST_F(CreationGlTest, OneDimensionalAndRectangle)
{
    const GLuint line = createTexture1DFromFile(true, bmp.c_str());
    names.push_back(line);
    EXPECT_EQ(texParam(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(levelParam(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH), 16);
    EXPECT_EQ(levelCount(GL_TEXTURE_1D), 5);

    // Rectangle textures allow neither repeating wrap modes nor mipmaps, so both wraps must clamp
    // and the minification filter must be a plain one.
    const GLuint rect = createRectTextureFromFile(bmp.c_str());
    names.push_back(rect);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S), uploadedClampWrap());
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T), uploadedClampWrap());
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParam(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(levelParam(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH), 16);
    EXPECT_EQ(levelParam(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT), 8);
}

// Sends a six-level DXT5 file through the create function and expects the blocks in GL to be the
// file's own, neither decoded nor compressed again.
TEST_F(CreationGlTest, DdsFileLevelsComeBackBlockForBlock)
{
    DdsFields f = fourCCFields("DXT5", 32, 16, 6);
    // DXT5 takes 16 bytes a block. 32x16 is 8 x 4 = 32 blocks, so 512 bytes; 8x4 is 2 blocks, so
    // 32; from 4x2 on, one block remains.
    const size_t sizes[] = {512, 128, 32, 16, 16, 16};  // 32x16 down to 1x1
    for (int i = 0; i < 6; ++i)
        f.data += countingBytes(sizes[i], i);
    const std::string path = writeFile(dir / "blocks.dds", ddsFile(f));
    const GLuint t = createTexture2DFromFile(true, path.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    for (int level = 0; level < 6; ++level) {
        EXPECT_EQ(levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
        ASSERT_EQ(levelParam(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), static_cast<GLint>(sizes[level]));
        std::string back(sizes[level], '\0');
        glGetCompressedTexImageARB(GL_TEXTURE_2D, level, &back[0]);
        EXPECT_EQ(back, countingBytes(sizes[level], level)) << level;
    }
    // The highest level index is 5 because six levels count from 0.
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 5);
}

// The first texture a program makes may be a DDS file: the compressed
// upload fetches the entry points itself. A driver without the entry point
// gives 0 and says why.
TEST_F(CreationGlTest, DdsUploadLoadsTheEntryPointsItself)
{
    DdsFields f = fourCCFields("DXT1", 8, 8);
    // 8x8 in DXT1 is four blocks of 8 bytes, so 32 bytes.
    f.data = countingBytes(32, 4);
    const std::string path = writeFile(dir / "first.dds", ddsFile(f));
    // Puts the process back to the state before any entry point was fetched; the ASSERT confirms
    // the pointer is null, so the upload below cannot succeed by using an old one.
    dgl::resetExtensionEntryPoints();
    ASSERT_EQ(glCompressedTexImage2DARB, nullptr);
    const GLuint t = createTexture2DFromFile(false, path.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    EXPECT_TRUE(dgl::extensionEntryPointsLoaded());
    std::string back(32, '\0');
    ASSERT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 32);
    glGetCompressedTexImageARB(GL_TEXTURE_2D, 0, &back[0]);
    EXPECT_EQ(back, f.data);

    // Only this one pointer is cleared and the entry points still count as loaded, unlike the full
    // reset above. The upload therefore has to refuse instead of fetching it again.
    const auto saved = glCompressedTexImage2DARB;
    glCompressedTexImage2DARB = nullptr;
    // Must exist before the failing call so that it collects the reason. Standard error is
    // captured as well, to show that the message goes to the collector alone.
    Refusals refusals;
    testing::internal::CaptureStderr();
    const GLuint none = createTexture2DFromFile(false, path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    // Restored before the checks, since the tests share the pointer.
    glCompressedTexImage2DARB = saved;
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(err, "");
    EXPECT_EQ(refusals.text, "uploadTextureFile: " + path + ": the driver offers no glCompressedTexImage2DARB\n");
}

// A 16x16 DXT1 file that claims five levels but holds two: the chain that
// reaches GL stops at level 1 and the texture samples red, not the colour
// an incomplete texture leaves.
TEST_F(CreationGlTest, DdsChainCutShortSamplesItsPicture)
{
    DdsFields f = fourCCFields("DXT1", 16, 16, 5);
    // The length 8 is needed because the block contains zero bytes: without it the string would
    // end at the first one, which is its very first byte. The colour 0xF800 is stored low byte
    // first.
    const std::string redBlock("\x00\xF8\x00\x00\x00\x00\x00\x00", 8);  // both colours 5-6-5 red, index 0
    // Level 0 has 16 blocks and level 1, 8x8, has 4. Nothing is written for the 4x4, 2x2 and 1x1
    // levels the header claims.
    for (int i = 0; i < 16 + 4; ++i)
        f.data += redBlock;
    const std::string path = writeFile(dir / "short.dds", ddsFile(f));
    const GLuint t = createTexture2DFromFile(true, path.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    EXPECT_EQ(levelCount(GL_TEXTURE_2D), 2);
    // The limit of 1 makes the two levels a complete texture. If GL still expected levels down to
    // 1x1, the texture would be incomplete.
    EXPECT_EQ(texParam(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 1);
    if (glTestContextIsCore())
        return;  // what follows samples it with fixed-function drawing

    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // With this projection one unit is one pixel of the viewport, so the quad's coordinates below
    // are pixel positions.
    glOrtho(0, 640, 0, 480, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Blue is the telltale: fixed-function drawing ignores an incomplete texture and would paint
    // the quad in this colour, while GL_REPLACE takes the colour from the texture when it works.
    glColor3f(0, 0, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Sixteen texels across four pixels is a ratio of 4, and log2 of 4 is 2. The maximum level of
    // 1 has to hold that request to the last level present.
    glBegin(GL_QUADS);  // 4x4 pixels: the minification asks for level 2
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(4, 0);
    glTexCoord2f(1, 1);
    glVertex2f(4, 4);
    glTexCoord2f(0, 1);
    glVertex2f(0, 4);
    glEnd();
    // Reads a pixel inside the quad, which covers 0 to 4 on both axes.
    const std::vector<unsigned char> px = readBackBufferRgb(1, 1, 1, 1);
    // The drawing state is undone before the checks. The modelview matrix is current here, so it
    // is popped first, then the projection, and modelview is left selected.
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor3f(1, 1, 1);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(px, (std::vector<unsigned char>{255, 0, 0}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The whole of standard error is compared, so a second message from another layer would fail the
// test just as a missing one would.
TEST_F(CreationGlTest, MissingFileGivesZeroAndOneMessage)
{
    testing::internal::CaptureStderr();
    const GLuint t = createTexture2DFromFile(true, (dir / "nope.bmp").c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(err, "Cannot load \"" + (dir / "nope.bmp") + "\"\n");
    // Starting at -1 means the 0 checked below must have been written by GL.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);  // the generated name was deleted again
}

}  // namespace
