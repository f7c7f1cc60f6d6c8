// DDS: "DDS ", a 124-byte header, with FourCC "DX10" a 20-byte extended
// header, then the image data: for each face (one, or the cube-map faces in
// +X, -X, +Y, -Y, +Z, -Z order) the whole mip chain. Compressed levels are
// whole 4x4 blocks: DXT1/3/5 (BC1-3, also as DXGI codes, sRGB and typeless
// alike), BC4 and BC5 (ATI1, BC4U, BC4S, ATI2, BC5U, BC5S) and BC6H and BC7
// (DXGI codes only). Uncompressed 16-, 24- and 32-bit pixels are read
// through their channel masks (each field brought to 8 bits; no masks at
// all means B, G, R, A in byte order), with the luminance flag as grey;
// 8-bit pixels are one channel picked by its 0xFF mask, or grey with the
// luminance flag. Rows are kept in file order, padded to 4 bytes unless the
// header's pitch says they are not. Of a volume the first slice of the top
// level is read, of an array its first element.
//
// Refused, with a reason: palette and other packed 8-bit layouts (3-3-2),
// other FourCCs and DXGI formats, sides over maxTextureDimension, and data
// that does not hold the top level of every face it claims. The FourCC is
// tested before the bit count, so blocks are never decoded as pixels, and
// the linear-size field is not trusted: every size is computed from the
// dimensions. Level counts are capped at what halving allows; when the last
// face's chain ends early, the levels held entirely are kept.
#include <driftglow/texture/loaders/dds_loader.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/messages.h>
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
constexpr int dx10HeaderSize = 20;
constexpr uint32_t alphaPixels = 0x1;
constexpr uint32_t fourCCValid = 0x4;
constexpr uint32_t paletteIndexed = 0x20;
constexpr uint32_t luminance = 0x20000;
constexpr uint32_t depthValid = 0x800000;
constexpr uint32_t dx10Cube = 0x4;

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
    bool dx10;
    uint32_t dxgiFormat;
    bool dx10CubeMap;
};

// Reasons name the file; every refusal of this loader goes through here.
struct Refuse {
    const DataBuffer* buffer;
    bool operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)))
    {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        postRefusal("DdsLoader", buffer->getFileName(), "%s", text);
        return false;
    }
};

bool readHeader(DataBuffer* buffer, Header& h)
{
    const Refuse refuse{buffer};
    if (buffer->getLength() < 4 || std::memcmp(buffer->getPtr(0), "DDS ", 4) != 0)
        return refuse("not a DDS file");
    if (buffer->getLength() < fileHeaderSize)
        return refuse("header cut short");
    const uint8_t* p = buffer->getPtr(0);
    h.flags = readLe32(p + 8);
    const uint32_t height = readLe32(p + 12), width = readLe32(p + 16);
    if (width == 0 || height == 0)
        return refuse("zero width or height");
    if (width > static_cast<uint32_t>(maxTextureDimension) || height > static_cast<uint32_t>(maxTextureDimension))
        return refuse("side %u over %d", std::max(width, height), maxTextureDimension);
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.linearSize = readLe32(p + 20);
    const uint32_t depth = readLe32(p + 24);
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
    bool volume = (h.flags & depthValid) && depth > 1;
    h.dx10 = (h.formatFlags & fourCCValid) && h.fourCC == fourCC('D', 'X', '1', '0');
    h.dxgiFormat = 0;
    h.dx10CubeMap = false;
    int dataStart = fileHeaderSize;
    if (h.dx10) {
        if (buffer->getLength() < fileHeaderSize + dx10HeaderSize)
            return refuse("DX10 header cut short");
        h.dxgiFormat = readLe32(p + 128);
        const uint32_t dimension = readLe32(p + 132);
        if (dimension < 2 || dimension > 4)
            return refuse("DX10 resource dimension %u unsupported", dimension);
        h.dx10CubeMap = dimension == 3 && (readLe32(p + 136) & dx10Cube);
        volume = dimension == 4 && depth > 1;
        dataStart += dx10HeaderSize;
    }
    // The levels of a volume hold every slice: only the top level's first
    // slice is a 2D image.
    if (volume)
        h.levels = 1;
    buffer->seekAbs(dataStart);
    return true;
}

int levelDim(int size, int level) { return std::max(1, size >> level); }

