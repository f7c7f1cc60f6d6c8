// DDS arrays, cube-map arrays and volumes read whole: every layer and
// level gathered into GL's order (level by level, each level's layers one
// after the other), from the file's order (layer by layer with its chain;
// a volume level by level).
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <memory>
#include <string>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include "tests/support/bytes.h"
#include "tests/support/dds_writer.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

std::unique_ptr<LayeredTexture> decodeLayered(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<LayeredTexture>(DdsLoader().loadLayered(buffer.get()));
}

std::string levelBytes(const LayeredTexture& t, int level)
{
    return std::string(reinterpret_cast<const char*>(t.levelData(level)), t.levelSize(level));
}

DdsFields dx10(uint32_t dxgi, uint32_t w, uint32_t h, uint32_t mips, uint32_t arraySize)
{
    DdsFields f = dx10Fields(dxgi, w, h, mips);
    f.arraySize = arraySize;
    return f;
}

using Kind = LayeredTexture::Kind;

TEST(LayeredDdsTest, ArraysCubeArraysAndVolumesInGlOrder)
{
    // Three layers of 4x4 RGBA8, two levels (64 + 16 bytes a layer).
    DdsFields array = dx10(28, 4, 4, 2, 3);
    std::string layerChains[3];
    for (int i = 0; i < 3; ++i) {
        layerChains[i] = countingBytes(80, 10 + i);
        array.data += layerChains[i];
    }
    // Two cubes of 4x4 BC1, one level: twelve faces of 8 bytes.
    DdsFields cubes = dx10(71, 4, 4, 1, 2);
    cubes.miscFlag = 0x4;
    cubes.data = countingBytes(12 * 8, 3);
    // A 4x4x4 volume of floats, three levels: 64, 8 and 1 texels.
    DdsFields volume = dx10(41, 4, 4, 3, 1);
    volume.resourceDimension = 4;
    volume.flags |= 0x800000;
    volume.depth = 4;
    volume.data = countingBytes(4 * (64 + 8 + 1), 5);

    auto a = decodeLayered(ddsFile(array));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getKind(), Kind::Array);
    EXPECT_EQ(a->getTarget(), static_cast<unsigned>(GL_TEXTURE_2D_ARRAY));
    EXPECT_EQ(a->getDepth(), 3);
    ASSERT_EQ(a->getNumLevels(), 2);
    EXPECT_EQ(a->getInternalFormat(), GL_RGBA8);
    EXPECT_EQ(levelBytes(*a, 0), layerChains[0].substr(0, 64) + layerChains[1].substr(0, 64) +
                                     layerChains[2].substr(0, 64));
    EXPECT_EQ(levelBytes(*a, 1), layerChains[0].substr(64) + layerChains[1].substr(64) + layerChains[2].substr(64));
    EXPECT_EQ(a->levelDepth(1), 3);

    auto c = decodeLayered(ddsFile(cubes));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getKind(), Kind::CubeArray);
    EXPECT_EQ(c->getDepth(), 12);
    EXPECT_TRUE(c->isCompressed());
    EXPECT_EQ(c->getFormat(), GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    EXPECT_EQ(levelBytes(*c, 0), cubes.data);

    auto v = decodeLayered(ddsFile(volume));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getKind(), Kind::Volume);
    EXPECT_EQ(v->getComponentType(), ComponentType::Float);
    EXPECT_EQ(v->getInternalFormat(), GL_R32F);
    ASSERT_EQ(v->getNumLevels(), 3);
    EXPECT_EQ(v->levelDepth(1), 2);
    EXPECT_EQ(v->levelDepth(2), 1);
    EXPECT_EQ(levelBytes(*v, 0) + levelBytes(*v, 1) + levelBytes(*v, 2), volume.data);
}

