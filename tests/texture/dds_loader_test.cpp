#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <memory>
#include <vector>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/loaders/dds_loader.h>
#include <driftglow/texture/texture.h>
#include "tests/support/archive_writers.h"
#include "tests/support/dds_writer.h"
#include "tests/support/bytes.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/refusals.h"

using namespace driftglow;

namespace {

using Bytes = std::vector<int>;

std::unique_ptr<Texture> decode(const std::string& file)
{
    auto buffer = bufferOf(file);
    return std::unique_ptr<Texture>(DdsLoader().load(buffer.get()));
}

Bytes row(const Texture& t, int r) { return Bytes(t.rowPtr(r), t.rowPtr(r) + t.getWidth() * t.getNumComponents()); }

DdsFields dxt(const char* fourCC, uint32_t w, uint32_t h, uint32_t mips, size_t dataBytes)
{
    DdsFields f = fourCCFields(fourCC, w, h, mips);
    f.data = countingBytes(dataBytes, 1);
    return f;
}

TEST(DdsLoaderTest, CompressedChainsAndTheirSizes)
{
    DdsFields f = dxt("DXT1", 256, 256, 9, 43704);
    f.linearSize = 32768;
    const struct {
        const char* what;
        DdsFields file;
        int format, components, levels;
        size_t bytes;
    } cases[] = {
        {"DXT1 with nine levels", f, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 9, 43704},
        {"linear size 0 computes the same", dxt("DXT1", 256, 256, 9, 43704), GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 9, 43704},
        {"DXT5 with mip count 0 has one level", dxt("DXT5", 8, 8, 0, 64), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 1, 64},
        {"DXT3", dxt("DXT3", 8, 2, 4, 80), GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4, 4, 80},
        {"mip count past what halving allows is capped", dxt("DXT5", 4, 4, 1000, 48), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 3, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(ddsFile(c.file));
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->isCompressed());
        EXPECT_EQ(t->getFormat(), c.format);
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(t->getNumLevels(), c.levels);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), c.bytes), c.file.data.substr(0, c.bytes));
    }
    DdsFields alpha = dxt("DXT1", 4, 4, 1, 8);
    alpha.formatFlags |= 0x1;
    auto a = decode(ddsFile(alpha));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getFormat(), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
}

// A buffer whose owner allows it gives its bytes to the texture, which then
// reads its levels from them; any other buffer is copied from and kept.
TEST(DdsLoaderTest, LevelsStayInTheFileBytesOnlyWhereTheOwnerAllows)
{
    const DdsFields f = dxt("DXT5", 16, 8, 5, 128 + 32 + 16 + 16 + 16);
    // Padding after the levels: a texture that keeps the file keeps it too.
    const std::string file = ddsFile(f) + std::string(10000, '\0');
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        auto buffer = bufferOf(file);
        if (allowed)
            buffer->allowTakingBytes();
        std::unique_ptr<Texture> t(DdsLoader().load(buffer.get()));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getNumLevels(), 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), f.data.size()), f.data);
        EXPECT_EQ(buffer->isOk(), !allowed);
        EXPECT_EQ(buffer->getLength(), allowed ? 0 : static_cast<int>(file.size()));
        EXPECT_EQ(t->heldBytes(), allowed ? file.size() : f.data.size());
        // The texture outlives the buffer either way.
        buffer.reset();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), f.data.size()), f.data);
    }
}

DdsFields uncompressed(uint32_t w, uint32_t h, uint32_t bits, const std::string& data, uint32_t formatFlags = 0x40)
{
    DdsFields f;
    f.width = w;
    f.height = h;
    f.bitCount = bits;
    f.formatFlags = formatFlags;
    f.data = data;
    return f;
}


