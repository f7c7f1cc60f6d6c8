// DDS: "DDS ", a 124-byte header, then the image data: for each face (one,
// or the cube-map faces in +X, -X, +Y, -Y, +Z, -Z order) the whole mip
// chain. Compressed levels are whole 4x4 blocks; uncompressed rows are
// padded to 4 bytes and kept in file order. Level counts are capped at what
// the dimensions allow, and a file that does not hold every level read is
// refused.
#include "texture/loaders/dds_loader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "resource/data_buffer.h"
#include "resource/little_endian.h"
#include "texture/loaders/pixel_rows.h"
#include "texture/texture.h"

namespace {

constexpr uint32_t fourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

constexpr int fileHeaderSize = 128;  // signature and header
constexpr uint32_t alphaPixels = 0x1;
constexpr uint32_t fourCCValid = 0x4;

struct Header {
    uint32_t flags;
    int width;
    int height;
    uint32_t linearSize;
    int levels;
    uint32_t formatFlags;
    uint32_t fourCC;
    uint32_t bitCount;
    uint32_t masks[4];  // red, green, blue, alpha
    uint32_t caps1;
    uint32_t caps2;
};

bool readHeader(DataBuffer* buffer, Header& h)
{
    if (buffer->getLength() < fileHeaderSize)
        return false;
    const uint8_t* p = buffer->getPtr(0);
    if (std::memcmp(p, "DDS ", 4) != 0)
        return false;
    h.flags = readLe32(p + 8);
    const uint32_t height = readLe32(p + 12), width = readLe32(p + 16);
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(maxTextureDimension) ||
        height > static_cast<uint32_t>(maxTextureDimension))
        return false;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.linearSize = readLe32(p + 20);
    // At least one level, and no more than halving can make.
    int possible = 1;
    for (int s = std::max(h.width, h.height); s > 1; s /= 2)
        ++possible;
    h.levels = static_cast<int>(std::clamp<uint32_t>(readLe32(p + 28), 1, static_cast<uint32_t>(possible)));
    h.formatFlags = readLe32(p + 80);
    h.fourCC = readLe32(p + 84);
    h.bitCount = readLe32(p + 88);
    for (int i = 0; i < 4; ++i)
        h.masks[i] = readLe32(p + 92 + 4 * i);
    h.caps1 = readLe32(p + 108);
    h.caps2 = readLe32(p + 112);
    buffer->seekAbs(fileHeaderSize);
    return true;
}

int levelDim(int size, int level) { return std::max(1, size >> level); }

// The S3TC format of the FourCC, or 0.
int compressedFormat(const Header& h)
{
    switch (h.fourCC) {
    case fourCC('D', 'X', 'T', '1'):
        return (h.formatFlags & alphaPixels) ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case fourCC('D', 'X', 'T', '3'):
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case fourCC('D', 'X', 'T', '5'):
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    default:
        return 0;
    }
}

size_t chainSize(int format, const Header& h)
{
    size_t total = 0;
    for (int i = 0; i < h.levels; ++i)
        total += CompressedTexture::levelSize(format, levelDim(h.width, i), levelDim(h.height, i));
    return total;
}

// One face's compressed chain from the cursor, or null when the file ends first.
Texture* readCompressed(DataBuffer* buffer, const Header& h, int format, int components)
{
    const size_t size = chainSize(format, h);
    if (static_cast<size_t>(buffer->remaining()) < size)
        return nullptr;
    auto t = std::make_unique<CompressedTexture>(h.width, h.height, components, format, h.levels, size);
    if (!t->getData())
        return nullptr;
    buffer->getBytes(t->getData(), static_cast<int>(size));
    return t.release();
}

enum class Reader { Bgr, Bgra, BgrDropFourth, Channel, Alpha, Masked16 };

struct Layout {
    Reader reader;
    int components;
    int bytesPerPixel;
    int channel;  // Channel: which of R, G, B receives the byte
};

size_t pitch(int width, int bytesPerPixel) { return (static_cast<size_t>(width) * bytesPerPixel + 3) & ~size_t{3}; }

// Bytes of one face's uncompressed chain.
size_t uncompressedChainSize(const Header& h, int bytesPerPixel)
{
    size_t total = 0;
    for (int i = 0; i < h.levels; ++i)
        total += pitch(levelDim(h.width, i), bytesPerPixel) * static_cast<size_t>(levelDim(h.height, i));
    return total;
}

struct MaskChannel {
    uint32_t mask, shift, max;
    explicit MaskChannel(uint32_t m) : mask(m & 0xFFFF), shift(0), max(1)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        uint32_t bits = 0;
        while (shift + bits < 16 && ((mask >> (shift + bits)) & 1))
            ++bits;
        max = (1u << bits) - 1;
    }
    uint8_t operator()(uint32_t v) const { return static_cast<uint8_t>(((v & mask) >> shift) * 255 / max); }
};

