// DDS: "DDS ", a 124-byte header, with FourCC "DX10" a 20-byte extended
// header, then the image data: for each face (one, or the cube-map faces in
// +X, -X, +Y, -Y, +Z, -Z order) the whole mip chain. Compressed levels are
// whole 4x4 blocks: DXT1/3/5 (BC1-3, also as DXGI codes, sRGB and typeless
// alike), BC4 and BC5 (ATI1, BC4U, BC4S, ATI2, BC5U, BC5S) and BC6H and BC7
// (DXGI codes only). Uncompressed 16-, 24- and 32-bit pixels are read
// through their channel masks (each field brought to 8 bits; no masks at
// all means B, G, R, A in byte order), with the luminance flag as grey;
// 8-bit pixels are one channel picked by its 0xFF mask, or grey with the
// luminance flag. DXGI codes of 8-bit RGBA/BGRA/BGRX and of 5-6-5, 5-5-5-1
// and 4-4-4-4 pixels read as the same masks would; the other DXGI formats
// (32- and 16-bit float RGBA, RG and R, 16-bit RGBA and R, 8-bit RG, R and
// A, 10-10-10-2 widened to 16 bits) and the D3D9 codes 36, 111, 113 and 116
// in the FourCC field keep their component type. sRGB codes give sRGB
// textures. Rows are kept in file order, padded to 4 bytes unless the
// header's pitch says they are not (for the typed DXGI formats: unpadded,
// as D3D10 writes them, unless the pitch says padded). Of a volume the
// first slice of the top level is read, of an array its first element.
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
#include <driftglow/texture/internal/dds_formats.h>
#include <driftglow/texture/internal/pixel_rows.h>
#include <driftglow/texture/layered_texture.h>
#include <driftglow/texture/texture.h>

namespace driftglow {

using namespace dds;

namespace {

constexpr int fileHeaderSize = 128;  // signature and header
constexpr int dx10HeaderSize = 20;
constexpr uint32_t depthValid = 0x800000;
constexpr uint32_t dx10Cube = 0x4;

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
    h.arraySize = 1;
    h.dx10Volume = false;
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
        h.dx10Volume = dimension == 4;
        h.arraySize = readLe32(p + 140);
        dataStart += dx10HeaderSize;
    }
    // The levels of a volume hold every slice: only the top level's first
    // slice is a 2D image.
    h.volume = volume;
    h.depth = depth;
    h.storedLevels = readLe32(p + 28);
    if (volume)
        h.levels = 1;
    buffer->seekAbs(dataStart);
    return true;
}

int levelDim(int size, int level) { return std::max(1, size >> level); }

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

constexpr uint32_t pitchValid = 0x8;

// Rows are padded to 4 bytes, as older writers did, unless the header
// gives a valid pitch of unpadded rows, as current writers do; the levels
// below the top are then unpadded too.
bool rowsPacked(const Header& h, int bytesPerPixel)
{
    return (h.flags & pitchValid) && h.linearSize == static_cast<uint32_t>(h.width) * bytesPerPixel;
}

