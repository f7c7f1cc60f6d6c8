// KTX 1 and KTX 2 files written by tests/support/ktx_writer: pixel types
// and block formats, row padding and byte order, every layer, face, slice
// and level, supercompressed levels, KTXorientation, and the refusals of
// damaged headers, key/value data and levels.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <memory>
#include <string>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/loaders/ktx2_loader.h>
#include <driftglow/texture/loaders/ktx_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/bytes.h"
#include "tests/support/dds_writer.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/ktx_writer.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

// The tests describe a file in a fields struct, have the writer turn it into a string, wrap that
// in a buffer and hand it to a loader, then compare what the texture holds with the bytes put into
// levelData. Most tests send the same image through both versions, so one row of expectations
// checks both loaders. load1 and load2 give one texture, layered1 and layered2 every layer, face
// or slice; the unique_ptr owns the result and is null when the file is refused. The handle from
// bufferOf goes away as each helper returns, so pixels are read after it is gone.
std::unique_ptr<Texture> load1(const std::string& file)
{
    return std::unique_ptr<Texture>(KtxLoader().load(bufferOf(file).get()));
}
std::unique_ptr<Texture> load2(const std::string& file)
{
    return std::unique_ptr<Texture>(Ktx2Loader().load(bufferOf(file).get()));
}
std::unique_ptr<LayeredTexture> layered1(const std::string& file)
{
    return std::unique_ptr<LayeredTexture>(KtxLoader().loadLayered(bufferOf(file).get()));
}
std::unique_ptr<LayeredTexture> layered2(const std::string& file)
{
    return std::unique_ptr<LayeredTexture>(Ktx2Loader().loadLayered(bufferOf(file).get()));
}

// The explicit length keeps zero bytes, at which a plain C string would stop. The reference must
// come from a loaded texture, so a test checks or knows that the pointer is not null before it
// dereferences it.
std::string pixels(const Texture& t) { return std::string(reinterpret_cast<const char*>(t.getData()), t.getByteSize()); }
// Gives all images of level l in one string, back to back, so a single comparison covers both
// their bytes and their order.
std::string levelBytes(const LayeredTexture& t, int l)
{
    return std::string(reinterpret_cast<const char*>(t.levelData(l)), t.levelSize(l));
}

// Fills what the KTX 1 tests vary and leaves counts such as levels and faces at the struct's
// defaults; the caller must still set levelData. pixelBytes is no word of the KTX 1 header: it
// tells the writer how long a row is, so that it can pad it. Block formats pass 0 for type, format
// and pixelBytes.
Ktx1Fields ktx1(uint32_t type, uint32_t typeSize, uint32_t format, uint32_t internal, uint32_t pixelBytes, uint32_t w,
                uint32_t h)
{
    Ktx1Fields f;
    f.glType = type;
    f.glTypeSize = typeSize;
    f.glFormat = format;
    f.glInternalFormat = internal;
    f.glBaseInternalFormat = format;
    f.pixelBytes = pixelBytes;
    f.width = w;
    f.height = h;
    return f;
}

// Takes no pixel size, unlike ktx1, because KTX 2 stores its rows without padding.
Ktx2Fields ktx2(uint32_t vk, uint32_t typeSize, uint32_t w, uint32_t h)
{
    Ktx2Fields f;
    f.vkFormat = vk;
    f.typeSize = typeSize;
    f.width = w;
    f.height = h;
    return f;
}

}  // namespace