TEST(DdsLoaderTest, UncompressedReaders)
{
    DdsFields red8 = uncompressed(2, 1, 8, bytes({10, 20, 0, 0}));
    red8.masks[0] = 0xFF;
    DdsFields blue8 = red8;
    blue8.masks[0] = 0;
    blue8.masks[2] = 0xFF;
    DdsFields alpha8 = uncompressed(3, 1, 8, bytes({1, 2, 3, 0}), 0x2);
    alpha8.masks[3] = 0xFF;
    DdsFields rgb565 = uncompressed(4, 1, 16, bytes({0xFF, 0xFF, 0x1F, 0x00, 0x00, 0xF8, 0x10, 0x04}));
    rgb565.masks[0] = 0xF800;
    rgb565.masks[1] = 0x07E0;
    rgb565.masks[2] = 0x001F;
    DdsFields argb1555 = uncompressed(2, 1, 16, bytes({0x00, 0xFC, 0xE0, 0x03}), 0x41);
    argb1555.masks[0] = 0x7C00;
    argb1555.masks[1] = 0x03E0;
    argb1555.masks[2] = 0x001F;
    argb1555.masks[3] = 0x8000;
    DdsFields wide = uncompressed(1, 1, 16, bytes({0xFF, 0x0F, 0, 0}));
    wide.masks[0] = 0x0FFF;  // twelve bits: scaled by 255 / 4095
    const struct {
        const char* what;
        DdsFields file;
        int components;
        Bytes row0, row1;
    } cases[] = {
        {"24-bit 3x2: rows of 12 bytes, B G R to R G B",
         uncompressed(3, 2, 24, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0})),
         3, {3, 2, 1, 6, 5, 4, 9, 8, 7}, {13, 12, 11, 16, 15, 14, 19, 18, 17}},
        {"32-bit with alpha keeps the fourth byte", uncompressed(2, 1, 32, bytes({1, 2, 3, 4, 5, 6, 7, 8}), 0x41), 4,
         {3, 2, 1, 4, 7, 6, 5, 8}, {}},
        {"32-bit without alpha drops the fourth byte", uncompressed(2, 1, 32, bytes({1, 2, 3, 4, 5, 6, 7, 8})), 3,
         {3, 2, 1, 7, 6, 5}, {}},
        {"8-bit red mask gives a red image", red8, 3, {10, 0, 0, 20, 0, 0}, {}},
        {"8-bit blue mask gives a blue image", blue8, 3, {0, 0, 10, 0, 0, 20}, {}},
        {"8-bit alpha mask gives one component", alpha8, 1, {1, 2, 3}, {}},
        {"5-6-5 pixels", rgb565, 3, {255, 255, 255, 0, 0, 255, 255, 0, 0, 0, 129, 131}, {}},
        {"1-5-5-5 with alpha", argb1555, 4, {255, 0, 0, 255, 0, 255, 0, 0}, {}},
        {"a mask wider than 8 bits", wide, 3, {255, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(ddsFile(c.file));
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->isCompressed());
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(row(*t, 0), c.row0);
        if (c.file.height > 1) {
            EXPECT_EQ(row(*t, 1), c.row1);
        }
    }
}