// The block format of a FourCC or DXGI code, or 0. Every block format is
// read alike; its components are what the blocks hold.
int compressedFormat(const Header& h, int& components)
{
    components = 4;
    const bool alpha = (h.formatFlags & alphaPixels) != 0;
    if (h.dx10) {
        switch (h.dxgiFormat) {
        case 70: case 71: case 72:  // BC1 typeless, unorm, sRGB
            components = 3;
            return alpha ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        case 73: case 74: case 75:
            return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
        case 76: case 77: case 78:
            return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        case 79: case 80:
            components = 1;
            return GL_COMPRESSED_RED_RGTC1;
        case 81:
            components = 1;
            return GL_COMPRESSED_SIGNED_RED_RGTC1;
        case 82: case 83:
            components = 2;
            return GL_COMPRESSED_RG_RGTC2;
        case 84:
            components = 2;
            return GL_COMPRESSED_SIGNED_RG_RGTC2;
        case 94: case 95:  // BC6H typeless, unsigned half floats
            components = 3;
            return GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT;
        case 96:
            components = 3;
            return GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT;
        case 97: case 98:
            return GL_COMPRESSED_RGBA_BPTC_UNORM;
        case 99:
            return GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM;
        default:
            return 0;
        }
    }
    switch (h.fourCC) {
    case fourCC('D', 'X', 'T', '1'):
        components = 3;
        return alpha ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case fourCC('D', 'X', 'T', '3'):
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case fourCC('D', 'X', 'T', '5'):
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    case fourCC('A', 'T', 'I', '1'):
    case fourCC('B', 'C', '4', 'U'):
        components = 1;
        return GL_COMPRESSED_RED_RGTC1;
    case fourCC('B', 'C', '4', 'S'):
        components = 1;
        return GL_COMPRESSED_SIGNED_RED_RGTC1;
    case fourCC('A', 'T', 'I', '2'):
    case fourCC('B', 'C', '5', 'U'):
        components = 2;
        return GL_COMPRESSED_RG_RGTC2;
    case fourCC('B', 'C', '5', 'S'):
        components = 2;
        return GL_COMPRESSED_SIGNED_RG_RGTC2;
    default:
        return 0;
    }
}

