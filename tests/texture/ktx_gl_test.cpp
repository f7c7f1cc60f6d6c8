// KTX files in GL: astcenc's ASTC, 8-bit and half-float files through
// createTexture2DFromFile against astcenc's own decode, the writer's
// arrays, cube maps and volumes through createLayeredTextureFromFile and
// its cube maps through createCubeMapFromFile read back level by level,
// and the refusal where the driver lacks the blocks.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loader_registry.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/gl_texture_test.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/ktx_writer.h"
#include "tests/support/refusals.h"
#include "tests/support/run_process.h"

using namespace driftglow;

namespace {

class KtxGlTest : public GlTextureTest {
protected:
    TempDir dir;
};

void astcenc(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/astcenc"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = runProcess(argv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

template <class T>
std::vector<T> readLevel(GLenum target, int level, GLenum format, GLenum type, size_t count)
{
    std::vector<T> out(count);
    glGetTexImage(target, level, format, type, out.data());
    return out;
}

GLint internalFormat(GLenum target)
{
    GLint v = 0;
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &v);
    return v;
}

}  // namespace

// astcenc compresses a PNG into KTX files of ASTC blocks (linear 6x5, sRGB
// 4x4) and decodes them into an 8-bit KTX (rows tight, as it writes them),
// a half-float KTX and a PNG: GL's texels of each file match the PNG, the
// blocks within 1 (Mesa's ASTC decoder against astcenc's), the pixels
// exactly, the half floats to the byte.
TEST_F(KtxGlTest, AstcencFilesMatchItsOwnDecode)
{
    const int w = 13, h = 7;
    writeFile(dir / "in.png", encodePng(patternPng(w, h, 6, 8)));
    astcenc({"-cl", dir / "in.png", dir / "astc.ktx", "6x5", "-medium"});
    astcenc({"-cs", dir / "in.png", dir / "srgb.ktx", "4x4", "-fast"});
    astcenc({"-dl", dir / "astc.ktx", dir / "decoded.png"});
    astcenc({"-dl", dir / "astc.ktx", dir / "decoded.ktx"});
    astcenc({"-dh", dir / "astc.ktx", dir / "half.ktx"});
    const Image reference = referenceDecode(readFile(dir / "decoded.png"), 4);
    ASSERT_TRUE(reference.ok());
    const size_t texels = static_cast<size_t>(w) * h;

    ASSERT_NE(keep(createTexture2DFromFile(false, (dir / "astc.ktx").c_str())), 0u);
    EXPECT_EQ(internalFormat(GL_TEXTURE_2D), GL_COMPRESSED_RGBA_ASTC_6x5_KHR);
    const auto blocks = readLevel<uint8_t>(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels * 4);
    int worst = 0;
    for (size_t i = 0; i < blocks.size(); ++i)
        worst = std::max(worst, std::abs(blocks[i] - reference.pixels[i]));
    EXPECT_LE(worst, 1);

    ASSERT_NE(keep(createTexture2DFromFile(false, (dir / "decoded.ktx").c_str())), 0u);
    const int components = internalFormat(GL_TEXTURE_2D) == 4 ? 4 : 3;
    const auto bytes = readLevel<uint8_t>(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels * 4);
    for (size_t i = 0; i < texels; ++i)
        for (int c = 0; c < components; ++c)
            ASSERT_EQ(bytes[4 * i + c], reference.pixels[4 * i + c]) << "texel " << i;

    ASSERT_NE(keep(createTexture2DFromFile(false, (dir / "half.ktx").c_str())), 0u);
    const GLint halfFormat = internalFormat(GL_TEXTURE_2D);
    EXPECT_TRUE(halfFormat == GL_RGBA16F || halfFormat == GL_RGB16F) << halfFormat;
    const auto floats = readLevel<float>(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels * 4);
    for (size_t i = 0; i < texels; ++i)
        for (int c = 0; c < components; ++c)
            ASSERT_NEAR(floats[4 * i + c] * 255, reference.pixels[4 * i + c], 0.6) << "texel " << i;

    ASSERT_NE(keep(createTexture2DFromFile(false, (dir / "srgb.ktx").c_str())), 0u);
    EXPECT_EQ(internalFormat(GL_TEXTURE_2D), GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR);
}