// Every channel is read through its mask: the layouts GIMP, texture tools
// and A8B8G8R8 writers use, fields of 4 to 16 bits, and the luminance flag.
// The masks the plain reader assumes give its bytes.
TEST(DdsLoaderTest, UncompressedPixelsThroughTheirMasks)
{
    const struct {
        const char* what;
        uint32_t bits, flags;
        uint32_t masks[4];
        std::string pixels;  // one row, padded to 4 bytes
        int width, components;
        Bytes row0;
    } cases[] = {
        {"24-bit R, G, B in byte order", 24, 0x40, {0xFF, 0xFF00, 0xFF0000, 0}, bytes({10, 20, 30, 40, 50, 60, 0, 0}),
         2, 3, {10, 20, 30, 40, 50, 60}},
        {"24-bit with the assumed masks", 24, 0x40, {0xFF0000, 0xFF00, 0xFF, 0}, bytes({1, 2, 3, 4, 5, 6, 0, 0}), 2, 3,
         {3, 2, 1, 6, 5, 4}},
        {"32-bit A8B8G8R8", 32, 0x41, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, bytes({1, 2, 3, 4}), 1, 4, {1, 2, 3, 4}},
        {"32-bit A8R8G8B8, the assumed masks", 32, 0x41, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, bytes({1, 2, 3, 4}), 1,
         4, {3, 2, 1, 4}},
        {"32-bit X8B8G8R8 without alpha", 32, 0x40, {0xFF, 0xFF00, 0xFF0000, 0}, bytes({1, 2, 3, 99}), 1, 3, {1, 2, 3}},
        {"RGB10A2 keeps each field's top 8 bits", 32, 0x41, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
         bytes({0xFF, 0x03, 0x18, 0x80}), 1, 4, {255, 128, 0, 170}},
        {"4-4-4-4 with alpha", 16, 0x41, {0xF00, 0xF0, 0xF, 0xF000}, bytes({0x3C, 0x8F, 0, 0}), 1, 4,
         {255, 51, 204, 136}},
        {"8-bit luminance is grey", 8, 0x20000, {0xFF, 0, 0, 0}, bytes({7, 200, 0, 0}), 2, 3, {7, 7, 7, 200, 200, 200}},
        {"8-bit luminance with 0xFF in every colour mask", 8, 0x20000, {0xFF, 0xFF, 0xFF, 0}, bytes({7, 0, 0, 0}), 1, 3,
         {7, 7, 7}},
        {"8 + 8 luminance with alpha", 16, 0x20001, {0xFF, 0, 0, 0xFF00}, bytes({9, 250, 0, 0}), 1, 4, {9, 9, 9, 250}},
        {"16-bit luminance keeps the top byte", 16, 0x20000, {0xFFFF, 0, 0, 0}, bytes({0x34, 0x12, 0, 0}), 1, 3,
         {0x12, 0x12, 0x12}},
        {"8-bit red mask without the luminance flag stays red", 8, 0x40, {0xFF, 0, 0, 0}, bytes({7, 0, 0, 0}), 1, 3,
         {7, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DdsFields f = uncompressed(static_cast<uint32_t>(c.width), 1, c.bits, c.pixels, c.flags);
        std::copy(c.masks, c.masks + 4, f.masks);
        auto t = decode(ddsFile(f));
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->isCompressed());
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(row(*t, 0), c.row0);
    }
}

DdsFields dx10(uint32_t dxgi, uint32_t w, uint32_t h, uint32_t mips, const std::string& data)
{
    DdsFields f = dx10Fields(dxgi, w, h, mips);
    f.data = data;
    return f;
}

// The block formats by FourCC and by DXGI code: the blocks come back as the
// file holds them, with the GL format they are uploaded as.
TEST(DdsLoaderTest, BlockFormatsByFourCCAndDxgiCode)
{
    const struct {
        const char* fourCC;
        uint32_t dxgi;  // with fourCC "DX10"
        int format, components;
        size_t blockBytes;
    } cases[] = {
        {"ATI1", 0, GL_COMPRESSED_RED_RGTC1, 1, 8},
        {"BC4U", 0, GL_COMPRESSED_RED_RGTC1, 1, 8},
        {"BC4S", 0, GL_COMPRESSED_SIGNED_RED_RGTC1, 1, 8},
        {"ATI2", 0, GL_COMPRESSED_RG_RGTC2, 2, 16},
        {"BC5U", 0, GL_COMPRESSED_RG_RGTC2, 2, 16},
        {"BC5S", 0, GL_COMPRESSED_SIGNED_RG_RGTC2, 2, 16},
        {"DX10", 70, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 8},
        {"DX10", 71, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 8},
        {"DX10", 72, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 3, 8},
        {"DX10", 73, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4, 16},
        {"DX10", 74, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4, 16},
        {"DX10", 75, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 4, 16},
        {"DX10", 76, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 16},
        {"DX10", 77, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 16},
        {"DX10", 78, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 4, 16},
        {"DX10", 79, GL_COMPRESSED_RED_RGTC1, 1, 8},
        {"DX10", 80, GL_COMPRESSED_RED_RGTC1, 1, 8},
        {"DX10", 81, GL_COMPRESSED_SIGNED_RED_RGTC1, 1, 8},
        {"DX10", 82, GL_COMPRESSED_RG_RGTC2, 2, 16},
        {"DX10", 83, GL_COMPRESSED_RG_RGTC2, 2, 16},
        {"DX10", 84, GL_COMPRESSED_SIGNED_RG_RGTC2, 2, 16},
        {"DX10", 94, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 3, 16},
        {"DX10", 95, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 3, 16},
        {"DX10", 96, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 3, 16},
        {"DX10", 97, GL_COMPRESSED_RGBA_BPTC_UNORM, 4, 16},
        {"DX10", 98, GL_COMPRESSED_RGBA_BPTC_UNORM, 4, 16},
        {"DX10", 99, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 4, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fourCC) + " " + std::to_string(c.dxgi));
        // 8x4, two levels: two blocks and one.
        const size_t bytes = 3 * c.blockBytes;
        DdsFields f = dx10(c.dxgi, 8, 4, 2, countingBytes(bytes + 5, 2));
        f.fourCC = c.fourCC;
        auto t = decode(ddsFile(f));
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->isCompressed());
        EXPECT_EQ(t->getFormat(), c.format);
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(t->getNumLevels(), 2);
        EXPECT_EQ(CompressedTexture::levelSize(c.format, 8, 4), 2 * c.blockBytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), bytes), f.data.substr(0, bytes));
    }
}