// The DXGI codes of uncompressed 8-bit RGBA and BGRA/BGRX pixels, as the
// masks of a plain header would give them; false for any other code.
bool dxgiMasks(uint32_t code, Header& h)
{
    static const uint32_t rgba[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    static const uint32_t bgra[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const uint32_t* masks = nullptr;
    bool alpha = true;
    switch (code) {
    case 27: case 28: case 29:  // R8G8B8A8 typeless, unorm, sRGB
        masks = rgba;
        break;
    case 87: case 90: case 91:  // B8G8R8A8 unorm, typeless, sRGB
        masks = bgra;
        break;
    case 88: case 92: case 93:  // B8G8R8X8 unorm, typeless, sRGB
        masks = bgra;
        alpha = false;
        break;
    default:
        return false;
    }
    std::copy(masks, masks + 4, h.masks);
    if (!alpha)
        h.masks[3] = 0;
    h.bitCount = 32;
    h.formatFlags = (h.formatFlags & ~(fourCCValid | luminance | paletteIndexed)) | (alpha ? alphaPixels : 0);
    return true;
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
        if (!checkedAdd(chain, levelSize(i), chain))
            return 0;
    const size_t available = static_cast<size_t>(buffer->remaining());
    size_t before;
    if (!checkedMul(chain, faces > 0 ? faces - 1 : 0, before) || available < before)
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

enum class Reader { Masked, Channel, Alpha };

// One channel's mask as a shift and the run of set bits above it (a mask
// that is not one run counts its lowest run only). A field of up to 8 bits
// is scaled to 0 .. 255 with truncation; a wider one keeps its top 8 bits,
// as GIMP reads RGB10A2. A zero mask gives 0.
struct MaskChannel {
    uint32_t shift = 0, drop = 0, max = 0;
    void set(uint32_t mask)
    {
        shift = drop = max = 0;
        if (!mask)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        uint32_t bits = 0;
        while (shift + bits < 32 && ((mask >> (shift + bits)) & 1))
            ++bits;
        max = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
        drop = bits > 8 ? bits - 8 : 0;
    }
    uint8_t operator()(uint32_t v) const
    {
        if (!max)
            return 0;
        const uint32_t field = (v >> shift) & max;
        return static_cast<uint8_t>(drop ? field >> drop : field * 255 / max);
    }
};

struct Layout {
    Reader reader;
    int components;
    int bytesPerPixel;
    int channel;    // Channel: which of R, G, B receives the byte
    bool grey;      // Masked: the red mask's value in R, G and B
    uint32_t masks[4];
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

uint32_t pixelAt(const uint8_t* in, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | in[i];
    return v;
}

void readMaskedRow(const uint8_t* in, uint8_t* out, int width, const Layout& l, const MaskChannel* ch)
{
    for (int x = 0; x < width; ++x, in += l.bytesPerPixel, out += l.components) {
        const uint32_t v = pixelAt(in, l.bytesPerPixel);
        out[0] = ch[0](v);
        out[1] = l.grey ? out[0] : ch[1](v);
        out[2] = l.grey ? out[0] : ch[2](v);
        if (l.components == 4)
            out[3] = ch[3](v);
    }
}

// The top level of the face at `offset`, which the caller has checked the
// file holds; null when the texture cannot be allocated.
Texture* readUncompressed(const DataBuffer* buffer, size_t offset, const Header& h, const Layout& l)
{
    const size_t rowPitch = pitch(h.width, l.bytesPerPixel, rowsPacked(h, l.bytesPerPixel));
    auto t = std::make_unique<Texture>(h.width, h.height, l.components);
    if (!t->getData())
        return nullptr;
    const uint8_t* in = buffer->getPtr() + offset;
    MaskChannel ch[4];
    for (int i = 0; i < 4; ++i)
        ch[i].set(l.masks[i]);
    // The layouts most files have go through the shared row swaps.
    const bool bgr = !l.grey && l.masks[0] == 0xFF0000 && l.masks[1] == 0xFF00 && l.masks[2] == 0xFF;
    const bool bgr24 = bgr && l.bytesPerPixel == 3 && l.components == 3;
    const bool bgra32 = bgr && l.bytesPerPixel == 4 && l.components == 4 && l.masks[3] == 0xFF000000;
    for (int y = 0; y < h.height; ++y, in += rowPitch) {
        uint8_t* out = t->rowPtr(y);
        switch (l.reader) {
        case Reader::Masked:
            if (bgr24)
                pixel_rows::bgrToRgb(in, out, h.width);
            else if (bgra32)
                pixel_rows::bgraToRgba(in, out, h.width);
            else
                readMaskedRow(in, out, h.width, l, ch);
            break;
        case Reader::Channel:
            for (int x = 0; x < h.width; ++x, out += 3)
                out[l.channel] = in[x];  // the other two stay zero
            break;
        case Reader::Alpha:
            std::memcpy(out, in, static_cast<size_t>(h.width));
            break;
        }
    }
    return t.release();
}

// How an uncompressed file is read, or false (with the reason posted) when
// it gives no usable layout.
bool chooseLayout(const Header& h, Layout& l, const Refuse& refuse)
{
    const bool alpha = (h.formatFlags & alphaPixels) != 0;
    const bool grey = (h.formatFlags & luminance) != 0;
    if (h.formatFlags & paletteIndexed)
        return refuse("palette images unsupported");
    l = {Reader::Masked, alpha ? 4 : 3, 0, 0, grey, {0, 0, 0, 0}};
    switch (h.bitCount) {
    case 8:
        l.bytesPerPixel = 1;
        if (grey) {
            l.masks[0] = h.masks[0] ? h.masks[0] & 0xFF : 0xFF;
            l.masks[3] = alpha ? h.masks[3] & 0xFF : 0;
            if (alpha && !l.masks[3])
                return refuse("8-bit luminance with alpha but no alpha mask");
            return true;
        }
        if (alpha)
            return refuse("8-bit pixels with alpha unsupported");
        l.components = 3;
        for (int c = 0; c < 3; ++c)
            if (h.masks[c] == 0xFF) {
                l.reader = Reader::Channel;
                l.channel = c;
                return true;
            }
        if (h.masks[3] == 0xFF) {
            l.reader = Reader::Alpha;
            l.components = 1;
            return true;
        }
        return refuse("8-bit masks %#x %#x %#x %#x unsupported (3-3-2 or packed)", h.masks[0], h.masks[1],
                      h.masks[2], h.masks[3]);
    case 16:
    case 24:
    case 32:
        break;
    default:
        return refuse("bit count %u unsupported", h.bitCount);
    }
    l.bytesPerPixel = static_cast<int>(h.bitCount / 8);
    if (alpha && h.bitCount == 24)
        return refuse("24-bit pixels with alpha unsupported");
    const uint32_t inPixel = h.bitCount == 32 ? 0xFFFFFFFFu : (1u << h.bitCount) - 1;
    for (int i = 0; i < 4; ++i)
        l.masks[i] = h.masks[i] & inPixel;
    if (grey) {
        if (!l.masks[0])
            l.masks[0] = h.bitCount == 16 && alpha ? 0xFF : inPixel & ~l.masks[3];
    } else if (h.bitCount != 16 && !l.masks[0] && !l.masks[1] && !l.masks[2]) {
        // No masks at all: B, G, R (and A) in byte order, as older writers meant.
        l.masks[0] = 0xFF0000;
        l.masks[1] = 0xFF00;
        l.masks[2] = 0xFF;
    }
    if (!alpha)
        l.masks[3] = 0;
    else if (!l.masks[3] && h.bitCount == 32)
        l.masks[3] = 0xFF000000;  // the fourth byte, as files without an alpha mask meant
    return true;
}

// Reads `count` consecutive faces from the cursor into out[0 .. count - 1];
// false when the file does not hold them. takeBytes: one compressed face
// may keep the buffer's bytes, where its owner allows that.
bool readFaces(DataBuffer* buffer, const Header& h, int format, int components, const Layout& l, int count,
               std::unique_ptr<Texture>* out, bool takeBytes)
{
    const Refuse refuse{buffer};
    const bool packed = format ? false : rowsPacked(h, l.bytesPerPixel);
    size_t chain = 0;
    const int held = levelsHeld(buffer, count, h.levels, chain, [&](int level) {
        return format ? compressedLevelSize(format, h, level)
                      : uncompressedLevelSize(h, l.bytesPerPixel, packed, level);
    });
    if (held == 0)
        return refuse("image data cut short");
    for (int i = 0; i < count; ++i) {
        const size_t offset = chain * static_cast<size_t>(i);
        out[i].reset(format ? readCompressed(buffer, offset, h, format, components, held, takeBytes && count == 1)
                            : readUncompressed(buffer, offset, h, l));
        if (!out[i])
            return refuse("no memory for a %dx%d texture", h.width, h.height);
    }
    return true;
}

// The four characters of a FourCC for a reason, unprintable ones as '?'.
struct FourCCText {
    char text[5];
    explicit FourCCText(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = static_cast<unsigned char>(v >> (8 * i));
            text[i] = std::isprint(c) ? static_cast<char>(c) : '?';
        }
        text[4] = '\0';
    }
};

// The format of a file: a block format (format != 0, with its components)
// or an uncompressed layout; false with the reason posted.
bool chooseFormat(Header& h, int& format, int& components, Layout& l, const Refuse& refuse)
{
    format = 0;
    components = 0;
    if (h.dx10 && dxgiMasks(h.dxgiFormat, h))
        return chooseLayout(h, l, refuse);
    if (!(h.formatFlags & fourCCValid))
        return chooseLayout(h, l, refuse);
    format = compressedFormat(h, components);
    if (format)
        return true;
    if (h.dx10)
        return refuse("DXGI format %u unsupported", h.dxgiFormat);
    return refuse("FourCC '%s' unsupported", FourCCText(h.fourCC).text);
}

const uint32_t faceBits[6] = {0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};

}  // namespace

// Out of memory is a refusal like any other.
Texture* DdsLoader::load(DataBuffer* buffer)
try {
    Header h;
    if (!readHeader(buffer, h))
        return nullptr;
    // The FourCC comes first: compressed files often carry a bit count and
    // masks too, and their blocks must not be decoded as pixels.
    Layout l{};
    int format = 0, components = 0;
    if (!chooseFormat(h, format, components, l, Refuse{buffer}))
        return nullptr;
    std::unique_ptr<Texture> t;
    return readFaces(buffer, h, format, components, l, 1, &t, true) ? t.release() : nullptr;
} catch (const std::bad_alloc&) {
    postRefusal("DdsLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

bool DdsLoader::loadCubeMap(DataBuffer* buffer, Texture* faces[6])
try {
    const Refuse refuse{buffer};
    Header h;
    if (!readHeader(buffer, h))
        return false;
    // An extended header says cube in its own flag, and such a cube has all
    // six faces.
    uint32_t present = h.caps2;
    if (h.dx10CubeMap)
        present = 0xFE00;
    else if (!(h.flags & 0x1) || (h.caps1 & 0x1008) != 0x1008 || !(h.caps2 & 0x200))
        return refuse("not a cube map (flags %#x, caps %#x %#x)", h.flags, h.caps1, h.caps2);
    Layout l{};
    int format = 0, components = 0;
    if (!chooseFormat(h, format, components, l, refuse))
        return false;
    // DXT1 faces are RGBA when the alpha-pixels flag says so, as in the file
    // loader's 3 components otherwise.
    if ((format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT) &&
        (h.formatFlags & alphaPixels))
        components = 4;
    int count = 0;
    for (uint32_t bit : faceBits)
        count += (present & bit) ? 1 : 0;
    std::unique_ptr<Texture> read[6];
    if (count > 0 && !readFaces(buffer, h, format, components, l, count, read, false))
        return false;
    for (int i = 0, next = 0; i < 6; ++i)
        faces[i] = (present & faceBits[i]) ? read[next++].release() : nullptr;
    return true;
} catch (const std::bad_alloc&) {
    postRefusal("DdsLoader", buffer->getFileName(), "out of memory");
    return false;
}

}  // namespace driftglow
