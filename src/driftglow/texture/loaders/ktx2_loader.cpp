// KTX 2: a 12-byte signature, nine little-endian 32-bit fields (Vulkan
// format, type size, width, height, depth, layers, faces, levels,
// supercompression scheme), the offsets and lengths of the data format
// descriptor, the key/value data and the supercompression data, then a
// level index (offset, length, uncompressed length; level 0 first) over
// levels that each hold, for each layer, face and slice, tight rows or
// whole blocks. Read: the Vulkan formats of 8-bit (UNORM, sRGB, RGB and
// BGR orders), 16-bit UNORM, half and float pixels, and of S3TC, RGTC,
// BPTC, ETC2/EAC and ASTC LDR blocks; levels stored as they are or
// supercompressed with zstd or zlib. Refused with a reason: Basis
// Universal (BasisLZ/ETC1S and UASTC need a transcoder, and Debian 12
// packages none), and every other format or scheme. Rows stay in the
// file's order, KTXorientation is kept on the texture. Checked before
// anything is allocated: every field, the key/value pairs and descriptor
// against the file, each level's range against the file and its length
// (stored, or inflated) against what its sides make; a supercompressed
// file's pixels against the pixel budget, since a small file may inflate
// to the largest texture.
#include <driftglow/texture/loaders/ktx2_loader.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/texture/internal/ktx_images.h>
#include <driftglow/texture/layered_texture.h>