// The top level of one face from the cursor, the cursor then after the
// face's chain; null when the file ends first.
Texture* readUncompressed(DataBuffer* buffer, const Header& h, const Layout& l)
{
    const size_t rowPitch = pitch(h.width, l.bytesPerPixel);
    if (static_cast<size_t>(buffer->remaining()) < uncompressedChainSize(h, l.bytesPerPixel))
        return nullptr;
    auto t = std::make_unique<Texture>(h.width, h.height, l.components);
    if (!t->getData())
        return nullptr;
    const uint8_t* in = buffer->getPtr();
    const MaskChannel r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masks[3]);
    for (int y = 0; y < h.height; ++y, in += rowPitch) {
        uint8_t* out = t->rowPtr(y);
        switch (l.reader) {
        case Reader::Bgr:
            pixel_rows::bgrToRgb(in, out, h.width);
            break;
        case Reader::Bgra:
            pixel_rows::bgraToRgba(in, out, h.width);
            break;
        case Reader::BgrDropFourth:
            for (int x = 0; x < h.width; ++x, out += 3) {
                out[0] = in[4 * x + 2];
                out[1] = in[4 * x + 1];
                out[2] = in[4 * x];
            }
            break;
        case Reader::Channel:
            for (int x = 0; x < h.width; ++x, out += 3)
                out[l.channel] = in[x];  // the other two stay zero
            break;
        case Reader::Alpha:
            std::memcpy(out, in, static_cast<size_t>(h.width));
            break;
        case Reader::Masked16:
            for (int x = 0; x < h.width; ++x, out += l.components) {
                const uint32_t v = static_cast<uint32_t>(in[2 * x] | in[2 * x + 1] << 8);
                out[0] = r(v);
                out[1] = g(v);
                out[2] = b(v);
                if (l.components == 4)
                    out[3] = a(v);
            }
            break;
        }
    }
    buffer->seekCur(static_cast<int>(uncompressedChainSize(h, l.bytesPerPixel)));
    return t.release();
}

// How an uncompressed file is read, or false when it gives no usable layout.
bool chooseLayout(const Header& h, Layout& l)
{
    const bool alpha = (h.formatFlags & alphaPixels) != 0;
    l.channel = 0;
    if (alpha) {
        // 32-bit B, G, R, A; 16-bit formats with alpha through their masks.
        if (h.bitCount == 32)
            l = {Reader::Bgra, 4, 4, 0};
        else if (h.bitCount == 16)
            l = {Reader::Masked16, 4, 2, 0};
        else
            return false;
        return true;
    }
    switch (h.bitCount) {
    case 24:
        l = {Reader::Bgr, 3, 3, 0};
        return true;
    case 32:
        l = {Reader::BgrDropFourth, 3, 4, 0};
        return true;
    case 16:
        l = {Reader::Masked16, 3, 2, 0};
        return true;
    case 8:
        for (int c = 0; c < 3; ++c)
            if (h.masks[c] == 0xFF) {
                l = {Reader::Channel, 3, 1, c};
                return true;
            }
        if (h.masks[3] == 0xFF) {
            l = {Reader::Alpha, 1, 1, 0};
            return true;
        }
        return false;
    default:
        return false;
    }
}

const uint32_t faceBits[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

}  // namespace

Texture* DdsLoader::load(DataBuffer* buffer)
{
    Header h;
    if (!readHeader(buffer, h))
        return nullptr;
    if (!(h.formatFlags & fourCCValid)) {
        Layout l;
        return chooseLayout(h, l) ? readUncompressed(buffer, h, l) : nullptr;
    }
    const int format = compressedFormat(h);
    if (!format)
        return nullptr;
    const bool dxt1 = format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    return readCompressed(buffer, h, format, dxt1 ? 3 : 4);
}

bool DdsLoader::loadCubeMap(DataBuffer* buffer, Texture* faces[6])
{
    Header h;
    if (!readHeader(buffer, h))
        return false;
    if (!(h.flags & 0x1) || (h.caps1 & 0x1008) != 0x1008 || !(h.caps2 & 0x200))
        return false;
    const int components = (h.formatFlags & alphaPixels) ? 4 : 3;
    std::unique_ptr<Texture> read[6];
    if (h.formatFlags & fourCCValid) {
        const int format = compressedFormat(h);
        if (!format)
            return false;
        const bool dxt1 = format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        for (int i = 0; i < 6; ++i) {
            if (!(h.caps2 & faceBits[i]))
                continue;
            read[i].reset(readCompressed(buffer, h, format, dxt1 ? components : 4));
            if (!read[i])
                return false;
        }
    } else {
        // Faces are 24-bit B, G, R or 32-bit B, G, R and a fourth byte, alpha
        // when the alpha-pixels flag says so.
        Layout l;
        if (h.bitCount == 32)
            l = {components == 4 ? Reader::Bgra : Reader::BgrDropFourth, components, 4, 0};
        else if (h.bitCount == 24 && components == 3)
            l = {Reader::Bgr, 3, 3, 0};
        else
            return false;
        for (int i = 0; i < 6; ++i) {
            if (!(h.caps2 & faceBits[i]))
                continue;
            read[i].reset(readUncompressed(buffer, h, l));
            if (!read[i])
                return false;
        }
    }
    for (int i = 0; i < 6; ++i)
        faces[i] = read[i].release();
    return true;
}