// The extended header: 8-bit RGBA and BGRA pixels, an array's first
// element, a volume's first slice, and cube maps by its own flag.
TEST(DdsLoaderTest, ExtendedHeader)
{
    const struct {
        uint32_t dxgi;
        int components;
        Bytes pixel;
    } pixels[] = {
        {27, 4, {1, 2, 3, 4}}, {28, 4, {1, 2, 3, 4}}, {29, 4, {1, 2, 3, 4}}, {87, 4, {3, 2, 1, 4}},
        {90, 4, {3, 2, 1, 4}}, {91, 4, {3, 2, 1, 4}}, {88, 3, {3, 2, 1}},    {92, 3, {3, 2, 1}},
        {93, 3, {3, 2, 1}},
    };
    for (const auto& c : pixels) {
        SCOPED_TRACE(c.dxgi);
        auto t = decode(ddsFile(dx10(c.dxgi, 1, 1, 1, bytes({1, 2, 3, 4}))));
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->isCompressed());
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(row(*t, 0), c.pixel);
    }

    // Two elements of three BC1 levels (8 bytes each): the first is read.
    DdsFields array = dx10(71, 4, 4, 3, countingBytes(24, 1) + countingBytes(24, 2));
    array.arraySize = 2;
    auto a = decode(ddsFile(array));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getNumLevels(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->getData()), 24), countingBytes(24, 1));

    // A volume's levels hold every slice: the top level's first slice is
    // the image, with or without the extended header.
    DdsFields volume = dx10(71, 4, 4, 3, countingBytes(8 * 3 + 8 * 1 + 8, 5));
    volume.resourceDimension = 4;
    volume.flags |= 0x800000;
    volume.depth = 3;
    DdsFields plainVolume = dxt("DXT1", 4, 4, 3, 8 * 2 + 8 + 8);
    plainVolume.flags |= 0x800000;
    plainVolume.depth = 2;
    for (const DdsFields& f : {volume, plainVolume}) {
        auto v = decode(ddsFile(f));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->getNumLevels(), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->getData()), 8), f.data.substr(0, 8));
    }

    // The extended header's cube flag: six faces, whatever caps 2 says.
    std::string faceData;
    for (int i = 0; i < 6; ++i)
        faceData += countingBytes(8, i + 1);
    DdsFields cubeFile = dx10(71, 4, 4, 1, faceData);
    cubeFile.miscFlag = 0x4;
    Texture* faces[6];
    auto buffer = bufferOf(ddsFile(cubeFile));
    ASSERT_TRUE(DdsLoader().loadCubeMap(buffer.get(), faces));
    std::unique_ptr<Texture> owned[6];
    for (int i = 0; i < 6; ++i) {
        owned[i].reset(faces[i]);
        ASSERT_NE(faces[i], nullptr) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(faces[i]->getData()), 8), countingBytes(8, i + 1)) << i;
    }
    cubeFile.miscFlag = 0;
    auto flat = bufferOf(ddsFile(cubeFile));
    EXPECT_FALSE(DdsLoader().loadCubeMap(flat.get(), faces));
}

// The typed DXGI formats and the D3D9 codes in the FourCC field keep their
// component type: float, half-float and 16-bit components as the file holds
// them (R first), 10-10-10-2 widened to 16 bits, 8-bit R, RG and A as bytes
// of those formats. DX10 rows are unpadded (3 pixels of 1 or 2 bytes here);
// the D3D9 codes' rows are padded as every plain file's.
TEST(DdsLoaderTest, TypedFormatsKeepTheirComponentType)
{
    const std::string d3d = "....";
    const struct {
        const char* what;
        const char* fourCC;  // DX10, or a D3D9 code
        uint32_t code;
        int bytesPerPixel, components;
        ComponentType type;
        int format, internalFormat;
    } cases[] = {
        {"R32G32B32A32_FLOAT", "DX10", 2, 16, 4, ComponentType::Float, GL_RGBA, GL_RGBA32F},
        {"R16G16B16A16_FLOAT", "DX10", 10, 8, 4, ComponentType::HalfFloat, GL_RGBA, GL_RGBA16F},
        {"R16G16B16A16_UNORM", "DX10", 11, 8, 4, ComponentType::UnsignedShort, GL_RGBA, GL_RGBA16},
        {"R16G16_FLOAT", "DX10", 34, 4, 2, ComponentType::HalfFloat, GL_RG, GL_RG16F},
        {"R32_FLOAT", "DX10", 41, 4, 1, ComponentType::Float, GL_RED, GL_R32F},
        {"R8G8_UNORM", "DX10", 49, 2, 2, ComponentType::UnsignedByte, GL_RG, GL_RG8},
        {"R16_UNORM", "DX10", 56, 2, 1, ComponentType::UnsignedShort, GL_RED, GL_R16},
        {"R8_UNORM", "DX10", 61, 1, 1, ComponentType::UnsignedByte, GL_RED, GL_R8},
        {"A8_UNORM", "DX10", 65, 1, 1, ComponentType::UnsignedByte, GL_ALPHA, GL_ALPHA8},
        {"A16B16G16R16", "\x24\0\0\0", 0, 8, 4, ComponentType::UnsignedShort, GL_RGBA, GL_RGBA16},
        {"R16F", "\x6F\0\0\0", 0, 2, 1, ComponentType::HalfFloat, GL_RED, GL_R16F},
        {"A16B16G16R16F", "\x71\0\0\0", 0, 8, 4, ComponentType::HalfFloat, GL_RGBA, GL_RGBA16F},
        {"A32B32G32R32F", "\x74\0\0\0", 0, 16, 4, ComponentType::Float, GL_RGBA, GL_RGBA32F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool dx10Header = std::string(c.fourCC) == "DX10";
        const size_t rowBytes = static_cast<size_t>(3 * c.bytesPerPixel);
        const size_t filePitch = dx10Header ? rowBytes : (rowBytes + 3) & ~size_t{3};
        const std::string rows[2] = {countingBytes(filePitch, 3), countingBytes(filePitch, 4)};
        DdsFields f = dx10(c.code, 3, 2, 1, rows[0] + rows[1]);
        f.fourCC = std::string(c.fourCC, 4);
        auto t = decode(ddsFile(f));
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->isCompressed());
        EXPECT_EQ(t->getComponentType(), c.type);
        EXPECT_EQ(t->getNumComponents(), c.components);
        EXPECT_EQ(t->getFormat(), c.format);
        EXPECT_EQ(t->getInternalFormat(), c.internalFormat);
        EXPECT_TRUE(t->hasSizedFormat());
        ASSERT_EQ(t->getRowBytes(), rowBytes);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->rowPtr(r)), rowBytes), rows[r].substr(0, rowBytes))
                << r;
        }
    }

    // A header whose pitch says padded rows is believed.
    DdsFields padded = dx10(61, 3, 2, 1, bytes({1, 2, 3, 0, 4, 5, 6, 0}));
    padded.flags |= 0x8;
    padded.linearSize = 4;
    auto p = decode(ddsFile(padded));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->getData()), 6), bytes({1, 2, 3, 4, 5, 6}));

    // 10-10-10-2: R in the low bits; each field widened by repeating its top
    // bits, so 0 and the top value map to 0 and 65535.
    std::string rgb10;
    put32(rgb10, 0x3FFu | 0x200u << 10 | 0u << 20 | 2u << 30);
    put32(rgb10, 0u | 0x3FFu << 10 | 0x001u << 20 | 3u << 30);
    auto w = decode(ddsFile(dx10(24, 2, 1, 1, rgb10)));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getComponentType(), ComponentType::UnsignedShort);
    EXPECT_EQ(w->getInternalFormat(), GL_RGBA16);
    const uint16_t* v = reinterpret_cast<const uint16_t*>(w->getData());
    EXPECT_EQ(std::vector<int>(v, v + 8), (std::vector<int>{65535, 0x8020, 0, 0xAAAA, 0, 65535, 64, 65535}));
}