namespace driftglow {

namespace {

const uint8_t signature[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr size_t headerSize = 80;
constexpr size_t levelEntrySize = 24;
enum Scheme : uint32_t { None = 0, BasisLZ = 1, Zstd = 2, Zlib = 3 };
// Colour models of the data format descriptor that mark Basis Universal.
constexpr int modelEtc1s = 163, modelUastc = 166;

struct VkPixels {
    uint32_t vkFormat;
    int components;
    ComponentType type;
    bool srgb, bgr;
};

constexpr ComponentType u8 = ComponentType::UnsignedByte, u16 = ComponentType::UnsignedShort,
                        f16 = ComponentType::HalfFloat, f32 = ComponentType::Float;

const VkPixels vkPixels[] = {
    {9, 1, u8, false, false},   {15, 1, u8, true, false},   {16, 2, u8, false, false},  {22, 2, u8, true, false},
    {23, 3, u8, false, false},  {29, 3, u8, true, false},   {30, 3, u8, false, true},   {36, 3, u8, true, true},
    {37, 4, u8, false, false},  {43, 4, u8, true, false},   {44, 4, u8, false, true},   {50, 4, u8, true, true},
    {70, 1, u16, false, false}, {77, 2, u16, false, false}, {84, 3, u16, false, false}, {91, 4, u16, false, false},
    {76, 1, f16, false, false}, {83, 2, f16, false, false}, {90, 3, f16, false, false}, {97, 4, f16, false, false},
    {100, 1, f32, false, false}, {103, 2, f32, false, false}, {106, 3, f32, false, false},
    {109, 4, f32, false, false},
};

// Vulkan's block formats 131 .. 184 in order, as GL names them.
const int vkBlocks[] = {
    GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
    GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT,
    GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, GL_COMPRESSED_RED_RGTC1,
    GL_COMPRESSED_SIGNED_RED_RGTC1, GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_SIGNED_RG_RGTC2,
    GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_COMPRESSED_RGBA_BPTC_UNORM,
    GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2,
    GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2,
    GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, GL_COMPRESSED_R11_EAC,
    GL_COMPRESSED_SIGNED_R11_EAC, GL_COMPRESSED_RG11_EAC, GL_COMPRESSED_SIGNED_RG11_EAC,
    // ASTC 4x4 .. 12x12, UNORM and sRGB of each size in turn.
    0x93B0, 0x93D0, 0x93B1, 0x93D1, 0x93B2, 0x93D2, 0x93B3, 0x93D3, 0x93B4, 0x93D4, 0x93B5, 0x93D5, 0x93B6, 0x93D6,
    0x93B7, 0x93D7, 0x93B8, 0x93D8, 0x93B9, 0x93D9, 0x93BA, 0x93DA, 0x93BB, 0x93DB, 0x93BC, 0x93DC, 0x93BD, 0x93DD,
};
constexpr uint32_t firstVkBlock = 131;

bool vkFormat(uint32_t vk, uint32_t typeSize, KtxPixels& p)
{
    if (vk >= firstVkBlock && vk - firstVkBlock < sizeof vkBlocks / sizeof vkBlocks[0])
        return ktxBlockFormat(vkBlocks[vk - firstVkBlock], p);
    for (const VkPixels& v : vkPixels)
        if (v.vkFormat == vk) {
            if (typeSize != static_cast<uint32_t>(componentBytes(v.type)))
                return false;
            p = KtxPixels{};
            p.components = v.components;
            p.type = v.type;
            static const int formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
            p.pixelFormat = formats[v.components - 1];
            p.srgb = v.srgb;
            p.bgr = v.bgr;
            return true;
        }
    return false;
}

uint64_t readLe64(const uint8_t* q) { return readLe32(q) | static_cast<uint64_t>(readLe32(q + 4)) << 32; }

// Exactly `size` bytes from a zstd frame or zlib stream, or false.
bool inflateLevel(uint32_t scheme, const uint8_t* in, size_t inSize, uint8_t* out, size_t size)
{
    if (scheme == Zstd) {
        const size_t got = ZSTD_decompress(out, size, in, inSize);
        return !ZSTD_isError(got) && got == size;
    }
    if (inSize > ULONG_MAX || size > ULONG_MAX)
        return false;
    uLongf got = static_cast<uLongf>(size);
    return uncompress(out, &got, in, static_cast<uLong>(inSize)) == Z_OK && got == size;
}

bool parse(DataBuffer* buffer, KtxFile& out)
{
    const KtxRefuse refuse{"Ktx2Loader", buffer};
    const size_t length = static_cast<size_t>(buffer->getLength());
    const uint8_t* file = buffer->getPtr(0);
    if (length < sizeof signature || std::memcmp(file, signature, sizeof signature) != 0)
        return refuse("not a KTX 2 file");
    if (length < headerSize)
        return refuse("header cut short");
    const uint32_t vk = readLe32(file + 12), typeSize = readLe32(file + 16), width = readLe32(file + 20),
                   height = readLe32(file + 24), depth = readLe32(file + 28), layers = readLe32(file + 32),
                   faces = readLe32(file + 36), levels = readLe32(file + 40), scheme = readLe32(file + 44);
    const uint32_t dfdOffset = readLe32(file + 48), dfdLength = readLe32(file + 52), kvdOffset = readLe32(file + 56),
                   kvdLength = readLe32(file + 60);
    if (dfdOffset > length || dfdLength > length - dfdOffset || kvdOffset > length || kvdLength > length - kvdOffset)
        return refuse("descriptor or key/value data runs past the file");

    // Basis Universal says so in the scheme (BasisLZ) or, for UASTC, in the
    // descriptor's colour model, with an undefined Vulkan format.
    const int model = dfdLength >= 13 ? file[dfdOffset + 12] : -1;
    if (scheme == BasisLZ || (vk == 0 && (model == modelEtc1s || model == modelUastc)))
        return refuse("Basis Universal %s needs a transcoder, and none is packaged in Debian 12",
                      scheme == BasisLZ || model == modelEtc1s ? "ETC1S (BasisLZ)" : "UASTC");
    if (scheme != None && scheme != Zstd && scheme != Zlib)
        return refuse("supercompression scheme %u unsupported", scheme);
    KtxPixels& p = out.pixels;
    if (!vkFormat(vk, typeSize, p))
        return refuse("Vulkan format %u of type size %u unsupported", vk, typeSize);

    KtxShape& s = out.shape;
    if (!ktxReadShape(refuse, width, height, depth, layers, faces, levels, s))
        return false;
    if (scheme != None) {
        const long long images = static_cast<long long>(s.images(0));
        if (!withinImagePixelBudget("Ktx2Loader", buffer->getFileName(), s.width, s.height * images))
            return false;
    }

    const char* why = nullptr;
    if (!ktxKeyValues(file + kvdOffset, kvdLength, false, out.orientation, why))
        return refuse("%s", why);

    if (static_cast<size_t>(s.levels) > (length - headerSize) / levelEntrySize)
        return refuse("level index cut short");
    size_t total = 0;
    for (int l = 0; l < s.levels; ++l) {
        const uint8_t* entry = file + headerSize + levelEntrySize * static_cast<size_t>(l);
        size_t offset = 0, stored = 0, inflatedLength = 0, image = 0, expected = 0;
        const size_t rowPitch = static_cast<size_t>(s.levelWidth(l)) * p.pixelBytes();
        if (!fitsSize(readLe64(entry), offset) || !fitsSize(readLe64(entry + 8), stored) ||
            !fitsSize(readLe64(entry + 16), inflatedLength))
            return refuse("level %d: offsets past any file", l);
        if (offset > length || stored > length - offset)
            return refuse("level %d lies past the end of the file", l);
        if (!ktxImageBytes(s, p, l, rowPitch, image) || !checkedMul(image, s.images(l), expected) ||
            !checkedAdd(total, expected, total) || total > maxTextureBytes)
            return refuse("level %d too large", l);
        const size_t decoded = scheme == None ? stored : inflatedLength;
        if (decoded != expected)
            return refuse("level %d holds %zu bytes where its sides make %zu", l, decoded, expected);
        const uint8_t* bytes = file + offset;
        if (scheme != None) {
            std::unique_ptr<uint8_t[]> level(new (std::nothrow) uint8_t[expected ? expected : 1]);
            if (!level)
                return refuse("no memory for level %d", l);
            if (!inflateLevel(scheme, bytes, stored, level.get(), expected))
                return refuse("level %d does not inflate to its %zu bytes", l, expected);
            bytes = level.get();
            out.inflated.push_back(std::move(level));
        }
        out.levels.push_back({bytes, image, rowPitch});
    }
    return true;
}

}  // namespace

Texture* Ktx2Loader::load(DataBuffer* buffer) { return ktxLoadTexture("Ktx2Loader", buffer, parse); }

LayeredTexture* Ktx2Loader::loadLayered(DataBuffer* buffer) { return ktxLoadLayered("Ktx2Loader", buffer, parse); }

}  // namespace driftglow
