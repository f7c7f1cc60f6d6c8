// Arrays, cube-map arrays and volumes from DDS files into their GL targets
// with every level, read back level by level as the file holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/gl_texture_test.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

// Adds a scratch folder to the GL fixture, so each test writes its own DDS files and reads them
// back by path.
class LayeredTextureGlTest : public GlTextureTest {
protected:
    TempDir dir;
};

// Builds a square DX10 file of one layer count. Cubes and volumes start from the same fields, and
// the caller then changes the few that set them apart.
DdsFields dx10(uint32_t dxgi, uint32_t side, uint32_t mips, uint32_t arraySize, const std::string& data)
{
    DdsFields f = dx10Fields(dxgi, side, side, mips);
    f.arraySize = arraySize;
    f.data = data;
    return f;
}

TEST_F(LayeredTextureGlTest, EachKindReachesItsTargetWithEveryLevel)
{
    // Two layers of 4x4 RGBA16F with three levels; one cube of 2x2 RGBA8
    // with two levels; a 4x4x2 volume of R8 with its chain to 1x1x1.
    std::string arrayData, arrayLevels[3];
    // Bytes of one layer at 8 bytes a texel: 4x4 gives 128, 2x2 gives 32 and 1x1 gives 8.
    const size_t arrayLayer[3] = {128, 32, 8};
    for (int layer = 0; layer < 2; ++layer)
        for (int level = 0; level < 3; ++level) {
            // The second argument differs for each layer and level (0, 1, 2, then 10, 11, 12), so
            // a mixed-up layer or level shows in the comparison.
            const std::string bytes = countingBytes(arrayLayer[level], 10 * layer + level) ;
            std::string safe = bytes;
            // Clearing the top two bits leaves an exponent of at most 15 in each half float. An
            // exponent of 31 would mean infinity or NaN, whose bits need not survive the trip
            // through GL.
            for (char& c : safe)
                c = static_cast<char>(c & 0x3F);  // finite half floats
            // The file holds layer 0 with its whole chain, then layer 1, while glGetTexImage
            // returns one level of all layers together. The same bytes are therefore gathered in
            // both orders.
            arrayData += safe;
            arrayLevels[level] += safe;
        }
    DdsFields array = dx10(10, 4, 3, 2, arrayData);
    std::string cubeData, cubeLevels[2];
    // Each face brings its own chain, 16 bytes for 2x2 and 4 for 1x1, before the next face begins.
    for (int face = 0; face < 6; ++face) {
        const std::string top = countingBytes(16, face), below = countingBytes(4, 20 + face);
        cubeData += top + below;
        cubeLevels[0] += top;
        cubeLevels[1] += below;
    }
    // The array size of 1 counts whole cubes, although the data holds six faces.
    DdsFields cube = dx10(28, 2, 2, 1, cubeData);
    cube.miscFlag = 0x4;
    // Depth halves along with the sides and stops at 1: 4x4x2 is 32 bytes, 2x2x1 is 4 and 1x1x1 is
    // 1.
    DdsFields volume = dx10(61, 4, 3, 1, countingBytes(32 + 4 + 1, 7));
    volume.resourceDimension = 4;
    volume.flags |= 0x800000;
    volume.depth = 2;
    const struct {
        const char* what;
        DdsFields file;
        GLenum target;
        GLint internalFormat;
        GLenum format, type;
        std::vector<std::string> levels;
        GLint wrap;
    } cases[] = {
        {"2D array", array, GL_TEXTURE_2D_ARRAY, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
         {arrayLevels[0], arrayLevels[1], arrayLevels[2]}, GL_REPEAT},
        {"cube array", cube, GL_TEXTURE_CUBE_MAP_ARRAY, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
         {cubeLevels[0], cubeLevels[1]}, GL_CLAMP_TO_EDGE},
        {"volume", volume, GL_TEXTURE_3D, GL_R8, GL_RED, GL_UNSIGNED_BYTE,
         {volume.data.substr(0, 32), volume.data.substr(32, 4), volume.data.substr(36, 1)}, GL_REPEAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = writeFile(dir / (std::string(c.what) + ".dds"), ddsFile(c.file));
        // Starts at a value that is none of the expected targets, so a call that leaves it alone
        // fails the check.
        unsigned target = 1;
        const GLuint t = createLayeredTextureFromFile(true, path.c_str(), &target);
        ASSERT_NE(t, 0u);
        names.push_back(t);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        GLint bound = 0, align = 0;
        // The texture must still be bound after the call, since the parameter and read-back
        // queries below go through the target, not the name.
        glGetIntegerv(c.target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D
                      : c.target == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY
                                                        : GL_TEXTURE_BINDING_CUBE_MAP_ARRAY,
                      &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        EXPECT_EQ(static_cast<GLuint>(bound), t);
        EXPECT_EQ(align, 1);
        EXPECT_EQ(texParam(c.target, GL_TEXTURE_WRAP_R), c.wrap);
        EXPECT_EQ(texParam(c.target, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        // Three levels give 2. GL's default of 1000 would leave a chain that stops short of 1x1
        // incomplete for mipmapped sampling.
        EXPECT_EQ(texParam(c.target, GL_TEXTURE_MAX_LEVEL), static_cast<GLint>(c.levels.size()) - 1);
        for (size_t level = 0; level < c.levels.size(); ++level) {
            const int l = static_cast<int>(level);
            EXPECT_EQ(levelParam(c.target, l, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat) << l;
            // Sized to the level exactly and filled with a marker byte, so a read that writes
            // nothing cannot pass.
            std::string back(c.levels[level].size(), '\xEE');
            glGetTexImage(c.target, l, c.format, c.type, &back[0]);
            EXPECT_EQ(back, c.levels[level]) << l;
        }
    }
}

// A file of one level with mipmaps gets its chain from GL; without
// mipmaps it stays one level. Blocks of a volume are refused before any
// texture name is made.
TEST_F(LayeredTextureGlTest, OneLevelFilesAndRefusals)
{
    // One level of three 4x4 layers at 4 bytes a texel, 64 bytes each.
    const std::string path = writeFile(dir / "one.dds", ddsFile(dx10(41, 4, 1, 3, std::string(3 * 64, '\0'))));
    GLuint t = createLayeredTextureFromFile(true, path.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D_ARRAY, 2, GL_TEXTURE_WIDTH), 1);
    // Mipmapping halves the sides of an array but not its layers, so level 2 is 1x1 and still 3
    // deep.
    EXPECT_EQ(levelParam(GL_TEXTURE_2D_ARRAY, 2, GL_TEXTURE_DEPTH), 3);
    t = createLayeredTextureFromFile(false, path.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    // GL reports width 0 for a level that was never specified.
    EXPECT_EQ(levelParam(GL_TEXTURE_2D_ARRAY, 1, GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Two slices of one 4x4 block each, 8 bytes a block, so the data has the full size and the
    // refusal is about the format.
    DdsFields blocks = dx10(71, 4, 1, 1, std::string(16, '\0'));
    blocks.resourceDimension = 4;
    blocks.flags |= 0x800000;
    blocks.depth = 2;
    const std::string volume = writeFile(dir / "dxt1-volume.dds", ddsFile(blocks));
    GLint before = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &before);
    Refusals refusals;
    unsigned target = 1;
    EXPECT_EQ(createLayeredTextureFromFile(true, volume.c_str(), &target), 0u);
    EXPECT_EQ(target, 0u);
    EXPECT_EQ(refusals.text,
              "createLayeredTextureFromFile: " + volume + ": GL has no 3D textures of S3TC or RGTC blocks\n");
    GLint after = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &after);
    EXPECT_EQ(after, before);
}

}  // namespace