// 5-6-5, 5-5-5-1 and 4-4-4-4 by DXGI code read as the same masks in a plain
// header do, byte for byte; the sRGB codes give sRGB textures of the bytes
// their linear twins give.
TEST(DdsLoaderTest, PackedAndSrgbDxgiCodesReadAsTheirPlainTwins)
{
    const std::string pixels = bytes({0x3C, 0x8F, 0x01, 0xF8, 0xFF, 0xFF, 0x00, 0x00});
    const struct {
        uint32_t dxgi;
        uint32_t flags;
        uint32_t masks[4];
    } packed[] = {
        {85, 0x40, {0xF800, 0x07E0, 0x001F, 0}},
        {86, 0x41, {0x7C00, 0x03E0, 0x001F, 0x8000}},
        {115, 0x41, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    };
    for (const auto& c : packed) {
        SCOPED_TRACE(c.dxgi);
        DdsFields plain = uncompressed(4, 1, 16, pixels, c.flags);
        std::copy(c.masks, c.masks + 4, plain.masks);
        auto a = decode(ddsFile(dx10(c.dxgi, 4, 1, 1, pixels)));
        auto b = decode(ddsFile(plain));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->getNumComponents(), c.masks[3] ? 4 : 3);
        EXPECT_EQ(a->getNumComponents(), b->getNumComponents());
        EXPECT_FALSE(a->hasSizedFormat());
        EXPECT_EQ(row(*a, 0), row(*b, 0));
    }
    const struct {
        uint32_t srgb, linear;
        int internalFormat;
    } srgb[] = {{29, 28, GL_SRGB8_ALPHA8}, {91, 87, GL_SRGB8_ALPHA8}, {93, 88, GL_SRGB8}};
    for (const auto& c : srgb) {
        SCOPED_TRACE(c.srgb);
        auto s = decode(ddsFile(dx10(c.srgb, 2, 1, 1, pixels)));
        auto l = decode(ddsFile(dx10(c.linear, 2, 1, 1, pixels)));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(s->isSrgb());
        EXPECT_FALSE(l->isSrgb());
        EXPECT_EQ(s->getInternalFormat(), c.internalFormat);
        EXPECT_EQ(l->getInternalFormat(), l->getNumComponents());
        EXPECT_EQ(row(*s, 0), row(*l, 0));
    }
}