// Each pixel type with a width whose rows need padding: the texture holds
// the tight rows in the file's order, with its component type, pixel
// format and sRGB as the header says.
TEST(KtxLoaderTest, PixelTypesOfBothVersions)
{
    // glType to internal describe the image for the KTX 1 header and vk names the same format for
    // KTX 2. The remaining fields are expected of both loaders alike.
    struct Case {
        const char* name;
        uint32_t glType, typeSize, glFormat, internal, vk;
        int components;
        ComponentType type;
        int pixelFormat;
        bool srgb;
    };
    // At three pixels a row, rgb8 rows grow from 9 bytes to 12, r8 from 3 to 4, rg8 from 6 to 8
    // and rgb16f from 18 to 20. The other rows are already multiples of four and check that
    // nothing is dropped from them.
    const Case cases[] = {
        {"rgba8", GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA8, 37, 4, ComponentType::UnsignedByte, GL_RGBA, false},
        {"rgb8 srgb", GL_UNSIGNED_BYTE, 1, GL_RGB, GL_SRGB8, 29, 3, ComponentType::UnsignedByte, GL_RGB, true},
        {"r8", GL_UNSIGNED_BYTE, 1, GL_RED, GL_R8, 9, 1, ComponentType::UnsignedByte, GL_RED, false},
        {"rg8", GL_UNSIGNED_BYTE, 1, GL_RG, GL_RG8, 16, 2, ComponentType::UnsignedByte, GL_RG, false},
        {"rgba16", GL_UNSIGNED_SHORT, 2, GL_RGBA, GL_RGBA16, 91, 4, ComponentType::UnsignedShort, GL_RGBA, false},
        {"rgb16f", GL_HALF_FLOAT, 2, GL_RGB, GL_RGB16F, 90, 3, ComponentType::HalfFloat, GL_RGB, false},
        {"r32f", GL_FLOAT, 4, GL_RED, GL_R32F, 100, 1, ComponentType::Float, GL_RED, false},
        {"rgba32f", GL_FLOAT, 4, GL_RGBA, GL_RGBA32F, 109, 4, ComponentType::Float, GL_RGBA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t bpp = static_cast<uint32_t>(c.components) * c.typeSize;
        // These are tight rows, 36 bytes for rgb16f (3 x 2 pixels of 6 bytes). The KTX 1 writer
        // adds the padding and the loader has to take it out again, or the comparison with image
        // fails from the second row on.
        const std::string image = countingBytes(3 * 2 * bpp, 5);
        Ktx1Fields f1 = ktx1(c.glType, c.typeSize, c.glFormat, c.internal, bpp, 3, 2);
        f1.levelData = {image};
        Ktx2Fields f2 = ktx2(c.vk, c.typeSize, 3, 2);
        f2.levelData = {image};
        // Elements of a braced list are const and a unique_ptr cannot be copied, so the loop has
        // to bind by reference.
        for (const auto& t : {load1(ktx1File(f1)), load2(ktx2File(f2))}) {
            ASSERT_TRUE(t);
            EXPECT_FALSE(t->isCompressed());
            EXPECT_EQ(t->getNumComponents(), c.components);
            EXPECT_EQ(t->getComponentType(), c.type);
            EXPECT_EQ(t->getFormat(), c.pixelFormat);
            EXPECT_EQ(t->isSrgb(), c.srgb);
            EXPECT_EQ(pixels(*t), image);
        }
    }
}

// BGR orders come out as RGB; a big-endian KTX 1 has its words and its
// 16-bit components reversed; astcenc's tight rows are taken as such.
TEST(KtxLoaderTest, BgrBigEndianAndTightRows)
{
    Ktx1Fields bgr = ktx1(GL_UNSIGNED_BYTE, 1, GL_BGR, GL_RGB8, 3, 1, 1);
    bgr.levelData = {bytes({10, 20, 30})};
    EXPECT_EQ(pixels(*load1(ktx1File(bgr))), bytes({30, 20, 10}));
    // Four components: the first and third change places while the fourth, 40, stays where it is.
    Ktx2Fields bgra = ktx2(44, 1, 1, 1);
    bgra.levelData = {bytes({10, 20, 30, 40})};
    EXPECT_EQ(pixels(*load2(ktx2File(bgra))), bytes({30, 20, 10, 40}));

    // Three pixels of 4 bytes make a 12-byte row, so no padding mixes with the byte reversal under
    // test.
    Ktx1Fields big = ktx1(GL_UNSIGNED_SHORT, 2, GL_RG, GL_RG16, 4, 3, 1);
    big.bigEndian = true;
    // Only words and components are reversed, never text: the orientation must come back spelled
    // as it is here, although the length in front of the pair is a reversed word.
    big.keyValues = {{"KTXorientation", "S=r,T=u"}};
    const std::string native = countingBytes(12, 3);
    big.levelData = {native};
    const std::string file = ktx1File(big);
    // The endianness word 0x04030201 follows the 12-byte signature, and its high byte comes first
    // only in a big-endian file. This shows that the writer did reverse the file, without which
    // the checks below would prove nothing.
    EXPECT_EQ(file.substr(12, 4), bytes({4, 3, 2, 1}));
    const auto t = load1(file);
    ASSERT_TRUE(t);
    EXPECT_EQ(pixels(*t), native);
    EXPECT_EQ(t->getOrientation(), "S=r,T=u");

    Ktx1Fields tight = ktx1(GL_UNSIGNED_BYTE, 1, GL_RGB, GL_RGB8, 3, 3, 2);
    tight.padRows = false;
    tight.levelData = {countingBytes(18, 9)};
    // Padded rows would take 2 x 12 = 24 bytes and make the file 92 long; 88 shows that the rows
    // really were written tight.
    ASSERT_EQ(ktx1File(tight).size(), 64u + 4 + 20);  // 18 bytes and the level's padding
    EXPECT_EQ(pixels(*load1(ktx1File(tight))), countingBytes(18, 9));
}

// Blocks keep every level back to back, as GL takes them; ETC1 goes to GL
// as ETC2 RGB, which reads it unchanged.
TEST(KtxLoaderTest, BlockFormatsWithTheirLevels)
{
    // Sizes count whole blocks, rounded up on each side. For dxt1, 10x6 is 3 x 2 blocks of 8
    // bytes, 48, and 5x3 is 2 x 1, 16. For astc 6x5 the levels take 2 x 2 and 1 x 1 blocks of 16
    // bytes, 64 and 16.
    struct Case {
        const char* name;
        uint32_t internal, vk;
        int format, components;
        size_t level0, level1;  // 10x6 and 5x3
    };
    const Case cases[] = {
        {"dxt1", GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 131, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 48, 16},
        {"bc5", GL_COMPRESSED_RG_RGTC2, 141, GL_COMPRESSED_RG_RGTC2, 2, 96, 32},
        {"bc7 srgb", GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 146, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 4, 96, 32},
        {"etc2 rgba", GL_COMPRESSED_RGBA8_ETC2_EAC, 151, GL_COMPRESSED_RGBA8_ETC2_EAC, 4, 96, 32},
        {"eac r11", GL_COMPRESSED_R11_EAC, 153, GL_COMPRESSED_R11_EAC, 1, 48, 16},
        {"astc 6x5", GL_COMPRESSED_RGBA_ASTC_6x5_KHR, 163, GL_COMPRESSED_RGBA_ASTC_6x5_KHR, 4, 64, 16},
        {"astc 10x10 srgb", GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x10_KHR, 180, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x10_KHR,
         4, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string l0 = countingBytes(c.level0, 1), l1 = countingBytes(c.level1, 2);
        // In KTX 1 a type and format of 0 mark the data as compressed, so the internal format
        // alone names the blocks.
        Ktx1Fields f1 = ktx1(0, 1, 0, c.internal, 0, 10, 6);
        f1.levels = 2;
        f1.levelData = {l0, l1};
        Ktx2Fields f2 = ktx2(c.vk, 1, 10, 6);
        f2.levels = 2;
        f2.levelData = {l0, l1};
        for (const auto& t : {load1(ktx1File(f1)), load2(ktx2File(f2))}) {
            ASSERT_TRUE(t);
            ASSERT_TRUE(t->isCompressed());
            EXPECT_EQ(t->getFormat(), c.format);
            EXPECT_EQ(t->getNumComponents(), c.components);
            EXPECT_EQ(t->getNumLevels(), 2);
            // Level 1 must start right after level 0 in memory, with neither KTX 1's size words
            // nor any padding in between, however the file spaces its levels.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), c.level0 + c.level1), l0 + l1);
        }
    }
    // Only KTX 1 is tried, since Vulkan has no format number for ETC1. One 4x4 block takes 8
    // bytes.
    Ktx1Fields etc1 = ktx1(0, 1, 0, 0x8D64, 0, 4, 4);
    etc1.levelData = {countingBytes(8, 4)};
    EXPECT_EQ(load1(ktx1File(etc1))->getFormat(), GL_COMPRESSED_RGB8_ETC2);
}

// Arrays, cube maps, cube arrays and volumes of both versions, every level:
// the layered texture holds each level's images in the file's order; a
// plain file is an array of one layer.
TEST(KtxLoaderTest, LayersFacesSlicesAndLevels)
{
    using Kind = LayeredTexture::Kind;
    // A depth or layer count of 0 says that the file is no volume or no array. glDepth is layers
    // times faces, 2 x 6 = 12 for the cube array, or the slice count. images0 and images1 differ
    // only for the volume, whose 4 slices halve to 2 while layers and faces stay.
    struct Case {
        const char* name;
        uint32_t depth, layers, faces;
        Kind kind;
        int glDepth;
        size_t images0, images1;
    };
    const Case cases[] = {
        {"plain", 0, 0, 1, Kind::Array, 1, 1, 1},        {"array", 0, 3, 1, Kind::Array, 3, 3, 3},
        {"cube", 0, 0, 6, Kind::CubeArray, 6, 6, 6},     {"cube array", 0, 2, 6, Kind::CubeArray, 12, 12, 12},
        {"volume", 4, 0, 1, Kind::Volume, 4, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4x4 then 2x2 RGBA8: 64 and 16 bytes an image.
        const std::string l0 = countingBytes(64 * c.images0, 1), l1 = countingBytes(16 * c.images1, 2);
        Ktx1Fields f1 = ktx1(GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA8, 4, 4, 4);
        f1.depth = c.depth;
        f1.arrayElements = c.layers;
        // KTX 1 counts the size word of a cube map that is no array per face, 64 here, but that of
        // an array over the whole level, 768 for two cubes. The cube and cube array rows cover
        // both readings.
        f1.faces = c.faces;
        f1.levels = 2;
        f1.levelData = {l0, l1};
        // The orientation comes second, so the loader has to step over the first pair and its
        // padding to find it.
        f1.keyValues = {{"KTXwriter", "test"}, {"KTXorientation", "S=r,T=d"}};
        Ktx2Fields f2 = ktx2(37, 1, 4, 4);
        f2.depth = c.depth;
        f2.layers = c.layers;
        f2.faces = c.faces;
        f2.levels = 2;
        f2.levelData = {l0, l1};
        f2.keyValues = {{"KTXorientation", "rd"}};
        // Every layout of KTX 2 thus passes through zstd as well, with all images of a level in
        // one compressed run.
        f2.scheme = 2;
        int version = 1;
        for (const auto& t : {layered1(ktx1File(f1)), layered2(ktx2File(f2))}) {
            // Labels a failure 1 for the KTX 1 texture and 2 for the KTX 2 one, in the order of
            // the list.
            SCOPED_TRACE(version++);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->getKind(), c.kind);
            EXPECT_EQ(t->getDepth(), c.glDepth);
            ASSERT_EQ(t->getNumLevels(), 2);
            EXPECT_EQ(levelBytes(*t, 0), l0);
            EXPECT_EQ(levelBytes(*t, 1), l1);
        }
        EXPECT_EQ(layered1(ktx1File(f1))->getOrientation(), "S=r,T=d");
        EXPECT_EQ(layered2(ktx2File(f2))->getOrientation(), "rd");
        // The first image alone through load.
        EXPECT_EQ(pixels(*load1(ktx1File(f1))), l0.substr(0, 64));
    }
}

// zstd and zlib levels inflate to the bytes stored plainly.
TEST(KtxLoaderTest, SupercompressedLevels)
{
    const std::string l0 = countingBytes(16 * 8 * 4, 3), l1 = countingBytes(8 * 4 * 4, 4);
    // Scheme 0 stores the levels as they are; if it passes and 2 or 3 fails, the fault lies in
    // inflating.
    for (uint32_t scheme : {0u, 2u, 3u}) {
        SCOPED_TRACE(scheme);
        Ktx2Fields f = ktx2(37, 1, 16, 8);
        f.levels = 2;
        f.scheme = scheme;
        f.levelData = {l0, l1};
        const auto t = layered2(ktx2File(f));
        ASSERT_TRUE(t);
        EXPECT_EQ(levelBytes(*t, 0), l0);
        EXPECT_EQ(levelBytes(*t, 1), l1);
    }
}

// Each damaged or unsupported file is refused with its reason.
TEST(KtxLoaderTest, RefusalsOfBothVersions)
{
    // Both base files are 2x2 RGBA8 with 16 bytes of pixels, so a refusal below comes from the one
    // thing its case changes.
    Ktx1Fields good1 = ktx1(GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA8, 4, 2, 2);
    good1.levelData = {countingBytes(16, 1)};
    Ktx2Fields good2 = ktx2(37, 1, 2, 2);
    good2.levelData = {countingBytes(16, 1)};
    // Works on a copy, so no change reaches the next case. The file is written anew from the
    // changed fields, whereas poke32 alters one word of a finished file and leaves the rest at
    // odds with it.
    const auto with1 = [&](const std::function<void(Ktx1Fields&)>& change) {
        Ktx1Fields f = good1;
        change(f);
        return ktx1File(f);
    };
    const auto with2 = [&](const std::function<void(Ktx2Fields&)>& change) {
        Ktx2Fields f = good2;
        change(f);
        return ktx2File(f);
    };
    // s is taken by value and the deduced return type is a string, not the reference that replace
    // gives, so the base files stay whole and the result outlives s.
    const auto poke32 = [](std::string s, size_t at, uint32_t v) {
        std::string w;
        put32(w, v);
        return s.replace(at, 4, w);
    };
    // Offsets poked in file1: 12 is the endianness word, 60 the length of the key/value data, the
    // last word of the 64-byte header, and 64 the size word of level 0, as there are no pairs.
    // With a pair, 64 holds the pair's length and 68 its key. "KTXorientat", its NUL and "rd" fill
    // 16 bytes with their padding, so the 16 characters written over them leave no NUL.
    const std::string file1 = ktx1File(good1), file2 = ktx2File(good2);
    struct Case {
        const char* name;
        int version;
        std::string file;
        const char* reason;
    };
    // In KTX 2, offset 52 is the length of the descriptor and the level index starts at 80,
    // holding an offset, a stored length and an inflated length of 8 bytes each. 80 + 16 is thus
    // the low byte of the inflated length, and 0x20 turns 16 into 32. In the levels case 2x2
    // halves once to 1x1, so two levels are the most and three are refused.
    const Case cases[] = {
        {"signature", 1, "\xABKTX 10\xBB" + file1.substr(8), "not a KTX 1 file"},
        {"header cut", 1, file1.substr(0, 63), "header cut short"},
        {"endianness", 1, poke32(file1, 12, 0x01020305), "endianness word 0x1020305 is neither 0x04030201 nor its reverse"},
        {"packed type", 1, with1([](Ktx1Fields& f) { f.glType = GL_UNSIGNED_SHORT_5_6_5; f.glTypeSize = 2; }),
         "pixel type 0x8363 of 2 bytes unsupported"},
        {"type size", 1, with1([](Ktx1Fields& f) { f.glTypeSize = 2; }), "pixel type 0x1401 of 2 bytes unsupported"},
        {"integer format", 1, with1([](Ktx1Fields& f) { f.glFormat = GL_RGBA_INTEGER; }),
         "pixel format 0x8d99 unsupported"},
        {"pvrtc", 1, with1([](Ktx1Fields& f) { f.glType = 0; f.glInternalFormat = 0x8C00; }),
         "compressed format 0x8c00 unsupported"},
        {"side", 1, with1([](Ktx1Fields& f) { f.width = 16385; }),
         "16385x2x0, 0 layers, 1 levels: over the limits"},
        {"levels", 1, with1([](Ktx1Fields& f) { f.levels = 3; }), "more levels than halving the sides makes"},
        {"faces", 1, with1([](Ktx1Fields& f) { f.faces = 2; }), "a face count other than 1 or 6"},
        {"cube not square", 1, with1([](Ktx1Fields& f) { f.faces = 6; f.width = 4; f.levelData = {countingBytes(192, 1)}; }),
         "cube faces that are not square"},
        {"volume array", 1, with1([](Ktx1Fields& f) { f.depth = 2; f.arrayElements = 2; }),
         "an array or cube map of volumes"},
        {"kvd past file", 1, poke32(file1, 60, 1000), "key/value data of 1000 bytes runs past the file"},
        {"pair past kvd", 1, with1([](Ktx1Fields& f) { f.keyValues = {{"KTXorientation", "rd"}}; }).replace(64, 4, bytes({40, 0, 0, 0})),
         "a key/value pair runs past the key/value data"},
        {"pair without NUL", 1, with1([](Ktx1Fields& f) { f.keyValues = {{"KTXorientat", "rd"}}; }).replace(68, 16, "0123456789abcdef"),
         "a key/value pair without the NUL after its key"},
        {"image size", 1, poke32(file1, 64, 17), "level 0: image size 17 where its sides make 16"},
        {"data cut", 1, file1.substr(0, file1.size() - 1), "image data cut short"},
        {"not ktx2", 2, file1, "not a KTX 2 file"},
        {"etc1s", 2, with2([](Ktx2Fields& f) { f.vkFormat = 0; f.scheme = 1; }),
         "Basis Universal ETC1S (BasisLZ) needs a transcoder, and none is packaged in Debian 12"},
        {"uastc", 2, with2([](Ktx2Fields& f) { f.vkFormat = 0; f.colorModel = 166; }),
         "Basis Universal UASTC needs a transcoder, and none is packaged in Debian 12"},
        {"scheme", 2, with2([](Ktx2Fields& f) { f.scheme = 4; }), "supercompression scheme 4 unsupported"},
        {"vk format", 2, with2([](Ktx2Fields& f) { f.vkFormat = 38; }), "Vulkan format 38 of type size 1 unsupported"},
        {"vk type size", 2, with2([](Ktx2Fields& f) { f.typeSize = 2; }), "Vulkan format 37 of type size 2 unsupported"},
        {"dfd past file", 2, poke32(file2, 52, 100000), "descriptor or key/value data runs past the file"},
        {"level length", 2, with2([](Ktx2Fields& f) { f.levelData = {countingBytes(15, 1)}; }),
         "level 0 holds 15 bytes where its sides make 16"},
        {"level past file", 2, file2.substr(0, file2.size() - 1), "level 0 lies past the end of the file"},
        {"index cut", 2, with2([](Ktx2Fields& f) { f.levels = 2; f.width = 4; f.levelData = {}; }),
         "level index cut short"},
        {"inflated length", 2, with2([](Ktx2Fields& f) { f.scheme = 2; }).replace(80 + 16, 1, 1, '\x20'),
         "level 0 holds 32 bytes where its sides make 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before the load, so the text searched below holds this
        // case's refusal and not an earlier one.
        Refusals r;
        const auto t = c.version == 1 ? load1(c.file) : load2(c.file);
        EXPECT_FALSE(t);
        EXPECT_NE(r.text.find(c.reason), std::string::npos) << r.text;
    }
}

// A level whose zstd frame or zlib stream is cut does not inflate to its
// length; a supercompressed file claiming more pixels than the budget is
// refused before anything inflates.
TEST(KtxLoaderTest, SupercompressionBombsAndDamage)
{
    Ktx2Fields f = ktx2(37, 1, 64, 64);
    f.levelData = {countingBytes(64 * 64 * 4, 2)};
    // One object gathers the messages of every load in this test, so the checks below search the
    // whole text for their reason.
    Refusals r;
    for (uint32_t scheme : {2u, 3u}) {
        f.scheme = scheme;
        std::string cut = ktx2File(f);
        // 88 is the low byte of level 0's stored length, 8 bytes into its index entry. The
        // inflated length beside it still says 16384, which the shortened data can no longer fill.
        cut[88] = static_cast<char>(cut[88] - 1);  // the stored length, one byte short
        EXPECT_FALSE(load2(cut));
    }
    EXPECT_NE(r.text.find("level 0 does not inflate to its 16384 bytes"), std::string::npos) << r.text;
    f.scheme = 2;
    // A single repeated byte compresses to very little, so a small file claims 16384 bytes of
    // pixels.
    f.levelData = {std::string(64 * 64 * 4, '\x7f')};

    // The budget outlasts this test, so it is put back at the end. The checks in between are
    // EXPECTs, which do not leave the test early and skip that.
    const size_t budget = imagePixelBudget();
    // 4032 pixels, 64 fewer than the 4096 of the image: the file is over by one row.
    setImagePixelBudget(64 * 63);
    EXPECT_FALSE(load2(ktx2File(f)));
    f.scheme = 0;
    EXPECT_TRUE(load2(ktx2File(f)));  // stored levels cost what the file holds
    setImagePixelBudget(budget);
    EXPECT_NE(r.text.find("64x64 pixels over the budget of 4032"), std::string::npos) << r.text;
}

// A KTX 1 chain that ends early keeps the levels the file holds whole, for
// every layer; a 1D file is one row.
TEST(KtxLoaderTest, ChainCutShortKeepsWholeLevels)
{
    // 8x8 takes four blocks of 16 bytes, 64 a layer and 128 for two. The 4x4, 2x2 and 1x1 levels
    // each take one block a layer, 32 for two.
    Ktx1Fields f = ktx1(0, 1, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 8, 8);
    f.arrayElements = 2;
    f.levels = 4;
    f.levelData = {countingBytes(128, 1), countingBytes(32, 2), countingBytes(32, 3), countingBytes(32, 4)};
    const std::string file = ktx1File(f);
    const auto whole = layered1(file);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->getNumLevels(), 4);
    // The missing byte belongs to the second layer's 1x1 block. The first layer's block is still
    // whole, but a level must be there for all layers, so the fourth is dropped.
    const auto cut = layered1(file.substr(0, file.size() - 1));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->getNumLevels(), 3);
    EXPECT_EQ(levelBytes(*cut, 2), f.levelData[2]);
    const auto first = load1(file.substr(0, file.size() - 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getNumLevels(), 3);
    // The file goes level by level with both layers in each, so the first layer's chain is picked
    // from the front of every level: 64, 16 and 16 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->getData()), 64 + 16 + 16),
              f.levelData[0].substr(0, 64) + f.levelData[1].substr(0, 16) + f.levelData[2].substr(0, 16));

    // A height of 0 marks a 1D file in KTX 1. The loader has to count it as 1, or the five pixels,
    // 20 bytes, would come out as none.
    Ktx1Fields row = ktx1(GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA8, 4, 5, 0);
    row.levelData = {countingBytes(20, 6)};
    const auto t = load1(ktx1File(row));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getHeight(), 1);
    EXPECT_EQ(pixels(*t), row.levelData[0]);
}
