// DDS: "DDS ", a 124-byte header, then the image data: for each face (one,
// or the cube-map faces in +X, -X, +Y, -Y, +Z, -Z order) the whole mip
// chain. Compressed levels are whole 4x4 blocks; uncompressed rows are kept
// in file order, padded to 4 bytes unless the header's pitch says they are
// not. The FourCC is tested before the bit count, so DXT data is never
// decoded as pixels, and the linear-size field is not trusted: every size is
// computed from the dimensions. Level counts are capped at what halving
// allows. A file must hold the first level of every face it claims; when
// the last face's chain ends early, the levels held entirely are kept.
#include <driftglow/texture/loaders/dds_loader.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <driftglow/resource/data_buffer.h>
#include <driftglow/resource/internal/little_endian.h>
#include <driftglow/texture/internal/pixel_rows.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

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

// Bytes of level `level` of one face.
size_t compressedLevelSize(int format, const Header& h, int level)
{
    return CompressedTexture::levelSize(format, levelDim(h.width, level), levelDim(h.height, level));
}

// Faces follow each other, each with its whole chain of `levels` levels.
// The levels every face keeps: all of them when the file holds every chain;
// when only the last face's chain ends early, the levels it holds entirely
// (every face keeps as many, so that a cube map's faces agree); 0 when a
// face before the last, or the last face's first level, is incomplete.
template <class LevelSize>
int levelsHeld(const DataBuffer* buffer, int faces, int levels, size_t& chain, LevelSize levelSize)
{
    chain = 0;
    for (int i = 0; i < levels; ++i)
        chain += levelSize(i);
    const size_t available = static_cast<size_t>(buffer->remaining());
    const size_t before = chain * static_cast<size_t>(faces > 0 ? faces - 1 : 0);
    if (available < before)
        return 0;
    size_t left = available - before;
    int held = 0;
    while (held < levels && levelSize(held) <= left)
        left -= levelSize(held++);
    return held;
}

// The first `levels` levels of the compressed chain at `offset`, or null.
Texture* readCompressed(DataBuffer* buffer, size_t offset, const Header& h, int format, int components, int levels,
                        bool takeBytes)
{
    size_t size = 0;
    for (int i = 0; i < levels; ++i)
        size += compressedLevelSize(format, h, i);
    // Where the buffer's owner allows it, the levels stay where the file's
    // bytes put them and GL reads them from there: no copy.
    const size_t start = static_cast<size_t>(buffer->getPos()) + offset;
    if (takeBytes)
        if (std::unique_ptr<DataBuffer> file = buffer->takeBytes())
            return new CompressedTexture(h.width, h.height, components, format, levels, std::move(file), start);
    auto t = std::make_unique<CompressedTexture>(h.width, h.height, components, format, levels, size);
    if (!t->getData())
        return nullptr;
    std::memcpy(t->getData(), buffer->getPtr() + offset, size);
    return t.release();
}

enum class Reader { Bgr, Bgra, BgrDropFourth, Channel, Alpha, Masked16 };

struct Layout {
    Reader reader;
    int components;
    int bytesPerPixel;
    int channel;  // Channel: which of R, G, B receives the byte
};

constexpr uint32_t pitchValid = 0x8;

// Rows are padded to 4 bytes, as older writers did, unless the header
// gives a valid pitch of unpadded rows, as current writers do; the levels
// below the top are then unpadded too.
bool rowsPacked(const Header& h, int bytesPerPixel)
{
    return (h.flags & pitchValid) && h.linearSize == static_cast<uint32_t>(h.width) * bytesPerPixel;
}

size_t pitch(int width, int bytesPerPixel, bool packed)
{
    const size_t bytes = static_cast<size_t>(width) * bytesPerPixel;
    return packed ? bytes : (bytes + 3) & ~size_t{3};
}