// What stays refused, each with its reason.
TEST(DdsLoaderTest, RefusalsSayWhy)
{
    DdsFields palette = uncompressed(4, 1, 8, std::string(4, '\1'), 0x20);
    DdsFields rgb332 = uncompressed(4, 1, 8, std::string(4, '\1'));
    rgb332.masks[0] = 0xE0;
    rgb332.masks[1] = 0x1C;
    rgb332.masks[2] = 0x03;
    DdsFields wide = dxt("DXT1", 32801, 4, 1, 0);
    DdsFields dimension = dx10(71, 4, 4, 1, std::string(8, '\0'));
    dimension.resourceDimension = 5;
    DdsFields g16r16f = dxt("DXT1", 4, 4, 1, 64);  // D3D9's G16R16F, code 112
    g16r16f.fourCC = std::string("\x70\0\0\0", 4);
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"signature", "DDX " + ddsFile(dxt("DXT1", 4, 4, 1, 8)).substr(4), "not a DDS file"},
        {"header", ddsFile(dxt("DXT1", 4, 4, 1, 8)).substr(0, 100), "header cut short"},
        {"FourCC", ddsFile(dxt("ATC ", 4, 4, 1, 8)), "FourCC 'ATC ' unsupported"},
        {"side", ddsFile(wide), "side 32801 over 16384"},
        {"palette", ddsFile(palette), "palette images unsupported"},
        {"3-3-2", ddsFile(rgb332), "8-bit masks 0xe0 0x1c 0x3 0 unsupported (3-3-2 or packed)"},
        {"bit count", ddsFile(uncompressed(2, 2, 12, std::string(16, '\0'))), "bit count 12 unsupported"},
        {"data", ddsFile(dxt("DXT5", 8, 8, 1, 63)), "image data cut short"},
        {"DX10 header", ddsFile(dx10(71, 4, 4, 1, "")).substr(0, 138), "DX10 header cut short"},
        {"DXGI format", ddsFile(dx10(54, 4, 4, 1, std::string(32, '\0'))), "DXGI format 54 unsupported"},
        {"D3D9 code", ddsFile(g16r16f), "FourCC 'p\?\?\?' unsupported"},
        {"DX10 dimension", ddsFile(dimension), "DX10 resource dimension 5 unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Refusals refusals;
        EXPECT_EQ(decode(c.file), nullptr);
        EXPECT_EQ(refusals.text, std::string("DdsLoader: ") + c.reason + "\n");
    }
}