// The writer's files in each layered target with every level: a big-endian
// KTX 1 array of 16-bit pixels, a zlib KTX 2 cube map, a zstd KTX 2 volume
// of half floats, and a KTX 1 array of ETC2 blocks; GL gives back each
// level's layers as the file holds them (blocks as GL decodes them, the
// same as the plain 2D file of the first layer).
TEST_F(KtxGlTest, LayeredFilesReadBackLevelByLevel)
{
    Ktx1Fields array;
    array.bigEndian = true;
    array.glType = GL_UNSIGNED_SHORT;
    array.glTypeSize = 2;
    array.glInternalFormat = GL_RGBA16;
    array.pixelBytes = 8;
    array.width = array.height = 4;
    array.arrayElements = 3;
    array.levels = 2;
    array.levelData = {countingBytes(3 * 16 * 8, 1), countingBytes(3 * 4 * 8, 2)};
    writeFile(dir / "array.ktx", ktx1File(array));

    Ktx2Fields cube;
    cube.width = cube.height = 4;
    cube.faces = 6;
    cube.levels = 3;
    cube.scheme = 3;
    cube.levelData = {countingBytes(6 * 64, 3), countingBytes(6 * 16, 4), countingBytes(6 * 4, 5)};
    writeFile(dir / "cube.ktx2", ktx2File(cube));

    Ktx2Fields volume;
    volume.vkFormat = 76;  // R16_SFLOAT
    volume.typeSize = 2;
    volume.width = volume.height = volume.depth = 4;
    volume.levels = 2;
    volume.scheme = 2;
    std::string halfs;
    for (int i = 0; i < 64 + 8; ++i) {
        halfs += static_cast<char>(0);
        halfs += static_cast<char>(0x38 + i % 8);  // 0.5 .. 1.75 and beyond: finite
    }
    volume.levelData = {halfs.substr(0, 128), halfs.substr(128)};
    writeFile(dir / "volume.ktx2", ktx2File(volume));

    struct Case {
        const char* name;
        GLenum target, format, type;
        std::vector<std::string> levels;
    } cases[] = {
        {"array.ktx", GL_TEXTURE_2D_ARRAY, GL_RGBA, GL_UNSIGNED_SHORT, array.levelData},
        {"cube.ktx2", GL_TEXTURE_CUBE_MAP_ARRAY, GL_RGBA, GL_UNSIGNED_BYTE, cube.levelData},
        {"volume.ktx2", GL_TEXTURE_3D, GL_RED, GL_HALF_FLOAT, volume.levelData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned target = 0;
        ASSERT_NE(keep(createLayeredTextureFromFile(true, (dir / c.name).c_str(), &target)), 0u);
        EXPECT_EQ(target, c.target);
        for (size_t l = 0; l < c.levels.size(); ++l) {
            const auto got = readLevel<char>(c.target, static_cast<int>(l), c.format, c.type, c.levels[l].size());
            EXPECT_EQ(std::string(got.begin(), got.end()), c.levels[l]) << "level " << l;
        }
    }

    // ETC2 blocks: each layer of the array decodes as its own 2D file does.
    Ktx1Fields etc;
    etc.glType = 0;
    etc.glFormat = 0;
    etc.glInternalFormat = GL_COMPRESSED_RGB8_ETC2;
    etc.width = etc.height = 8;
    etc.arrayElements = 2;
    etc.levelData = {countingBytes(2 * 32, 6)};
    writeFile(dir / "etc.ktx", ktx1File(etc));
    Ktx1Fields first = etc;
    first.arrayElements = 0;
    first.levelData = {etc.levelData[0].substr(0, 32)};
    writeFile(dir / "first.ktx", ktx1File(first));
    ASSERT_NE(keep(createLayeredTextureFromFile(false, (dir / "etc.ktx").c_str())), 0u);
    const auto layers = readLevel<uint8_t>(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, 2 * 64 * 4);
    ASSERT_NE(keep(createTexture2DFromFile(false, (dir / "first.ktx").c_str())), 0u);
    const auto plain = readLevel<uint8_t>(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, 64 * 4);
    EXPECT_EQ(std::vector<uint8_t>(layers.begin(), layers.begin() + 256), plain);
    EXPECT_NE(std::vector<uint8_t>(layers.begin() + 256, layers.end()), plain);
}

// Mesa hides the block formats on request, in a process of its own: ASTC
// without its extension, ETC2 in a 3.3 context without ES3 compatibility.
TEST(KtxUploadProcessTest, BlocksTheDriverLacksAreRefused)
{
    if (glTestContextIsCore())
        GTEST_SKIP() << "Mesa makes no core context with these extensions hidden";
    TempDir dir;
    const auto file = [&](const char* name, uint32_t internal, size_t bytes) {
        Ktx1Fields f;
        f.glType = 0;
        f.glFormat = 0;
        f.glInternalFormat = internal;
        f.width = f.height = 4;
        f.levelData = {countingBytes(bytes, 1)};
        return writeFile(dir / name, ktx1File(f));
    };
    const std::string astc = file("astc.ktx", GL_COMPRESSED_RGBA_ASTC_4x4_KHR, 16),
                      etc = file("etc.ktx", GL_COMPRESSED_RGB8_ETC2, 8);
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {"every extension", {}, astc + ": texture\n" + etc + ": texture\n"},
        {"no ASTC", {"MESA_EXTENSION_OVERRIDE=-GL_KHR_texture_compression_astc_ldr"},
         "uploadTextureFile: " + astc + ": the driver offers no GL_KHR_texture_compression_astc_ldr\n" + astc +
             ": none\n" + etc + ": texture\n"},
        {"no ETC2", {"MESA_EXTENSION_OVERRIDE=-GL_ARB_ES3_compatibility", "MESA_GL_VERSION_OVERRIDE=3.3COMPAT"},
         astc + ": texture\n" + "uploadTextureFile: " + etc +
             ": the context has no ETC2/EAC (GL 4.3 or GL_ARB_ES3_compatibility)\n" + etc + ": none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runProcess({DRIFTGLOW_COMPRESSED_UPLOAD_PROBE, astc, etc}, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// A cube-map file into GL_TEXTURE_CUBE_MAP: each face and level as the file
// holds it (pixels through glGetTexImage, blocks as stored); a file that is
// not one cube is refused with the reason.
TEST_F(KtxGlTest, CubeMapFilesIntoCubeMaps)
{
    Ktx2Fields pixels;
    pixels.width = pixels.height = 4;
    pixels.faces = 6;
    pixels.levels = 2;
    pixels.scheme = 2;
    pixels.levelData = {countingBytes(6 * 64, 1), countingBytes(6 * 16, 2)};
    writeFile(dir / "cube.ktx2", ktx2File(pixels));
    Ktx1Fields blocks;
    blocks.glType = 0;
    blocks.glFormat = 0;
    blocks.glInternalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    blocks.width = blocks.height = 8;
    blocks.faces = 6;
    blocks.levelData = {countingBytes(6 * 32, 3)};
    writeFile(dir / "cube.ktx", ktx1File(blocks));

    ASSERT_NE(keep(createCubeMapFromFile(true, (dir / "cube.ktx2").c_str())), 0u);
    GLint maxLevel = -1;
    glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(maxLevel, 1);
    for (int face = 0; face < 6; ++face)
        for (int l = 0; l < 2; ++l) {
            const size_t bytes = l == 0 ? 64 : 16;
            const auto got = readLevel<char>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, l, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
            EXPECT_EQ(std::string(got.begin(), got.end()), pixels.levelData[l].substr(face * bytes, bytes))
                << "face " << face << " level " << l;
        }

    ASSERT_NE(keep(createCubeMapFromFile(true, (dir / "cube.ktx").c_str())), 0u);
    for (int face = 0; face < 6; ++face) {
        EXPECT_EQ(internalFormat(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
        std::vector<char> stored(32);
        glGetCompressedTexImageARB(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, stored.data());
        EXPECT_EQ(std::string(stored.begin(), stored.end()), blocks.levelData[0].substr(face * 32, 32));
    }
    glDisable(GL_TEXTURE_CUBE_MAP);

    Ktx1Fields flat;
    flat.width = flat.height = 4;
    flat.levelData = {countingBytes(64, 4)};
    const std::string flatPath = writeFile(dir / "flat.ktx", ktx1File(flat));
    Refusals r;
    EXPECT_EQ(createCubeMapFromFile(false, flatPath.c_str()), 0u);
    EXPECT_EQ(r.text, "createCubeMapFromFile: " + flatPath + ": not a single cube map\n");
}