size_t uncompressedLevelSize(const Header& h, int bytesPerPixel, bool packed, int level)
{
    return pitch(levelDim(h.width, level), bytesPerPixel, packed) * static_cast<size_t>(levelDim(h.height, level));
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

// The top level of the face at `offset`, which the caller has checked the
// file holds; null when the texture cannot be allocated.
Texture* readUncompressed(const DataBuffer* buffer, size_t offset, const Header& h, const Layout& l)
{
    const size_t rowPitch = pitch(h.width, l.bytesPerPixel, rowsPacked(h, l.bytesPerPixel));
    auto t = std::make_unique<Texture>(h.width, h.height, l.components);
    if (!t->getData())
        return nullptr;
    const uint8_t* in = buffer->getPtr() + offset;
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

// Reads `count` consecutive faces from the cursor into out[0 .. count - 1];
// false when the file does not hold them. takeBytes: one compressed face
// may keep the buffer's bytes, where its owner allows that.
bool readFaces(DataBuffer* buffer, const Header& h, int format, int components, const Layout& l, int count,
               std::unique_ptr<Texture>* out, bool takeBytes)
{
    const bool packed = format ? false : rowsPacked(h, l.bytesPerPixel);
    size_t chain = 0;
    const int held = levelsHeld(buffer, count, h.levels, chain, [&](int level) {
        return format ? compressedLevelSize(format, h, level)
                      : uncompressedLevelSize(h, l.bytesPerPixel, packed, level);
    });
    if (held == 0)
        return false;
    for (int i = 0; i < count; ++i) {
        const size_t offset = chain * static_cast<size_t>(i);
        out[i].reset(format ? readCompressed(buffer, offset, h, format, components, held, takeBytes && count == 1)
                            : readUncompressed(buffer, offset, h, l));
        if (!out[i])
            return false;
    }
    return true;
}

const uint32_t faceBits[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

}  // namespace

Texture* DdsLoader::load(DataBuffer* buffer)
{
    Header h;
    if (!readHeader(buffer, h))
        return nullptr;
    // The FourCC comes first: compressed files often carry a bit count and
    // masks too, and their blocks must not be decoded as pixels.
    Layout l{};
    int format = 0, components = 0;
    if (h.formatFlags & fourCCValid) {
        format = compressedFormat(h);
        if (!format)
            return nullptr;
        const bool dxt1 = format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        components = dxt1 ? 3 : 4;
    } else if (!chooseLayout(h, l)) {
        return nullptr;
    }
    std::unique_ptr<Texture> t;
    return readFaces(buffer, h, format, components, l, 1, &t, true) ? t.release() : nullptr;
}

bool DdsLoader::loadCubeMap(DataBuffer* buffer, Texture* faces[6])
{
    Header h;
    if (!readHeader(buffer, h))
        return false;
    if (!(h.flags & 0x1) || (h.caps1 & 0x1008) != 0x1008 || !(h.caps2 & 0x200))
        return false;
    int components = (h.formatFlags & alphaPixels) ? 4 : 3;
    Layout l{};
    int format = 0;
    if (h.formatFlags & fourCCValid) {
        format = compressedFormat(h);
        if (!format)
            return false;
        const bool dxt1 = format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        if (!dxt1)
            components = 4;
    } else if (h.bitCount == 32) {
        // Faces are 24-bit B, G, R or 32-bit B, G, R and a fourth byte, alpha
        // when the alpha-pixels flag says so.
        l = {components == 4 ? Reader::Bgra : Reader::BgrDropFourth, components, 4, 0};
    } else if (h.bitCount == 24 && components == 3) {
        l = {Reader::Bgr, 3, 3, 0};
    } else {
        return false;
    }
    int count = 0;
    for (uint32_t bit : faceBits)
        count += (h.caps2 & bit) ? 1 : 0;
    std::unique_ptr<Texture> read[6];
    if (count > 0 && !readFaces(buffer, h, format, components, l, count, read, false))
        return false;
    for (int i = 0, next = 0; i < 6; ++i)
        faces[i] = (h.caps2 & faceBits[i]) ? read[next++].release() : nullptr;
    return true;
}

}  // namespace driftglow