// Chains whose first level is whole but whose further levels end early keep
// the levels the file holds entirely.
TEST(DdsLoaderTest, ChainsCutShortKeepTheLevelsHeld)
{
    const struct {
        const char* what;
        DdsFields file;
        int levels;
        size_t bytes;
    } compressed[] = {
        {"DXT1 one byte short of nine levels", dxt("DXT1", 256, 256, 9, 43703), 8, 43696},
        {"DXT1 with the top level only", dxt("DXT1", 256, 256, 9, 32768), 1, 32768},
        {"DXT5 cut inside its third level", dxt("DXT5", 8, 8, 4, 64 + 16 + 8), 2, 80},
    };
    for (const auto& c : compressed) {
        SCOPED_TRACE(c.what);
        auto t = decode(ddsFile(c.file));
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->isCompressed());
        EXPECT_EQ(t->getNumLevels(), c.levels);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->getData()), c.bytes), c.file.data.substr(0, c.bytes));
    }
    DdsFields rgb = uncompressed(2, 2, 24, bytes({1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0, 13, 14}));
    rgb.mipCount = 2;  // the 1x1 level needs four bytes, two are there
    auto t = decode(ddsFile(rgb));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(row(*t, 0), (Bytes{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(row(*t, 1), (Bytes{9, 8, 7, 12, 11, 10}));
}

// Writers that set the pitch flag with unpadded rows are read with that
// pitch; any other pitch falls back to rows padded to 4 bytes.
TEST(DdsLoaderTest, RowPitchFromTheHeader)
{
    const std::string packed = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    const std::string padded = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0});
    const auto withPitch = [](uint32_t flags, uint32_t pitch, const std::string& data) {
        DdsFields f = uncompressed(3, 2, 24, data);
        f.flags |= flags;
        f.linearSize = pitch;
        return f;
    };
    DdsFields red8 = uncompressed(3, 2, 8, bytes({1, 2, 3, 4, 5, 6}));
    red8.masks[0] = 0xFF;
    red8.flags |= 0x8;
    red8.linearSize = 3;
    DdsFields rgb565 = uncompressed(3, 1, 16, bytes({0x00, 0xF8, 0x1F, 0x00, 0xE0, 0x07}));
    rgb565.masks[0] = 0xF800;
    rgb565.masks[1] = 0x07E0;
    rgb565.masks[2] = 0x001F;
    rgb565.flags |= 0x8;
    rgb565.linearSize = 6;
    const Bytes top = {3, 2, 1, 6, 5, 4, 9, 8, 7}, second = {13, 12, 11, 16, 15, 14, 19, 18, 17};
    const struct {
        const char* what;
        DdsFields file;
        Bytes row0, row1;
    } cases[] = {
        {"pitch flag with unpadded rows", withPitch(0x8, 9, packed), top, second},
        {"pitch flag with padded rows", withPitch(0x8, 12, padded), top, second},
        {"pitch flag with another pitch", withPitch(0x8, 10, padded), top, second},
        {"unpadded pitch without the flag", withPitch(0, 9, padded), top, second},
        {"8-bit unpadded", red8, {1, 0, 0, 2, 0, 0, 3, 0, 0}, {4, 0, 0, 5, 0, 0, 6, 0, 0}},
        {"16-bit unpadded", rgb565, {255, 0, 0, 0, 0, 255, 0, 255, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = decode(ddsFile(c.file));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(row(*t, 0), c.row0);
        if (c.file.height > 1) {
            EXPECT_EQ(row(*t, 1), c.row1);
        }
    }
    EXPECT_EQ(decode(ddsFile(withPitch(0, 9, packed))), nullptr) << "padded rows need 24 bytes";
}

// ImageMagick writes unpadded rows with the pitch flag; its own decode is
// the reference, with mip levels (only written at power-of-two sizes) and
// at odd widths.
TEST(DdsLoaderTest, MatchesImageMagickOnItsUncompressedFiles)
{
    TempDir dir;
    const struct {
        const char* name;
        const char* size;
        const char* options;
        int components;
    } cases[] = {
        {"odd24.dds", "131x37", "-define dds:mipmaps=0", 3},
        {"odd32.dds", "131x37", "-alpha set -channel A -evaluate set 40% +channel -define dds:mipmaps=0", 4},
        {"mips24.dds", "64x32", "-define dds:mipmaps=3", 3},
        {"mips32.dds", "16x8", "-alpha set -channel A -evaluate set 70% +channel -define dds:mipmaps=4", 4},
        {"narrow24.dds", "5x3", "-define dds:mipmaps=0", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(imageMagick(std::string("-seed 3 -size ") + c.size + " plasma: " + c.options +
                                " -define dds:compression=none '" + path + "'"));
        const std::string file = readFile(path);
        auto t = decode(file);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->getNumComponents(), c.components);
        const Image ref = magickDecode(path, t->getWidth(), t->getHeight(), c.components);
        ASSERT_TRUE(ref.ok());
        // DDS rows stay in file order: texture row 0 is the top row.
        const std::vector<uint8_t> ours(t->getData(), t->getData() + ref.pixels.size());
        EXPECT_TRUE(ours == ref.pixels);
    }
}

TEST(DdsLoaderTest, MalformedFilesAreRefused)
{
    DdsFields noMask = uncompressed(2, 1, 8, bytes({1, 2, 0, 0}));
    noMask.masks[0] = 0xE0;
    DdsFields volume = uncompressed(2, 2, 24, std::string(16, '\x11'));
    volume.flags |= 0x800000;
    volume.depth = 4;  // further slices are not read, and need not be there
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"wrong signature", "DDX " + ddsFile(dxt("DXT1", 4, 4, 1, 8)).substr(4)},
        {"header cut short", ddsFile(dxt("DXT1", 4, 4, 1, 8)).substr(0, 100)},
        {"FourCC ATC", ddsFile(dxt("ATC ", 4, 4, 1, 16))},
        {"compressed top level cut short", ddsFile(dxt("DXT1", 256, 256, 9, 32767))},
        {"linear size claims less than the level holds", [] {
             DdsFields f = dxt("DXT5", 64, 64, 1, 16);
             f.linearSize = 16;
             return ddsFile(f);
         }()},
        {"uncompressed rows cut short", ddsFile(uncompressed(3, 2, 24, std::string(23, '\0')))},
        {"zero width", ddsFile(dxt("DXT1", 0, 4, 1, 8))},
        {"absurd dimensions", ddsFile(dxt("DXT1", 0x40000000, 0x40000000, 1, 8))},
        {"8-bit without a 0xFF mask", ddsFile(noMask)},
        {"bit count 12", ddsFile(uncompressed(2, 2, 12, std::string(16, '\0')))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.file), nullptr) << c.what;
    auto v = decode(ddsFile(volume));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getHeight(), 2);
}

DdsFields cube(uint32_t caps2, size_t faceBytes, int faces)
{
    DdsFields f = dxt("DXT1", 8, 8, 2, 0);
    f.caps1 = 0x1000 | 0x8;
    f.caps2 = 0x200 | caps2;
    for (int i = 0; i < faces; ++i)
        f.data += countingBytes(faceBytes, i + 1);
    return f;
}

TEST(DdsLoaderTest, CubeMapFacesInOrder)
{
    // 8x8 DXT1 with two levels: 32 + 8 bytes per face.
    const DdsFields f = cube(0x400 | 0x8000, 40, 2);
    Texture* faces[6];
    auto buffer = bufferOf(ddsFile(f));
    ASSERT_TRUE(DdsLoader().loadCubeMap(buffer.get(), faces));
    std::unique_ptr<Texture> owned[6];
    for (int i = 0; i < 6; ++i)
        owned[i].reset(faces[i]);
    ASSERT_NE(faces[0], nullptr);
    ASSERT_NE(faces[5], nullptr);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(faces[i], nullptr) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(faces[0]->getData()), 40), countingBytes(40, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(faces[5]->getData()), 40), countingBytes(40, 2));
    EXPECT_EQ(faces[5]->getNumLevels(), 2);

    DdsFields all = cube(0xFC00, 40, 6);
    all.fourCC = "";
    all.formatFlags = 0x41;
    all.bitCount = 32;
    all.mipCount = 1;
    all.data = "";
    for (int i = 0; i < 6; ++i)
        all.data += countingBytes(8 * 8 * 4, i);
    auto b2 = bufferOf(ddsFile(all));
    ASSERT_TRUE(DdsLoader().loadCubeMap(b2.get(), faces));
    for (int i = 0; i < 6; ++i) {
        owned[i].reset(faces[i]);
        ASSERT_NE(faces[i], nullptr);
        EXPECT_EQ(faces[i]->getNumComponents(), 4);
        EXPECT_EQ(faces[i]->getData()[2], static_cast<unsigned char>(countingBytes(4, i)[0]));  // B G R A -> R G B A
    }
}

