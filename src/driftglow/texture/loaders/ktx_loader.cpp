// KTX 1: a 12-byte signature, an endianness word (0x04030201 as the writer
// stored it; 0x01020304 means every header word, length and 2- or 4-byte
// component is to be reversed), thirteen 32-bit fields (GL type, type size,
// format, internal format, base format, width, height, depth, array
// elements, faces, levels, key/value bytes), key/value pairs, then each
// level: its image size, and for each array element, face and slice the
// rows, each padded to 4 bytes (a cube map that is not an array pads each
// face and counts one face in the image size). GL type 0 means blocks of
// the internal format. Read: pixels of bytes, 16-bit, half and float
// components (R, RG, RGB, BGR, RGBA, BGRA, luminance, alpha), sRGB where
// the internal format says so, and the S3TC, RGTC, BPTC, ETC1/ETC2/EAC and
// ASTC LDR blocks, every level, face, layer and slice. Rows stay in the
// file's order, KTXorientation is kept on the texture. Checked before
// anything is allocated: every header field, the key/value pairs against
// their length, each level's image size against what its sides make (rows
// unpadded are taken too, as astcenc writes them) and against the file;
// a level cut short ends the chain there, the first one refuses the file.
#include <driftglow/texture/loaders/ktx_loader.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/internal/ktx_images.h>
#include <driftglow/texture/layered_texture.h>

