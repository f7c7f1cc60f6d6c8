// Textures of 16-bit, half-float, float and sRGB components reach GL in a
// sized format that keeps them: each reads back bit for bit in its own type,
// and their mipmaps come from glGenerateMipmap. Contexts without a format
// refuse it with the reason (a process of its own, with Mesa told what to
// hide).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/gl/entry_points.h>
#include <driftglow/texture/cube_maps.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/loaders/png_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/encoders.h"
#include "tests/support/gl_test_context.h"
#include "tests/support/gl_texture_test.h"
#include "tests/support/hdr_writer.h"
#include "tests/support/run_process.h"

using namespace driftglow;

namespace {

class PixelTypesGlTest : public GlTextureTest {
protected:
    void SetUp() override
    {
        GlTextureTest::SetUp();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
};

// Bytes that are valid values of every type: half floats and floats made of
// them stay finite (no exponent of all ones), so GL keeps them as they are.
void fillPattern(Texture& t)
{
    unsigned char* p = t.getData();
    const size_t n = t.getByteSize();
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>((i * 37 + 11) & 0x3F);
}

struct Case {
    const char* what;
    int components;
    ComponentType type;
    int pixelFormat;  // 0: the default for the type
    bool srgb;
    GLint internalFormat;
};

const Case cases[] = {
    {"RGBA 16", 4, ComponentType::UnsignedShort, 0, false, GL_RGBA16},
    {"RGB 16", 3, ComponentType::UnsignedShort, 0, false, GL_RGB16},
    {"grey 16", 1, ComponentType::UnsignedShort, 0, false, GL_LUMINANCE16},
    {"grey+alpha 16", 2, ComponentType::UnsignedShort, 0, false, GL_LUMINANCE16_ALPHA16},
    {"red 16", 1, ComponentType::UnsignedShort, GL_RED, false, GL_R16},
    {"RGBA half", 4, ComponentType::HalfFloat, 0, false, GL_RGBA16F},
    {"RGB half", 3, ComponentType::HalfFloat, 0, false, GL_RGB16F},
    {"RG half", 2, ComponentType::HalfFloat, GL_RG, false, GL_RG16F},
    {"red half", 1, ComponentType::HalfFloat, GL_RED, false, GL_R16F},
    {"RGBA float", 4, ComponentType::Float, 0, false, GL_RGBA32F},
    {"RGB float", 3, ComponentType::Float, 0, false, GL_RGB32F},
    {"red float", 1, ComponentType::Float, GL_RED, false, GL_R32F},
    {"grey float", 1, ComponentType::Float, 0, false, GL_LUMINANCE32F_ARB},
    {"sRGB RGBA", 4, ComponentType::UnsignedByte, 0, true, GL_SRGB8_ALPHA8},
    {"sRGB RGB", 3, ComponentType::UnsignedByte, 0, true, GL_SRGB8},
    {"red bytes", 1, ComponentType::UnsignedByte, GL_RED, false, GL_R8},
    {"red-green bytes", 2, ComponentType::UnsignedByte, GL_RG, false, GL_RG8},
    {"alpha bytes", 1, ComponentType::UnsignedByte, GL_ALPHA, false, GL_ALPHA8},
};

// A core profile has no alpha or luminance formats: the framework refuses
// those pixels there, saying so.
bool refusedInCore(GLint internalFormat)
{
    if (!glTestContextIsCore())
        return false;
    switch (internalFormat) {
    case GL_ALPHA8: case GL_ALPHA16: case GL_ALPHA16F_ARB: case GL_ALPHA32F_ARB:
    case GL_LUMINANCE8: case GL_LUMINANCE16: case GL_LUMINANCE16F_ARB: case GL_LUMINANCE32F_ARB:
    case GL_SLUMINANCE8: case GL_LUMINANCE8_ALPHA8: case GL_LUMINANCE16_ALPHA16:
    case GL_LUMINANCE_ALPHA16F_ARB: case GL_LUMINANCE_ALPHA32F_ARB: case GL_SLUMINANCE8_ALPHA8:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<Texture> make(const Case& c, int w, int h)
{
    auto t = std::make_unique<Texture>(w, h, c.components, c.type);
    if (c.pixelFormat) {
        EXPECT_TRUE(t->setPixelFormat(c.pixelFormat));
    }
    t->setSrgb(c.srgb);
    return t;
}

TEST_F(PixelTypesGlTest, EachTypeReachesGlInItsSizedFormatAndReadsBackAsStored)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = make(c, 4, 2);
        ASSERT_NE(t->getData(), nullptr);
        EXPECT_TRUE(t->hasSizedFormat());
        EXPECT_EQ(t->getInternalFormat(), c.internalFormat);
        EXPECT_EQ(t->getByteSize(), static_cast<size_t>(8 * c.components * componentBytes(c.type)));
        fillPattern(*t);
        if (refusedInCore(c.internalFormat)) {
            EXPECT_STREQ(t->uploadRefusal(true), "a core profile has no alpha or luminance formats");
            continue;
        }
        EXPECT_EQ(t->uploadRefusal(true), nullptr);
        bindNew(GL_TEXTURE_2D);
        ASSERT_TRUE(t->upload(GL_TEXTURE_2D, false));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
        ASSERT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 4);
        std::vector<unsigned char> back(t->getByteSize(), 0xEE);
        glGetTexImage(GL_TEXTURE_2D, 0, static_cast<GLenum>(t->getFormat()), componentGlType(c.type), back.data());
        EXPECT_EQ(0, std::memcmp(back.data(), t->getData(), back.size()));
        EXPECT_EQ(levelParam(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 0);
    }
}

// GLU takes bytes only: the other types get their levels from
// glGenerateMipmap, down to 1x1, each the average of the one above.
TEST_F(PixelTypesGlTest, MipmapsOfWiderTypesComeFromGlGenerateMipmap)
{
    Texture t(4, 4, 1, ComponentType::Float);
    ASSERT_TRUE(t.setPixelFormat(GL_RED));
    float* v = reinterpret_cast<float*>(t.getData());
    for (int i = 0; i < 16; ++i)
        v[i] = static_cast<float>(i);
    bindNew(GL_TEXTURE_2D);
    ASSERT_TRUE(t.upload(GL_TEXTURE_2D, true));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 2);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 2, GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);
    float top = -1;
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RED, GL_FLOAT, &top);
    EXPECT_FLOAT_EQ(top, 7.5f);

    // A 1D texture takes its one row the same way.
    Texture row(8, 1, 4, ComponentType::HalfFloat);
    bindNew(GL_TEXTURE_1D);
    ASSERT_TRUE(row.upload(GL_TEXTURE_1D, true));
    EXPECT_EQ(levelParam(GL_TEXTURE_1D, 3, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(levelParam(GL_TEXTURE_1D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA16F);
}

// Faces come one at a time; the chain is built once the sixth is in,
// and no call before it leaves a GL error.
TEST_F(PixelTypesGlTest, CubeMapFacesGetTheirMipmapsOnceAllSixAreThere)
{
    bindNew(GL_TEXTURE_CUBE_MAP);
    for (int face = 0; face < 6; ++face) {
        Texture t(4, 4, 3, ComponentType::UnsignedShort);
        fillPattern(t);
        ASSERT_TRUE(t.upload(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, true));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << face;
        EXPECT_EQ(levelParam(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 2, GL_TEXTURE_WIDTH), face < 5 ? 0 : 1) << face;
    }
    EXPECT_EQ(levelParam(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2, GL_TEXTURE_WIDTH), 1);
}

// Files of the new DDS formats become textures of their own format through
// the creation functions, with mipmaps, and read back as the file holds them.
TEST_F(PixelTypesGlTest, TypedDdsFilesBecomeTexturesOfTheirFormat)
{
    TempDir dir;
    const struct {
        const char* fourCC;
        uint32_t dxgi;
        int bytesPerPixel;
        GLint internalFormat;
        GLenum format, type;
    } cases[] = {
        {"DX10", 2, 16, GL_RGBA32F, GL_RGBA, GL_FLOAT},
        {"DX10", 10, 8, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
        {"DX10", 41, 4, GL_R32F, GL_RED, GL_FLOAT},
        {"DX10", 56, 2, GL_R16, GL_RED, GL_UNSIGNED_SHORT},
        {"DX10", 49, 2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
        {"DX10", 65, 1, GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE},
        {"DX10", 29, 4, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {"\x24\0\0\0", 0, 8, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.internalFormat);
        DdsFields f = fourCCFields(std::string(c.fourCC, 4), 4, 4);
        f.dxgiFormat = c.dxgi;
        f.data.resize(static_cast<size_t>(16 * c.bytesPerPixel));
        for (size_t i = 0; i < f.data.size(); ++i)
            f.data[i] = static_cast<char>((i * 37 + 11) & 0x3F);
        const std::string path = writeFile(dir / ("t" + std::to_string(c.internalFormat) + ".dds"), ddsFile(f));
        const GLuint t = createTexture2DFromFile(true, path.c_str());
        if (refusedInCore(c.internalFormat)) {
            EXPECT_EQ(t, 0u);
            continue;
        }
        ASSERT_NE(t, 0u);
        names.push_back(t);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), c.internalFormat);
        EXPECT_EQ(levelParam(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
        std::string back(f.data.size(), '\0');
        glGetTexImage(GL_TEXTURE_2D, 0, c.format, c.type, &back[0]);
        EXPECT_EQ(back, f.data);
    }

    // A cube map of float faces.
    DdsFields cube = fourCCFields(std::string("\x74\0\0\0", 4), 2, 2);
    cube.caps1 = 0x1008;
    cube.caps2 = 0xFE00;
    cube.data.assign(6 * 4 * 16, '\0');
    const std::string path = writeFile(dir / "cube.dds", ddsFile(cube));
    const GLuint c = createCubeMapFromDds(false, path.c_str());
    ASSERT_NE(c, 0u);
    names.push_back(c);
    glDisable(GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(levelParam(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA32F);
}

// A Radiance picture reaches GL as float RGB with its mipmaps, exactly as
// the loader decodes it, the file's first scanline at the top.
TEST_F(PixelTypesGlTest, RadiancePicturesBecomeFloatTextures)
{
    TempDir dir;
    HdrFields f;
    f.width = 8;
    f.height = 2;
    for (int i = 0; i < 16; ++i)
        f.pixels += rgbe(static_cast<float>(i < 8 ? i + 1 : 100 + i), 0.5f, 2.0f);
    const std::string path = writeFile(dir / "sky.hdr", hdrFile(f));
    std::unique_ptr<Texture> decoded(loadTextureImage(path.c_str()));
    ASSERT_NE(decoded, nullptr);
    const GLuint t = createTexture2DFromFile(true, path.c_str());
    ASSERT_NE(t, 0u);
    names.push_back(t);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB32F);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH), 1);
    ASSERT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 8);
    std::vector<float> back(8 * 2 * 3);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, back.data());
    EXPECT_EQ(0, std::memcmp(back.data(), decoded->getData(), back.size() * sizeof(float)));
    EXPECT_EQ(back[0], 108.0f);         // row 0: the file's second scanline
    EXPECT_EQ(back[3 * 8 + 3], 2.0f);   // row 1, pixel 1: the first scanline's
    EXPECT_EQ(back[3 * 8 + 4], 0.5f);
}

// Six Radiance faces make a float cube map whose chain GL builds once the
// sixth is in.
TEST_F(PixelTypesGlTest, CubeMapsFromRadianceFaces)
{
    TempDir dir;
    const char* files[6];
    std::string paths[6];
    for (int i = 0; i < 6; ++i) {
        HdrFields f;
        f.width = f.height = 8;
        for (int p = 0; p < 64; ++p)
            f.pixels += rgbe(static_cast<float>(i + 1), 0.5f, static_cast<float>(p) / 8);
        paths[i] = writeFile(dir / ("face" + std::to_string(i) + ".hdr"), hdrFile(f));
        files[i] = paths[i].c_str();
    }
    const GLuint cube = createCubeMapFromFiles(true, files);
    ASSERT_NE(cube, 0u);
    names.push_back(cube);
    if (!glTestContextIsCore())
        glDisable(GL_TEXTURE_CUBE_MAP);  // fixed-function state, which a core profile lacks
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(levelParam(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB32F) << i;
        EXPECT_EQ(levelParam(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 3, GL_TEXTURE_WIDTH), 1) << i;
    }
    float top[3] = {};
    glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 3, GL_RGB, GL_FLOAT, top);
    EXPECT_FLOAT_EQ(top[0], 6.0f);  // each face's own red, averaged down
}

// A 16-bit PNG kept as such reaches GL as GL_RGBA16 with every sample.
TEST_F(PixelTypesGlTest, SixteenBitPngsKeptReachGlWhole)
{
    TempDir dir;
    PngFields f = patternPng(8, 4, 6, 16);
    for (auto& row : f.rows)
        for (size_t i = 1; i < row.size(); i += 2)
            row[i] = static_cast<uint8_t>(i * 29);
    const std::string path = writeFile(dir / "deep.png", encodePng(f));
    setKeepSixteenBitPng(true);
    std::unique_ptr<Texture> decoded(loadTextureImage(path.c_str()));
    const GLuint t = createTexture2DFromFile(true, path.c_str());
    setKeepSixteenBitPng(false);
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(t, 0u);
    names.push_back(t);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA16);
    EXPECT_EQ(levelParam(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH), 1);
    ASSERT_EQ(levelParam(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 8);
    std::vector<uint16_t> back(8 * 4 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_SHORT, back.data());
    EXPECT_EQ(0, std::memcmp(back.data(), decoded->getData(), back.size() * 2));
}

// Byte textures with their default format are as they always were: the
// component count as internal format; asking for sRGB makes them sized.
TEST(PixelTypesTest, ByteTexturesKeepTheComponentCountUnlessAskedOtherwise)
{
    for (int c : {1, 3, 4}) {
        Texture t(2, 2, c);
        EXPECT_FALSE(t.hasSizedFormat());
        EXPECT_EQ(t.getInternalFormat(), c);
        EXPECT_EQ(t.getComponentType(), ComponentType::UnsignedByte);
        t.setSrgb(false);
        EXPECT_FALSE(t.hasSizedFormat());
    }
    Texture grey(2, 2, 1);
    grey.setSrgb(true);
    EXPECT_EQ(grey.getInternalFormat(), 0);  // GL has no sRGB alpha format
    EXPECT_TRUE(grey.setPixelFormat(GL_LUMINANCE));
    EXPECT_EQ(grey.getInternalFormat(), GL_SLUMINANCE8);
    EXPECT_FALSE(grey.setPixelFormat(GL_RGB));
    EXPECT_EQ(grey.getFormat(), GL_LUMINANCE);

    Texture wide(2, 2, 4, ComponentType::UnsignedShort);
    wide.setSrgb(true);
    EXPECT_EQ(wide.getInternalFormat(), 0);
    EXPECT_EQ(Texture(2, 2, 4, ComponentType::Float).getRowBytes(), 32u);
}

TEST(PixelTypesTest, CompressedFormatsHaveSrgbTwins)
{
    CompressedTexture dxt5(4, 4, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1, 16);
    EXPECT_FALSE(dxt5.isSrgb());
    dxt5.setSrgb(true);
    EXPECT_EQ(dxt5.getFormat(), GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT);
    EXPECT_TRUE(dxt5.isSrgb());
    EXPECT_EQ(CompressedTexture::levelSize(GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 8, 8), 32u);
    CompressedTexture bc4(4, 4, 1, GL_COMPRESSED_RED_RGTC1, 1, 8);
    bc4.setSrgb(true);
    EXPECT_EQ(bc4.getFormat(), GL_COMPRESSED_RED_RGTC1);
    EXPECT_FALSE(bc4.isSrgb());
}

// The context decides: each line is a texture made and uploaded with
// mipmaps (layered ones without) in a context Mesa was told to shrink, or
// the reason it is not.
TEST(PixelTypesProcessTest, ContextsWithoutAFormatRefuseItWithTheReason)
{
    if (glTestContextIsCore())
        GTEST_SKIP() << "Mesa makes no core context with an older version or extensions hidden";
#define LAYERED_OK "2d array: texture\ncube array: texture\nvolume: texture\n"
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::string out;
    } runs[] = {
        {"GL 4.5", {}, "rgba16: texture\nrgba16f: texture\nr32f: texture\nsrgb8_alpha8: texture\n"
                       "luminance32f: texture\nsrgb dxt1: texture\n" LAYERED_OK},
        {"GL 2.1 without float or RG formats",
         {"MESA_GL_VERSION_OVERRIDE=2.1", "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_float -GL_ARB_texture_rg"},
         "rgba16: texture\n"
         "rgba16f: the context has no float formats (GL 3.0 or GL_ARB_texture_float)\n"
         "r32f: the context has no red or red-green formats (GL 3.0 or GL_ARB_texture_rg)\n"
         "srgb8_alpha8: texture\n"
         "luminance32f: the context has no alpha or luminance float formats (GL_ARB_texture_float)\n"
         "srgb dxt1: texture\n" LAYERED_OK},
        {"GL 2.0 without sRGB",
         {"MESA_GL_VERSION_OVERRIDE=2.0", "MESA_EXTENSION_OVERRIDE=-GL_EXT_texture_sRGB"},
         "rgba16: texture\nrgba16f: texture\nr32f: texture\n"
         "srgb8_alpha8: the context has no sRGB formats (GL 2.1 or GL_EXT_texture_sRGB)\n"
         "luminance32f: texture\nsrgb dxt1: the driver offers no GL_EXT_texture_sRGB\n" LAYERED_OK},
        // Mesa cannot hide GL_EXT_framebuffer_object alone: about a hundred
        // other extensions go with it, half-float pixels and
        // ARB_texture_compression among them.
        {"no glGenerateMipmapEXT",
         {"MESA_GL_VERSION_OVERRIDE=2.1", "MESA_EXTENSION_OVERRIDE=-GL_EXT_framebuffer_object"},
         "rgba16: the driver offers no glGenerateMipmapEXT for the mipmaps\n"
         "rgba16f: the context takes no half-float pixels (GL 3.0 or GL_ARB_half_float_pixel)\n"
         "r32f: the driver offers no glGenerateMipmapEXT for the mipmaps\n"
         "srgb8_alpha8: the driver offers no glGenerateMipmapEXT for the mipmaps\n"
         "luminance32f: the driver offers no glGenerateMipmapEXT for the mipmaps\n"
         "srgb dxt1: the driver offers no glCompressedTexImage2DARB\n"
         "2d array: the driver offers no glTexImage3DEXT\ncube array: the driver offers no glTexImage3DEXT\n"
         "volume: the driver offers no glTexImage3DEXT\n"},
        {"GL 2.1 without array textures",
         {"MESA_GL_VERSION_OVERRIDE=2.1", "MESA_EXTENSION_OVERRIDE=-GL_EXT_texture_array"},
         "rgba16: texture\nrgba16f: texture\nr32f: texture\nsrgb8_alpha8: texture\nluminance32f: texture\n"
         "srgb dxt1: texture\n2d array: the context has no array textures (GL 3.0 or GL_EXT_texture_array)\n"
         "cube array: texture\nvolume: texture\n"},
        {"GL 3.3 without cube-map arrays",
         {"MESA_GL_VERSION_OVERRIDE=3.3", "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_cube_map_array"},
         "rgba16: texture\nrgba16f: texture\nr32f: texture\nsrgb8_alpha8: texture\nluminance32f: texture\n"
         "srgb dxt1: texture\n2d array: texture\n"
         "cube array: the context has no cube-map arrays (GL 4.0 or GL_ARB_texture_cube_map_array)\nvolume: texture\n"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        const ProcessResult p = runProcess({DRIFTGLOW_PIXEL_TYPE_PROBE}, r.env);
        EXPECT_EQ(p.status, 0) << p.err;
        // Mesa's own warnings about what it cannot hide are not ours.
        std::string out;
        for (size_t at = 0; at < p.out.size();) {
            const size_t end = p.out.find('\n', at);
            const std::string line = p.out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
            if (line.rfind("Warning: extension", 0) != 0)
                out += line;
            at = end == std::string::npos ? p.out.size() : end + 1;
        }
        EXPECT_EQ(out, r.out);
    }
#undef LAYERED_OK
}

}  // namespace