// The DXGI formats read here that the masked path never had: D3D10 lays
// their rows out unpadded, unless the header's pitch says padded.
bool rowsPacked(const Header& h, const Layout& l)
{
    if (!l.dx10Rows)
        return rowsPacked(h, l.bytesPerPixel);
    const uint32_t unpadded = static_cast<uint32_t>(h.width) * static_cast<uint32_t>(l.bytesPerPixel);
    return !((h.flags & pitchValid) && h.linearSize != unpadded && h.linearSize == ((unpadded + 3) & ~3u));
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
// 10-bit fields widened to 16 by repeating their top bits, the 2-bit alpha
// by repeating itself: 0 and the top value stay 0 and 65535.
void readRgb10A2Row(const uint8_t* in, uint8_t* out, int width)
{
    uint16_t* o = reinterpret_cast<uint16_t*>(out);
    for (int x = 0; x < width; ++x, in += 4, o += 4) {
        const uint32_t v = pixelAt(in, 4);
        for (int c = 0; c < 3; ++c) {
            const uint32_t f = (v >> (10 * c)) & 0x3FF;
            o[c] = static_cast<uint16_t>(f << 6 | f >> 4);
        }
        o[3] = static_cast<uint16_t>((v >> 30) * 0x5555);
    }
}

// One w x h image of the layout from rows rowPitch apart into tight rows
// (the caller has checked that the file holds them); out starts zero.
void convertImage(const uint8_t* in, size_t rowPitch, int w, int h, const Layout& l, uint8_t* out)
{
    const size_t outRow = static_cast<size_t>(w) * static_cast<size_t>(l.components) *
                          static_cast<size_t>(componentBytes(l.type));
    MaskChannel ch[4];
    for (int i = 0; i < 4; ++i)
        ch[i].set(l.masks[i]);
    // The layouts most files have go through the shared row swaps.
    const bool bgr = !l.grey && l.masks[0] == 0xFF0000 && l.masks[1] == 0xFF00 && l.masks[2] == 0xFF;
    const bool bgr24 = bgr && l.bytesPerPixel == 3 && l.components == 3;
    const bool bgra32 = bgr && l.bytesPerPixel == 4 && l.components == 4 && l.masks[3] == 0xFF000000;
    for (int y = 0; y < h; ++y, in += rowPitch, out += outRow) {
        switch (l.reader) {
        case Reader::Masked:
            if (bgr24)
                pixel_rows::bgrToRgb(in, out, w);
            else if (bgra32)
                pixel_rows::bgraToRgba(in, out, w);
            else
                readMaskedRow(in, out, w, l, ch);
            break;
        case Reader::Channel:
            for (int x = 0; x < w; ++x)
                out[3 * x + l.channel] = in[x];  // the other two stay zero
            break;
        case Reader::Alpha:
            std::memcpy(out, in, static_cast<size_t>(w));
            break;
        case Reader::Copy:
            std::memcpy(out, in, outRow);
            break;
        case Reader::Rgb10A2:
            readRgb10A2Row(in, out, w);
            break;
        }
    }
}

Texture* readUncompressed(const DataBuffer* buffer, size_t offset, const Header& h, const Layout& l)
{
    const size_t rowPitch = pitch(h.width, l.bytesPerPixel, rowsPacked(h, l));
    auto t = std::make_unique<Texture>(h.width, h.height, l.components, l.type);
    if (!t->getData())
        return nullptr;
    if (l.pixelFormat)
        t->setPixelFormat(l.pixelFormat);
    if (l.srgb)
        t->setSrgb(true);
    convertImage(buffer->getPtr() + offset, rowPitch, h.width, h.height, l, t->getData());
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
    const bool packed = format ? false : rowsPacked(h, l);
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
    bool srgb = false;
    if (h.dx10 && dxgiMasks(h.dxgiFormat, h, srgb)) {
        if (!chooseLayout(h, l, refuse))
            return false;
        l.srgb = srgb;
        return true;
    }
    if (!(h.formatFlags & fourCCValid))
        return chooseLayout(h, l, refuse);
    if (typedLayout(h, l))
        return true;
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
    if ((format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ||
         format == GL_COMPRESSED_SRGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT) &&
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

namespace {

// The layered texture's bytes for one layer (or slice) of one level: the
// file's image at `in` converted (or, for blocks, copied) into `out`.
void readLayer(const uint8_t* in, int format, const Layout& l, bool packed, int w, int hgt, size_t bytes, uint8_t* out)
{
    if (format)
        std::memcpy(out, in, bytes);
    else
        convertImage(in, pitch(w, l.bytesPerPixel, packed), w, hgt, l, out);
}

}  // namespace

// Arrays and cubes lie layer by layer (a cube array cube by cube, each face
// with its chain), a volume level by level (each level its slices): the
// levels are gathered from there into GL's order, level by level.
LayeredTexture* DdsLoader::loadLayered(DataBuffer* buffer)
try {
    const Refuse refuse{buffer};
    Header h;
    if (!readHeader(buffer, h))
        return nullptr;
    Layout l{};
    int format = 0, components = 0;
    if (!chooseFormat(h, format, components, l, refuse))
        return nullptr;
    using Kind = LayeredTexture::Kind;
    Kind kind = Kind::Array;
    uint32_t layers = 1;
    const bool plainCube = !h.dx10 && (h.caps2 & 0x200);
    if (h.volume || h.dx10Volume || (!h.dx10 && (h.caps2 & 0x200000))) {
        kind = Kind::Volume;
        if (h.depth > static_cast<uint32_t>(maxTextureDimension)) {
            refuse("depth %u over %d", h.depth, maxTextureDimension);
            return nullptr;
        }
        layers = std::max<uint32_t>(h.depth, 1);
    } else if (h.dx10CubeMap || plainCube) {
        kind = Kind::CubeArray;
        if (plainCube && (h.caps2 & 0xFC00) != 0xFC00) {
            refuse("a cube map without all six faces");
            return nullptr;
        }
        const uint32_t cubes = h.dx10 ? std::max<uint32_t>(h.arraySize, 1) : 1;
        if (cubes > static_cast<uint32_t>(maxTextureLayers / 6)) {
            refuse("%u cubes over %d", cubes, maxTextureLayers / 6);
            return nullptr;
        }
        if (h.width != h.height) {
            refuse("cube faces of %dx%d are not square", h.width, h.height);
            return nullptr;
        }
        layers = cubes * 6;
    } else {
        layers = std::max<uint32_t>(h.arraySize, 1);
        if (layers > static_cast<uint32_t>(maxTextureLayers)) {
            refuse("%u layers over %d", layers, maxTextureLayers);
            return nullptr;
        }
    }
    const int depth = static_cast<int>(layers);
    int possible = 1;
    for (int side = std::max({h.width, h.height, kind == Kind::Volume ? depth : 1}); side > 1; side /= 2)
        ++possible;
    const int levels = static_cast<int>(std::clamp<uint32_t>(h.storedLevels, 1, static_cast<uint32_t>(possible)));
    const bool packed = format ? false : rowsPacked(h, l);
    const auto layerBytes = [&](int level) {
        const int w = levelDim(h.width, level), hh = levelDim(h.height, level);
        return format ? CompressedTexture::levelSize(format, w, hh) : pitch(w, l.bytesPerPixel, packed) * static_cast<size_t>(hh);
    };
    const auto levelDepth = [&](int level) { return kind == Kind::Volume ? levelDim(depth, level) : depth; };

    // The levels the file holds whole, for every layer.
    int held = 0;
    size_t chain = 0;
    if (kind == Kind::Volume) {
        size_t left = static_cast<size_t>(buffer->remaining());
        while (held < levels) {
            size_t need = 0;
            if (!checkedMul(layerBytes(held), levelDepth(held), need) || need > left)
                break;
            left -= need;
            ++held;
        }
    } else {
        held = levelsHeld(buffer, depth, levels, chain, layerBytes);
    }
    if (held == 0) {
        refuse("image data cut short");
        return nullptr;
    }

    std::unique_ptr<LayeredTexture> t =
        format ? std::make_unique<LayeredTexture>(kind, h.width, h.height, depth, held, format)
               : std::make_unique<LayeredTexture>(kind, h.width, h.height, depth, held, l.components, l.type,
                                                  l.pixelFormat, l.srgb);
    if (!t->isOk()) {
        refuse("no memory for %d levels of %dx%dx%d", held, h.width, h.height, depth);
        return nullptr;
    }
    const uint8_t* file = buffer->getPtr();  // at the cursor: the first image
    size_t volumeOffset = 0;
    for (int level = 0; level < held; ++level) {
        const int w = levelDim(h.width, level), hh = levelDim(h.height, level);
        size_t levelOffset = 0;  // of this level within each layer's chain
        for (int k = 0; k < level; ++k)
            levelOffset += layerBytes(k);
        for (int layer = 0; layer < levelDepth(level); ++layer) {
            const size_t from = kind == Kind::Volume ? volumeOffset + layerBytes(level) * static_cast<size_t>(layer)
                                                     : chain * static_cast<size_t>(layer) + levelOffset;
            readLayer(file + from, format, l, packed, w, hh, t->layerSize(level),
                      t->levelData(level) + t->layerSize(level) * static_cast<size_t>(layer));
        }
        volumeOffset += layerBytes(level) * static_cast<size_t>(levelDepth(level));
    }
    return t.release();
} catch (const std::bad_alloc&) {
    postRefusal("DdsLoader", buffer->getFileName(), "out of memory");
    return nullptr;
}

}  // namespace driftglow