TEST(DdsLoaderTest, CubeMapRefusals)
{
    DdsFields noComplex = cube(0xFC00, 40, 6);
    noComplex.caps1 = 0x1000;
    DdsFields notCube = cube(0xFC00, 40, 6);
    notCube.caps2 = 0xFC00;
    DdsFields noCapsFlag = cube(0xFC00, 40, 6);
    noCapsFlag.flags &= ~0x1u;
    DdsFields atc = cube(0xFC00, 40, 6);
    atc.fourCC = "ATC ";
    const struct {
        const char* what;
        DdsFields file;
    } cases[] = {
        {"caps 1 without the complex bit", noComplex},
        {"caps 2 without the cube-map bit", notCube},
        {"header flags without caps", noCapsFlag},
        {"FourCC ATC", atc},
        {"a face missing", cube(0xFC00, 40, 5)},
        {"the last face's top level cut short", [] {
             DdsFields f = cube(0x400 | 0x800, 40, 2);
             f.data.resize(40 + 31);
             return f;
         }()},
    };
    for (const auto& c : cases) {
        Texture* faces[6] = {reinterpret_cast<Texture*>(1), nullptr, nullptr, nullptr, nullptr, nullptr};
        auto buffer = bufferOf(ddsFile(c.file));
        EXPECT_FALSE(DdsLoader().loadCubeMap(buffer.get(), faces)) << c.what;
        EXPECT_EQ(faces[0], reinterpret_cast<Texture*>(1)) << c.what;  // left alone
    }
}

TEST(DdsLoaderTest, CubeMapFaceOffsets)
{
    // The last face's second level ends early: both faces keep one level.
    DdsFields shortTail = cube(0x400 | 0x800, 40, 2);
    shortTail.data.resize(40 + 35);
    // Unpadded 24-bit 4x2 faces with three levels: 24 + 6 + 3 bytes each.
    DdsFields packed = cube(0x400 | 0x800, 0, 0);
    packed.fourCC = "";
    packed.formatFlags = 0x40;
    packed.bitCount = 24;
    packed.width = 4;
    packed.height = 2;
    packed.mipCount = 3;
    packed.flags |= 0x8;
    packed.linearSize = 12;
    packed.data = countingBytes(33, 1) + countingBytes(33, 2);
    const struct {
        const char* what;
        DdsFields file;
        int levels;
        size_t faceBytes, secondFace;  // bytes compared, offset of the second face
        bool compressed;
    } cases[] = {
        {"last compressed face cut short", shortTail, 1, 32, 40, true},
        {"unpadded uncompressed faces", packed, 1, 0, 33, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Texture* faces[6];
        auto buffer = bufferOf(ddsFile(c.file));
        ASSERT_TRUE(DdsLoader().loadCubeMap(buffer.get(), faces));
        std::unique_ptr<Texture> owned[6];
        for (int i = 0; i < 6; ++i)
            owned[i].reset(faces[i]);
        ASSERT_NE(faces[0], nullptr);
        ASSERT_NE(faces[1], nullptr);
        EXPECT_EQ(faces[0]->getNumLevels(), c.levels);
        EXPECT_EQ(faces[1]->getNumLevels(), c.levels);
        const std::string second = c.file.data.substr(c.secondFace);
        if (c.compressed) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(faces[1]->getData()), c.faceBytes),
                      second.substr(0, c.faceBytes));
        } else {
            EXPECT_EQ(row(*faces[1], 0), (Bytes{static_cast<uint8_t>(second[2]), static_cast<uint8_t>(second[1]),
                                                static_cast<uint8_t>(second[0]), static_cast<uint8_t>(second[5]),
                                                static_cast<uint8_t>(second[4]), static_cast<uint8_t>(second[3]),
                                                static_cast<uint8_t>(second[8]), static_cast<uint8_t>(second[7]),
                                                static_cast<uint8_t>(second[6]), static_cast<uint8_t>(second[11]),
                                                static_cast<uint8_t>(second[10]), static_cast<uint8_t>(second[9])}));
        }
    }
}

}  // namespace
