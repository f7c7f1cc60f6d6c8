/*
 * Checks cube maps, normal maps and screenshots by reading back what GL or the returned images
 * hold and comparing it with values worked out by hand. Most tests write a small image file into a
 * temporary folder, create a texture from it, then query texels, level counts and parameters of
 * the texture that the call left bound. Names go through keep(), so TearDown deletes them even
 * when an assertion ends a test early. Refused input must give 0, in several tests with an exact
 * message as well. The tests of the normal map arithmetic need no GL context.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/loaders/tga_loader.h>
#include <driftglow/texture/normal_maps.h>
#include <driftglow/texture/screenshot.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/refusals.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

#include <GL/freeglut.h>

using namespace driftglow;

namespace {

using Bytes = std::vector<int>;

// Owns the GL names the tests create, and sets the pack state that their read-backs rely on.
class SpecialTexturesGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        loadExtensionEntryPoints();
        // The read-back vectors have no room for row padding. With the default alignment of 4, a
        // 2x2 RGB face would put its second row at byte 8 and end at 14, past the 12 bytes
        // reserved.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    void TearDown() override
    {
        // createCubeMapFromFiles can leave cube mapping enabled, so it is switched off here.
        glDisable(GL_TEXTURE_CUBE_MAP);
        // GL skips zeros in this list, so the result of a failed creation may have been kept too.
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    }
    // Returns its argument so that a creation call can be wrapped in place.
    GLuint keep(GLuint t)
    {
        names.push_back(t);
        return t;
    }
    TempDir dir;
    std::vector<GLuint> names;
};

// Level 0 of one face; nothing is read unless the face is size x size.
Bytes faceTexels(int face, int size)
{
    // The six face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so a face
    // index can simply be added.
    const std::vector<int> dims = texLevelSize(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0);
    if (dims != std::vector<int>{size, size}) {
        ADD_FAILURE() << "face " << face << " is " << dims[0] << "x" << dims[1] << ", not " << size << "x" << size;
        return {};
    }
    // Sized from the expected side; without the check above, a larger face would be written past
    // the end.
    std::vector<unsigned char> texels(static_cast<size_t>(size) * size * 3);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    // Widened to int so that a failed comparison prints numbers, not characters.
    return Bytes(texels.begin(), texels.end());
}

// Counts the levels defined without a gap from level 0 up: an undefined level reports width 0,
// which ends the loop. The limit of 20 bounds it for any answer, so a target without an image
// gives 0.
int levels(GLenum target)
{
    int n = 0;
    GLint w = 0;
    while (n < 20 && (glGetTexLevelParameteriv(target, n, GL_TEXTURE_WIDTH, &w), w > 0))
        ++n;
    return n;
}

TEST_F(SpecialTexturesGlTest, NormalizationCubeMapTexels)
{
    keep(createNormalizationCubeMap(1, false));
    // A component v is stored as 127 * v + 128, so 1 gives 255, 0 gives 128 and -1 gives 1. The
    // single texel of each face points along that face's axis.
    const Bytes expected[6] = {{255, 128, 128}, {1, 128, 128}, {128, 255, 128},
                               {128, 1, 128},   {128, 128, 255}, {128, 128, 1}};
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(faceTexels(face, 1), expected[face]) << face;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP));

    keep(createNormalizationCubeMap(2, true));
    // Texel centres lie at 0.5 either side of the middle, so the direction is (1, 0.5, 0.5)
    // divided by 1.2247, or 0.816 and 0.408. Stored with the fraction dropped, these become 231
    // and 179, and -0.408 becomes 76.
    EXPECT_EQ(faceTexels(0, 2), (Bytes{231, 179, 179, 231, 179, 76, 231, 76, 179, 231, 76, 76}));
    EXPECT_EQ(levels(GL_TEXTURE_CUBE_MAP_POSITIVE_X), 2);
    GLint min = 0;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(min, GL_LINEAR_MIPMAP_LINEAR);
    // Walks one diagonal of each 5x5 face, corners and centre included, where the length before
    // normalising varies most.
    for (int face = 0; face < 6; ++face)
        for (int s = 0; s < 5; ++s)
            EXPECT_NEAR(cubeMapTexelDirection(face, 5, s, 4 - s).length(), 1.0f, 1e-6f);
    EXPECT_EQ(createNormalizationCubeMap(0, false), 0u);
}

TEST_F(SpecialTexturesGlTest, CubeMapFromSixFilesAndFromDds)
{
    // Listed in GL's face order, so index i is also the face number used when reading back.
    const char* const names[6] = {"px.bmp", "nx.bmp", "py.bmp", "ny.bmp", "pz.bmp", "nz.bmp"};
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        BmpFields f;
        f.width = 4;
        f.height = 4;
        // 4 * 4 * 3 = 48 equal bytes. Each face gets its own grey, from 10 to 210 in steps of 40,
        // so a swapped face shows up whatever the channel or row order.
        f.pixels = std::string(48, static_cast<char>(40 * i + 10));
        paths.push_back(writeFile(dir / names[i], bmpFile(f)));
    }
    const char* files[6];
    // Pointers are taken only once paths is complete, since a growing vector moves its strings and
    // could leave earlier pointers dangling.
    for (int i = 0; i < 6; ++i)
        files[i] = paths[static_cast<size_t>(i)].c_str();
    // No capability has this value, so it leaves GL_INVALID_ENUM pending.
    glEnable(0x7FFF);  // the caller's pending error outlives the call
    const GLuint cube = keep(createCubeMapFromFiles(true, files));
    ASSERT_NE(cube, 0u);
    // GLU's upload leaves GL's errors alone; a core profile's mipmapped
    // upload checks them (as the mip chain on workers does), which reads and
    // drops what was pending.
    if (!glTestContextIsCore()) {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (!glTestContextIsCore()) {
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    }
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(faceTexels(face, 4)[0], 40 * face + 10) << face;
    // A side of 4 gives levels of 4, 2 and 1; the last face is asked, so the chain must have
    // reached it.
    EXPECT_EQ(levels(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z), 3);

    // One bad file among five good ones fails the whole cube map, and the message names that file.
    files[3] = "missing-face.bmp";
    testing::internal::CaptureStderr();
    EXPECT_EQ(createCubeMapFromFiles(false, files), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot load \"missing-face.bmp\"\n");

    DdsFields f;
    f.width = 4;
    f.height = 4;
    f.formatFlags = 0x40;
    f.bitCount = 24;
    f.caps1 = 0x1008;
    f.caps2 = 0xFE00;
    // The faces follow one another in the data, 48 bytes each, with first bytes 5, 35, 65 and so
    // on up to 155.
    for (int i = 0; i < 6; ++i)
        f.data += std::string(48, static_cast<char>(30 * i + 5));
    const std::string dds = writeFile(dir / "sky.cube", ddsFile(f));  // any extension
    const GLuint fromDds = keep(createCubeMapFromDds(true, dds.c_str()));
    ASSERT_NE(fromDds, 0u);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(faceTexels(face, 4)[0], 30 * face + 5) << face;
    EXPECT_TRUE(driverMipmapsAsked(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X));
    EXPECT_EQ(createCubeMapFromDds(false, (dir / "absent.dds").c_str()), 0u);
}

// A cube map that lacks faces cannot have mipmaps made (the driver crashed
// building them): its faces are uploaded, level 0 only, and it samples
// without mipmaps; a complete one still asks for them.
TEST_F(SpecialTexturesGlTest, DdsCubeMapMipmapsOnlyWhenComplete)
{
    // The field generated says whether mipmaps are expected when they are asked for, which needs
    // all six face bits in caps2.
    const struct {
        const char* what;
        uint32_t caps2;
        bool generated;
    } cases[] = {
        {"six faces", 0xFE00, true},
        {"+X and -Z", 0x200 | 0x400 | 0x8000, false},
        {"-Z alone", 0x200 | 0x8000, false},
    };
    for (const auto& c : cases) {
        DdsFields f;
        f.width = 4;
        f.height = 4;
        f.formatFlags = 0x4;
        f.fourCC = "DXT1";
        f.caps1 = 0x1008;
        f.caps2 = c.caps2;
        int present = 0;
        // Bits 10 to 15 of caps2 stand for faces 0 to 5. For "+X and -Z", 0x400 is bit 10 and
        // 0x8000 is bit 15, so present is 2.
        for (int face = 0; face < 6; ++face)
            present += (c.caps2 >> (10 + face)) & 1;
        // A 4x4 DXT1 face is a single block of 8 bytes, and only the listed faces have data in the
        // file.
        f.data = countingBytes(8 * static_cast<size_t>(present), 3);
        const std::string path = writeFile(dir / "cube.dds", ddsFile(f));
        for (bool mipmap : {true, false}) {
            const GLuint cube = keep(createCubeMapFromDds(mipmap, path.c_str()));
            ASSERT_NE(cube, 0u) << c.what;
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
            GLint min = 0;
            glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &min);
            const bool mipmapped = mipmap && c.generated;
            // Face -Z is the one asked about because every case here contains it.
            EXPECT_EQ(driverMipmapsAsked(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z), mipmapped)
                << c.what << " mipmap " << mipmap;
            EXPECT_EQ(min, mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) << c.what << " mipmap " << mipmap;
            for (int face = 0; face < 6; ++face) {
                const bool has = (c.caps2 >> (10 + face)) & 1;
                // A listed face has 3 levels (4, 2, 1) with mipmaps and 1 without; a face that is
                // not listed must have no image at all.
                EXPECT_EQ(levels(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), has ? (mipmapped ? 3 : 1) : 0)
                    << c.what << " face " << face << " mipmap " << mipmap;
            }
        }
    }
    // The files found so far that crashed it.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DRIFTGLOW_MALFORMED_DIR)) {
        if (entry.path().extension() != ".cube")
            continue;
        // Either result is accepted, a texture or 0; what matters is that the call returns and
        // leaves no GL error.
        keep(createCubeMapFromDds(true, entry.path().c_str()));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << entry.path();
        ++count;
    }
    // Keeps the loop above from passing on a folder without matching files.
    EXPECT_GE(count, 1);
}

// Faces GL cannot take (not square) and a cube header that lists no face
// make no cube map: 0 with the reason, before any GL call.
TEST_F(SpecialTexturesGlTest, DdsCubeMapsThatCannotBeSampledAreRefused)
{
    const struct {
        const char* what;
        uint32_t width, height, caps2;
        const char* fourCC;
        size_t faceBytes;
        const char* reason;
    } cases[] = {
        {"DXT1 faces of 8x4", 8, 4, 0xFE00, "DXT1", 16, "faces of 8x4 are not square"},
        {"24-bit faces of 4x2", 4, 2, 0xFE00, "", 24, "faces of 4x2 are not square"},
        {"one oblong face", 2, 4, 0x200 | 0x400, "", 24, "faces of 2x4 are not square"},
        {"no face", 4, 4, 0x200, "DXT1", 0, "the cube map lists no face"},
    };
    for (const auto& c : cases) {
        DdsFields f;
        f.width = c.width;
        f.height = c.height;
        // An empty fourCC selects the uncompressed 24-bit layout.
        if (*c.fourCC) {
            f.formatFlags = 0x4;
            f.fourCC = c.fourCC;
        } else {
            f.formatFlags = 0x40;
            f.bitCount = 24;
        }
        f.caps1 = 0x1008;
        f.caps2 = c.caps2;
        // Holds data for six faces even where fewer are listed, so the refusal cannot come from a
        // file that is too short.
        f.data = countingBytes(6 * c.faceBytes, 9);
        const std::string path = writeFile(dir / "odd.dds", ddsFile(f));
        for (bool mipmap : {true, false}) {
            GLuint next = 0;
            glGenTextures(1, &next);
            glDeleteTextures(1, &next);
            // Made anew in each pass, so the text compared below is what this one call posted.
            const Refusals refusals;
            EXPECT_EQ(createCubeMapFromDds(mipmap, path.c_str()), 0u) << c.what;
            EXPECT_EQ(refusals.text, "createCubeMapFromDds: " + path + ": " + c.reason + "\n") << c.what;
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
            EXPECT_FALSE(glIsTexture(next + 1)) << c.what;
            // Starts at -1 so that a query that wrote nothing could not pass for "nothing bound".
            GLint bound = -1;
            glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
            EXPECT_EQ(bound, 0) << c.what;
        }
    }
}

TEST(NormalMapTest, HeightsToNormals)
{
    // Equal heights have no slope, so at any scale the normal is +z, stored as 128, 128, 255, with
    // alpha 255.
    const unsigned char flat[6] = {90, 90, 90, 90, 90, 90};
    for (float scale : {1.0f, 8.0f}) {
        std::unique_ptr<Texture> t(makeNormalMap(flat, 3, 2, scale));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Bytes(t->getData() + 4 * i, t->getData() + 4 * i + 4), (Bytes{128, 128, 255, 255}));
    }
    const unsigned char ramp[2] = {0, 255};
    // Scale 0 flattens even the steepest step to +z.
    std::unique_ptr<Texture> zero(makeNormalMap(ramp, 2, 1, 0));
    EXPECT_EQ(Bytes(zero->getData(), zero->getData() + 4), (Bytes{128, 128, 255, 255}));
    std::unique_ptr<Texture> t(makeNormalMap(ramp, 2, 1, 1));
    // A full step at scale 1 is a slope of 1, so two components are 0.707 in size: 128 + 89.8
    // gives 217 and 128 - 89.8 gives 38. The signs of the two texels are opposite because the
    // neighbour lookup wraps round the row.
    EXPECT_EQ(Bytes(t->getData(), t->getData() + 8), (Bytes{128, 217, 217, 255, 128, 38, 217, 255}));
    const unsigned char heights[4] = {3, 77, 200, 255};
    std::unique_ptr<Texture> h(makeNormalMapWithHeight(heights, 2, 2, 2));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h->getData()[4 * i + 3], heights[i]);
}

TEST(NormalMapTest, ReducedBlocksAreRenormalised)
{
    // Fills a 2x2 map with one RGBA texel and returns the four bytes of the single texel it
    // reduces to.
    const auto block = [](Bytes texel) {
        Texture t(2, 2, 4);
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c)
                t.getData()[4 * i + c] = static_cast<unsigned char>(texel[static_cast<size_t>(c)]);
        std::unique_ptr<Texture> r(reduceNormalMap(t, 1, 1));
        return Bytes(r->getData(), r->getData() + 4);
    };
    // The round trip is not exact: a byte b reads as b / 127 - 1, so 128 is 0.008 rather than 0.
    // That tilts the vector slightly, and z comes back as 254.
    EXPECT_EQ(block({128, 128, 255, 255}), (Bytes{128, 128, 254, 255}));
    // -x encodes as 1, a vector of length 0.992: four of them sum to 3.969.
    EXPECT_EQ(block({1, 128, 128, 255}), (Bytes{1, 129, 129, 253}));
    // The alpha is the length of the four vectors' sum, times 63.75.
    const struct {
        const char* what;
        // The source alphas are 0 throughout, so the expected alpha can only come from the
        // vectors.
        unsigned char texels[16];  // a 2x2 block, RGBA
        int alpha;
    } cases[] = {
        {"four equal normals", {128, 128, 255, 0, 128, 128, 255, 0, 128, 128, 255, 0, 128, 128, 255, 0}, 255},
        {"+z, +z, +x, +x", {128, 128, 255, 0, 128, 128, 255, 0, 255, 128, 128, 0, 255, 128, 128, 0}, 183},
        {"four zero vectors", {128, 128, 128, 0, 128, 128, 128, 0, 128, 128, 128, 0, 128, 128, 128, 0}, 3},
        {"+x against -x", {255, 128, 128, 0, 1, 128, 128, 0, 255, 128, 128, 0, 1, 128, 128, 0}, 3},
    };
    for (const auto& c : cases) {
        Texture t(2, 2, 4);
        std::copy(c.texels, c.texels + 16, t.getData());
        std::unique_ptr<Texture> r(reduceNormalMap(t, 1, 1));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getData()[3], c.alpha) << c.what;
    }
}

TEST_F(SpecialTexturesGlTest, NormalMapMipChains)
{
    const unsigned char one[1] = {9};
    std::unique_ptr<Texture> single(makeNormalMap(one, 1, 1, 1));
    GLuint t = 0;
    glGenTextures(1, &t);
    keep(t);
    // The upload writes to whichever texture is bound, so this name receives both maps in turn.
    glBindTexture(GL_TEXTURE_2D, t);
    uploadNormalMapLevels(GL_TEXTURE_2D, true, *single);
    EXPECT_EQ(levels(GL_TEXTURE_2D), 1);
    const unsigned char row[4] = {0, 50, 100, 150};
    std::unique_ptr<Texture> wide(makeNormalMap(row, 4, 1, 3));
    uploadNormalMapLevels(GL_TEXTURE_2D, true, *wide);
    // 4x1, 2x1 and 1x1: the height stays at 1 while the width halves.
    EXPECT_EQ(levels(GL_TEXTURE_2D), 3);
    GLint w = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(format, GL_RGBA8);
    EXPECT_NE(wide->getData(), nullptr);  // the caller's map survives
}

TEST_F(SpecialTexturesGlTest, NormalMapTexturesFromFiles)
{
    BmpFields f;
    f.width = 8;
    f.height = 4;
    // 32 pixels with heights 0, 8, 16 up to 248, equal in all three channels. A row is 24 bytes, a
    // multiple of 4, so the BMP needs no padding.
    for (int i = 0; i < 32; ++i)
        f.pixels += std::string(3, static_cast<char>(i * 8));
    const std::string heights = writeFile(dir / "heights.bmp", bmpFile(f));
    const GLuint fromHeights = keep(createNormalMapFromHeightFile(true, heights.c_str(), 4));
    ASSERT_NE(fromHeights, 0u);
    // 8x4, 4x2, 2x1 and 1x1.
    EXPECT_EQ(levels(GL_TEXTURE_2D), 4);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_REPEAT);

    const GLuint withAlpha = keep(createNormalMapWithHeightAlpha(true, heights.c_str(), 4));
    ASSERT_NE(withAlpha, 0u);
    EXPECT_TRUE(driverMipmapsAsked(GL_TEXTURE_2D, GL_TEXTURE_2D));
    ASSERT_EQ(texLevelSize(GL_TEXTURE_2D, 0), (std::vector<int>{8, 4}));
    std::vector<unsigned char> level0(8 * 4 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0.data());
    // Texel 5 of the first row, whose height was 5 * 8 = 40.
    EXPECT_EQ(level0[4 * 5 + 3], 5 * 8);  // the height became the alpha

    // A stored normal map, RGB, with mipmaps; and a greyscale one expanded.
    const GLuint stored = keep(createNormalMapTexture(true, heights.c_str()));
    ASSERT_NE(stored, 0u);
    EXPECT_EQ(levels(GL_TEXTURE_2D), 4);
    const std::string grey = writeFile(dir / "grey.png", encodePng(patternPng(4, 4, PNG_COLOR_TYPE_GRAY, 8)));
    const GLuint fromGrey = keep(createNormalMapTexture(true, grey.c_str()));
    ASSERT_NE(fromGrey, 0u);
    EXPECT_EQ(levels(GL_TEXTURE_2D), 3);

    // Compressed images are refused.
    DdsFields dds;
    dds.width = 4;
    dds.height = 4;
    dds.formatFlags = 0x4;
    dds.fourCC = "DXT1";
    dds.data = std::string(8, '\0');
    const std::string dxt = writeFile(dir / "n.dds", ddsFile(dds));
    EXPECT_EQ(createNormalMapTexture(false, dxt.c_str()), 0u);
    EXPECT_EQ(createNormalMapFromHeightFile(false, dxt.c_str(), 1), 0u);

    // So are images of wider components, with the reason.
    dds.fourCC = "DX10";
    dds.dxgiFormat = 41;  // R32_FLOAT
    // 4 * 4 texels of 4 bytes, a complete image, so it is refused for its component type and not
    // for its size.
    dds.data = std::string(64, '\0');
    const std::string floats = writeFile(dir / "f.dds", ddsFile(dds));
    // Created only here, so the messages of the refusals above are not part of the text compared
    // below.
    Refusals refusals;
    EXPECT_EQ(createNormalMapTexture(false, floats.c_str()), 0u);
    EXPECT_EQ(createNormalMapWithHeightAlpha(false, floats.c_str(), 1), 0u);
    // Both functions report under the same prefix, so the text is expected twice.
    const std::string reason = "createNormalMap: " + floats + ": normal maps are made of byte images\n";
    EXPECT_EQ(refusals.text, reason + reason);
}

TEST_F(SpecialTexturesGlTest, ScreenshotReadsBackThroughTheTgaLoader)
{
    // Mesa's software path keeps a separate front buffer that a swap does
    // not update, so the picture is drawn into the front buffer itself.
    glDrawBuffer(glTestShownBuffer());
    glClearColor(0.1f, 0.5f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 10, 5);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glFinish();
    glDrawBuffer(GL_BACK);
    const std::string path = dir / "shot.tga";
    ASSERT_TRUE(saveScreenshot(path.c_str()));
    ASSERT_TRUE(saveScreenshot(path.c_str()));  // truncates, same size again
    const std::string file = readFile(path);
    ASSERT_EQ(file.size(), 18u + 640 * 480 * 3);
    // Header bytes 2, 16 and 17 of a TGA are the image type (2, uncompressed colour), the bits per
    // pixel and the descriptor, where 0 means rows stored from the bottom up.
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 24);
    EXPECT_EQ(file[17], 0);
    auto buffer = bufferOf(file);
    std::unique_ptr<Texture> t(TgaLoader().load(buffer.get()));
    ASSERT_NE(t, nullptr);
    std::vector<unsigned char> front(640 * 480 * 3);
    // The read must come from the buffer that was painted, since drawing has gone back to GL_BACK.
    glReadBuffer(glTestShownBuffer());
    glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, front.data());
    // Matching byte for byte means that the loader turned the file's B, G, R into R, G, B and kept
    // the bottom row first, as glReadPixels does.
    EXPECT_TRUE(std::equal(front.begin(), front.end(), t->getData()));
    EXPECT_EQ(t->rowPtr(0)[0], 255);  // the red corner is the bottom left
    // Row 479 is the top one, outside the red box; its blue is 0.9 * 255 = 229.5, stored as 230.
    EXPECT_EQ(t->rowPtr(479)[2], 230);
}

TEST_F(SpecialTexturesGlTest, ScreenshotThatCannotBeWrittenIsAFailure)
{
    // The device can be opened but every write to it fails, so the writer has to notice errors
    // after opening.
    EXPECT_FALSE(saveScreenshot("/dev/full"));
    // Here the folder does not exist, so the file cannot even be opened.
    EXPECT_FALSE(saveScreenshot((dir / "no/such/folder/shot.tga").c_str()));
}

}  // namespace