namespace driftglow {

namespace {

const uint8_t signature[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr size_t headerSize = 64;
// Not in Mesa's headers: ETC1, which ETC2 RGB decoders read as it is.
constexpr int etc1Rgb8 = 0x8D64;

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

bool pixelType(uint32_t glType, uint32_t typeSize, ComponentType& type)
{
    switch (glType) {
    case GL_UNSIGNED_BYTE:
        type = ComponentType::UnsignedByte;
        break;
    case GL_UNSIGNED_SHORT:
        type = ComponentType::UnsignedShort;
        break;
    case GL_HALF_FLOAT:
    case 0x8D61:  // GL_HALF_FLOAT_OES
        type = ComponentType::HalfFloat;
        break;
    case GL_FLOAT:
        type = ComponentType::Float;
        break;
    default:
        return false;
    }
    return typeSize == static_cast<uint32_t>(componentBytes(type));
}

// Components and GL's name for them; BGR and BGRA become RGB and RGBA.
bool pixelFormat(uint32_t glFormat, KtxPixels& p)
{
    switch (glFormat) {
    case GL_RED: p.components = 1; p.pixelFormat = GL_RED; return true;
    case GL_ALPHA: p.components = 1; p.pixelFormat = GL_ALPHA; return true;
    case GL_LUMINANCE: p.components = 1; p.pixelFormat = GL_LUMINANCE; return true;
    case GL_RG: p.components = 2; p.pixelFormat = GL_RG; return true;
    case GL_LUMINANCE_ALPHA: p.components = 2; p.pixelFormat = GL_LUMINANCE_ALPHA; return true;
    case GL_BGR: p.bgr = true; [[fallthrough]];
    case GL_RGB: p.components = 3; p.pixelFormat = GL_RGB; return true;
    case GL_BGRA: p.bgr = true; [[fallthrough]];
    case GL_RGBA: p.components = 4; p.pixelFormat = GL_RGBA; return true;
    default: return false;
    }
}

bool srgbInternalFormat(uint32_t internal)
{
    switch (internal) {
    case GL_SRGB: case GL_SRGB8: case GL_SRGB_ALPHA: case GL_SRGB8_ALPHA8:
    case GL_SLUMINANCE: case GL_SLUMINANCE8: case GL_SLUMINANCE_ALPHA: case GL_SLUMINANCE8_ALPHA8:
    case 0x8FBD: case 0x8FBE:  // GL_SR8_EXT, GL_SRG8_EXT
        return true;
    default:
        return false;
    }
}

bool parse(DataBuffer* buffer, KtxFile& out)
{
    const KtxRefuse refuse{"KtxLoader", buffer};
    const size_t length = static_cast<size_t>(buffer->getLength());
    const uint8_t* file = buffer->getPtr(0);
    if (length < sizeof signature || std::memcmp(file, signature, sizeof signature) != 0)
        return refuse("not a KTX 1 file");
    if (length < headerSize)
        return refuse("header cut short");
    const uint32_t endianness = static_cast<uint32_t>(file[12]) | file[13] << 8 | file[14] << 16 |
                                static_cast<uint32_t>(file[15]) << 24;
    if (endianness != 0x04030201 && endianness != 0x01020304)
        return refuse("endianness word %#x is neither 0x04030201 nor its reverse", endianness);
    const bool big = endianness == 0x01020304;
    const auto word = [file, big](size_t at) {
        const uint8_t* q = file + at;
        return big ? static_cast<uint32_t>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3]
                   : static_cast<uint32_t>(q[3]) << 24 | q[2] << 16 | q[1] << 8 | q[0];
    };
    const uint32_t glType = word(16), typeSize = word(20), glFormat = word(24), internal = word(28);
    const uint32_t width = word(36), height = word(40), depth = word(44), elements = word(48), faces = word(52),
                   levels = word(56), kvdBytes = word(60);

    KtxPixels& p = out.pixels;
    if (glType == 0) {
        const int block = static_cast<int>(internal) == etc1Rgb8 ? GL_COMPRESSED_RGB8_ETC2 : static_cast<int>(internal);
        if (internal > 0xFFFF || !ktxBlockFormat(block, p))
            return refuse("compressed format %#x unsupported", internal);
    } else {
        if (!pixelType(glType, typeSize, p.type))
            return refuse("pixel type %#x of %u bytes unsupported", glType, typeSize);
        if (!pixelFormat(glFormat, p))
            return refuse("pixel format %#x unsupported", glFormat);
        p.srgb = srgbInternalFormat(internal);
        p.swap = big;
    }

    KtxShape& s = out.shape;
    if (!ktxReadShape(refuse, width, height, depth, elements, faces, levels, s))
        return false;

    if (kvdBytes > length - headerSize)
        return refuse("key/value data of %u bytes runs past the file", kvdBytes);
    const char* why = nullptr;
    if (!ktxKeyValues(file + headerSize, kvdBytes, big, out.orientation, why))
        return refuse("%s", why);

    // A cube map that is not an array counts one face in its image size and
    // pads each face to 4 bytes.
    const bool cubeFaces = s.faces == 6 && !s.array;
    size_t at = headerSize + kvdBytes;
    for (int l = 0; l < s.levels; ++l) {
        if (length - at < 4)
            break;
        const uint32_t imageSize = word(at);
        at += 4;
        const size_t counted = cubeFaces ? 1 : s.images(l);
        size_t rowPitch = 0, image = 0, expected = 0;
        if (!p.compressedFormat) {
            const size_t row = static_cast<size_t>(s.levelWidth(l)) * p.pixelBytes();
            // Rows padded to 4, as the format says, or tight, as astcenc
            // writes them: the image size tells which.
            for (const size_t pitch : {align4(row), row}) {
                if (!ktxImageBytes(s, p, l, pitch, image) || !checkedMul(image, counted, expected))
                    return refuse("level %d too large", l);
                rowPitch = pitch;
                if (expected == imageSize)
                    break;
            }
        } else if (!ktxImageBytes(s, p, l, 0, image) || !checkedMul(image, counted, expected)) {
            return refuse("level %d too large", l);
        }
        if (expected != imageSize)
            return refuse("level %d: image size %u where its sides make %zu", l, imageSize, expected);
        const size_t stride = cubeFaces ? align4(image) : image;
        const size_t span = cubeFaces ? stride * 6 : expected;
        if (span > length - at) {
            if (l == 0)
                return refuse("image data cut short");
            break;  // the levels held whole are kept
        }
        out.levels.push_back({file + at, stride, rowPitch});
        at += span;
        at = std::min(length, align4(at));
    }
    if (out.levels.empty())
        return refuse("image data cut short");
    return true;
}

}  // namespace

Texture* KtxLoader::load(DataBuffer* buffer) { return ktxLoadTexture("KtxLoader", buffer, parse); }

LayeredTexture* KtxLoader::loadLayered(DataBuffer* buffer) { return ktxLoadLayered("KtxLoader", buffer, parse); }

}  // namespace driftglow