// Files without the extended header: a plain volume (depth flag and the
// volume cap) with padded 24-bit rows, converted as the 2D reader does; a
// plain 2D file as an array of one; a plain cube map as one cube.
TEST(LayeredDdsTest, PlainFilesReadAsOneLayerOrOneCube)
{
    DdsFields volume;
    volume.width = 1;
    volume.height = 1;
    volume.depth = 2;
    volume.flags |= 0x800000;
    volume.caps2 = 0x200000;
    volume.formatFlags = 0x40;
    volume.bitCount = 24;
    volume.data = bytes({1, 2, 3, 0, 4, 5, 6, 0});
    auto v = decodeLayered(ddsFile(volume));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getKind(), Kind::Volume);
    EXPECT_EQ(v->getDepth(), 2);
    EXPECT_EQ(v->getInternalFormat(), GL_RGB8);
    EXPECT_EQ(levelBytes(*v, 0), bytes({3, 2, 1, 6, 5, 4}));

    DdsFields flat = fourCCFields("DXT5", 4, 4, 3);
    flat.data = countingBytes(48, 2);
    auto f = decodeLayered(ddsFile(flat));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getKind(), Kind::Array);
    EXPECT_EQ(f->getDepth(), 1);
    EXPECT_EQ(f->getNumLevels(), 3);
    EXPECT_EQ(levelBytes(*f, 2), flat.data.substr(32));

    DdsFields cube = flat;
    cube.mipCount = 1;
    cube.caps1 = 0x1008;
    cube.caps2 = 0xFE00;
    cube.data = countingBytes(6 * 16, 4);
    auto c = decodeLayered(ddsFile(cube));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getKind(), Kind::CubeArray);
    EXPECT_EQ(c->getDepth(), 6);
    EXPECT_EQ(levelBytes(*c, 0), cube.data);
}

// The last layer's chain cut short keeps the levels every layer holds
// whole; anything less than every layer's top level is refused.
TEST(LayeredDdsTest, ShortFilesAndClaimsBeyondTheLimits)
{
    DdsFields array = dx10(61, 4, 4, 3, 2);  // R8: 16 + 4 + 1 bytes a layer
    array.data = countingBytes(21 + 16 + 4, 1);
    auto a = decodeLayered(ddsFile(array));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getNumLevels(), 2);
    EXPECT_EQ(levelBytes(*a, 1), array.data.substr(16, 4) + array.data.substr(21 + 16, 4));

    DdsFields cut = array;
    cut.data.resize(21 + 15);
    DdsFields layers = dx10(61, 4, 4, 1, 2049);
    layers.data = std::string(16, '\0');
    DdsFields cubes = dx10(71, 4, 4, 1, 342);
    cubes.miscFlag = 0x4;
    DdsFields oblong = dx10(71, 8, 4, 1, 1);
    oblong.miscFlag = 0x4;
    oblong.data = std::string(6 * 16, '\0');
    DdsFields faces = fourCCFields("DXT1", 4, 4);
    faces.caps1 = 0x1008;
    faces.caps2 = 0x200 | 0x400 | 0x8000;
    faces.data = std::string(16, '\0');
    DdsFields deep = dx10(61, 4, 4, 1, 1);
    deep.resourceDimension = 4;
    deep.flags |= 0x800000;
    deep.depth = 16385;
    const struct {
        const char* what;
        DdsFields file;
        const char* reason;
    } cases[] = {
        {"cut", cut, "image data cut short"},
        {"layers", layers, "2049 layers over 2048"},
        {"cubes", cubes, "342 cubes over 341"},
        {"oblong faces", oblong, "cube faces of 8x4 are not square"},
        {"missing faces", faces, "a cube map without all six faces"},
        {"depth", deep, "depth 16385 over 16384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Refusals refusals;
        EXPECT_EQ(decodeLayered(ddsFile(c.file)), nullptr);
        EXPECT_EQ(refusals.text, std::string("DdsLoader: ") + c.reason + "\n");
    }
}

}  // namespace
