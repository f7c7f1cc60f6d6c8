/*
 * Turns the level images that a KTX or KTX2 parser has located into texture objects, and holds the
 * checks and lookups such parsers share. ktxLoadTexture and ktxLoadLayered run the parser to fill
 * a KtxFile, then pass its shape, pixels and levels to ktxTexture or ktxLayered, which copy the
 * bytes into a new texture the caller owns. Levels are bare pointers to the parser's data, so that
 * data has to live until the copy is done. Both loaders report failure as null with a posted
 * message, running out of memory included.
 */
#include <driftglow/texture/internal/ktx_images.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/core/messages.h>
#include <driftglow/resource/data_buffer.h>
#include <driftglow/texture/internal/block_formats.h>
#include <driftglow/texture/layered_texture.h>

namespace driftglow {

// Text beyond 255 characters is cut off. It is passed on through "%s" so that a percent sign in it
// is not taken for a format, and the constant false lets a check end in return refuse(...).
bool KtxRefuse::operator()(const char* format, ...) const
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    postRefusal(reader, buffer->getFileName(), "%s", text);
    return false;
}

const char* ktxShapeRefusal(const KtxShape& s)
{
    if (s.width < 1 || s.height < 1 || s.depth < 1 || s.layers < 1)
        return "zero width, height, depth or layer count";
    if (s.width > maxTextureDimension || s.height > maxTextureDimension || s.depth > maxTextureDimension)
        return "a side over the largest texture";
    // Has to come before the layer test, which divides by the face count.
    if (s.faces != 1 && s.faces != 6)
        return "a face count other than 1 or 6";
    // Dividing the limit avoids the overflow that layers * faces could cause: a limit of 2048
    // would leave room for 341 cubes.
    if (s.layers > maxTextureLayers / s.faces)
        return "more layers than a texture takes";
    if (s.faces == 6 && s.width != s.height)
        return "cube faces that are not square";
    if (s.volume && (s.array || s.faces != 1))
        return "an array or cube map of volumes";
    int possible = 1;
    // Counts the halvings of the longest side down to 1. 300x20 gives 300, 150, 75, 37, 18, 9, 4,
    // 2, 1, so at most 9 levels. Depth counts for volumes only, since array layers do not shrink.
    for (int side = std::max({s.width, s.height, s.volume ? s.depth : 1}); side > 1; side /= 2)
        ++possible;
    if (s.levels < 1 || s.levels > possible)
        return "more levels than halving the sides makes";
    return nullptr;
}

bool ktxReadShape(const KtxRefuse& refuse, uint32_t width, uint32_t height, uint32_t depth, uint32_t layers,
                  uint32_t faces, uint32_t levels, KtxShape& s)
{
    // Fields far past any limit are refused before they become ints.
    if (width > static_cast<uint32_t>(maxTextureDimension) || height > static_cast<uint32_t>(maxTextureDimension) ||
        depth > static_cast<uint32_t>(maxTextureDimension) || layers > static_cast<uint32_t>(maxTextureLayers) ||
        levels > 32)
        return refuse("%ux%ux%u, %u layers, %u levels: over the limits", width, height, depth, layers, levels);
    if (height == 0 && depth != 0)
        return refuse("a volume without a height");
    // A width of 0 is passed on as it is and refused by ktxShapeRefusal, whereas 0 in height,
    // depth, layers or levels has a meaning and becomes 1. The volume and array flags keep the
    // difference between a stored 0 and a stored 1.
    s.width = static_cast<int>(width);
    s.height = height ? static_cast<int>(height) : 1;
    s.volume = depth != 0;
    s.depth = depth ? static_cast<int>(depth) : 1;
    s.array = layers != 0;
    s.layers = layers ? static_cast<int>(layers) : 1;
    // Needs no limit beforehand: whatever int a large value turns into, it is neither 1 nor 6 and
    // ktxShapeRefusal turns it down.
    s.faces = static_cast<int>(faces);
    s.levels = levels ? static_cast<int>(levels) : 1;
    if (const char* why = ktxShapeRefusal(s))
        return refuse("%s", why);
    return true;
}

// Measures a single layer, face or slice, not the whole level. Rows count with their padding: 3
// rows of 3 RGB byte pixels at a pitch of 12 take 36 bytes, not 27. On false, out keeps its old
// value.
bool ktxImageBytes(const KtxShape& s, const KtxPixels& p, int l, size_t rowPitch, size_t& out)
{
    size_t bytes = 0;
    if (p.compressedFormat)
        bytes = CompressedTexture::levelSize(p.compressedFormat, s.levelWidth(l), s.levelHeight(l));
    else if (!checkedMul(rowPitch, static_cast<size_t>(s.levelHeight(l)), bytes))
        return false;
    if (bytes > maxTextureBytes)
        return false;
    out = bytes;
    return true;
}

bool ktxBlockFormat(int glFormat, KtxPixels& p)
{
    int components = 4;
    switch (glFormat) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT:
    case GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT:
    case GL_COMPRESSED_RGB8_ETC2:
    case GL_COMPRESSED_SRGB8_ETC2:
        components = 3;
        break;
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_RGBA_BPTC_UNORM:
    case GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM:
        break;
    case GL_COMPRESSED_RED_RGTC1:
    case GL_COMPRESSED_SIGNED_RED_RGTC1:
    case GL_COMPRESSED_R11_EAC:
    case GL_COMPRESSED_SIGNED_R11_EAC:
        components = 1;
        break;
    case GL_COMPRESSED_RG_RGTC2:
    case GL_COMPRESSED_SIGNED_RG_RGTC2:
    case GL_COMPRESSED_RG11_EAC:
    case GL_COMPRESSED_SIGNED_RG11_EAC:
        components = 2;
        break;
    default:
        // The remaining ETC2 formats and all ASTC ones arrive here and keep the 4 components set
        // above, provided the block table knows them.
        if (!findBlockFormat(glFormat))
            return false;
    }
    // Resetting drops whatever the caller's struct held before, such as a bgr or swap flag; on the
    // false return above it is left untouched.
    p = KtxPixels{};
    p.compressedFormat = glFormat;
    p.components = components;
    p.srgb = CompressedTexture::isSrgbFormat(glFormat);
    return true;
}

namespace {

// One image of pixels from rows rowPitch apart into tight rows, B and R
// exchanged and bytes reversed where the file says so.
void copyImage(const uint8_t* in, size_t rowPitch, int w, int h, const KtxPixels& p, uint8_t* out)
{
    const size_t rowBytes = static_cast<size_t>(w) * p.pixelBytes();
    const size_t size = static_cast<size_t>(componentBytes(p.type));
    for (int y = 0; y < h; ++y, in += rowPitch, out += rowBytes) {
        // The row is copied first and then changed in place, so the file's bytes stay as they
        // were.
        std::memcpy(out, in, rowBytes);
        // Reverses each component separately, not the pixel: the 16-bit pair 12 34, 56 78 becomes
        // 34 12, 78 56.
        if (p.swap && size > 1)
            for (size_t i = 0; i < rowBytes; i += size)
                std::reverse(out + i, out + i + size);
        if (p.bgr) {
            const size_t pixel = p.pixelBytes();
            // Exchanges the first and third components and leaves green and alpha: 10 20 30 255
            // becomes 30 20 10 255. This needs pixels of at least three components.
            for (size_t i = 0; i < rowBytes; i += pixel)
                std::swap_ranges(out + i, out + i + size, out + i + 2 * size);
        }
    }
}

// GL's default pixel format for a byte texture of that many components is
// what the older upload gives it; only another format needs saying.
void describe(Texture& t, const KtxPixels& p)
{
    if (p.type != ComponentType::UnsignedByte || p.pixelFormat != defaultPixelFormat(p.components, p.type))
        t.setPixelFormat(p.pixelFormat);
    if (p.srgb)
        t.setSrgb(true);
}

}  // namespace

// The levels must not be empty and must start with level 0, whose data gives the image. Each
// level's data pointer is also its first image, so later layers, faces and slices are left out.
Texture* ktxTexture(const KtxShape& s, const KtxPixels& p, const std::vector<KtxLevel>& levels,
                    const std::string& orientation)
{
    std::unique_ptr<Texture> t;
    if (p.compressedFormat) {
        // A volume gives only its first slice at level 0.
        const int count = s.volume ? 1 : static_cast<int>(levels.size());
        size_t total = 0;
        for (int l = 0; l < count; ++l)
            total += CompressedTexture::levelSize(p.compressedFormat, s.levelWidth(l), s.levelHeight(l));
        t = std::make_unique<CompressedTexture>(s.width, s.height, p.components, p.compressedFormat, count, total);
        if (!t->getData())
            return nullptr;
        size_t at = 0;
        for (int l = 0; l < count; ++l) {
            const size_t bytes = CompressedTexture::levelSize(p.compressedFormat, s.levelWidth(l), s.levelHeight(l));
            // Levels are packed back to back, largest first, with the sizes that were summed for
            // the allocation, so the last copy ends exactly at total.
            std::memcpy(t->getData() + at, levels[static_cast<size_t>(l)].data, bytes);
            at += bytes;
        }
    } else {
        t = std::make_unique<Texture>(s.width, s.height, p.components, p.type, Texture::Init::Uncleared);
        if (!t->getData())
            return nullptr;
        describe(*t, p);
        copyImage(levels[0].data, levels[0].rowPitch, s.width, s.height, p, t->getData());
    }
    t->setOrientation(orientation);
    // Until here the unique_ptr frees the texture on an early return or an exception; from here on
    // the caller owns it.
    return t.release();
}

LayeredTexture* ktxLayered(const KtxShape& s, const KtxPixels& p, const std::vector<KtxLevel>& levels,
                           const std::string& orientation)
{
    using Kind = LayeredTexture::Kind;
    const Kind kind = s.volume ? Kind::Volume : s.faces == 6 ? Kind::CubeArray : Kind::Array;
    // Cube faces count as layers, so 2 cubes make a depth of 12, and a single cube map is a cube
    // array of depth 6.
    const int depth = s.volume ? s.depth : s.layers * s.faces;
    const int count = static_cast<int>(levels.size());
    std::unique_ptr<LayeredTexture> t =
        p.compressedFormat
            ? std::make_unique<LayeredTexture>(kind, s.width, s.height, depth, count, p.compressedFormat)
            : std::make_unique<LayeredTexture>(kind, s.width, s.height, depth, count, p.components, p.type,
                                               p.pixelFormat, p.srgb);
    if (!t->isOk())
        return nullptr;
    for (int l = 0; l < count; ++l) {
        const KtxLevel& from = levels[static_cast<size_t>(l)];
        const size_t layer = t->layerSize(l);
        // The count shrinks with the level only for volumes: a depth of 8 leaves 2 slices at level
        // 2, while 2 cubes remain 12 images at every level.
        for (size_t i = 0; i < s.images(l); ++i) {
            // Source images lie imageStride apart, which may include padding; the destination is
            // tight, so it advances by layerSize.
            const uint8_t* in = from.data + i * from.imageStride;
            uint8_t* out = t->levelData(l) + i * layer;
            if (p.compressedFormat)
                std::memcpy(out, in, layer);
            else
                copyImage(in, from.rowPitch, s.levelWidth(l), s.levelHeight(l), p, out);
        }
    }
    t->setOrientation(orientation);
    return t.release();
}

Texture* ktxLoadTexture(const char* reader, DataBuffer* buffer, KtxParse parse)
try {
    KtxFile f;
    if (!parse(buffer, f))
        return nullptr;
    // f must stay alive through this call, because levels decoded from supercompression point into
    // its inflated blocks.
    Texture* t = ktxTexture(f.shape, f.pixels, f.levels, f.orientation);
    if (!t)
        postRefusal(reader, buffer->getFileName(), "no memory for a %dx%d texture", f.shape.width, f.shape.height);
    return t;
} catch (const std::bad_alloc&) {
    postRefusal(reader, buffer->getFileName(), "out of memory");
    return nullptr;
}

LayeredTexture* ktxLoadLayered(const char* reader, DataBuffer* buffer, KtxParse parse)
try {
    KtxFile f;
    if (!parse(buffer, f))
        return nullptr;
    // The same order as in ktxLoadTexture, but with every image copied.
    LayeredTexture* t = ktxLayered(f.shape, f.pixels, f.levels, f.orientation);
    if (!t)
        postRefusal(reader, buffer->getFileName(), "no memory for %zu levels of %dx%d", f.levels.size(), f.shape.width,
                    f.shape.height);
    return t;
} catch (const std::bad_alloc&) {
    postRefusal(reader, buffer->getFileName(), "out of memory");
    return nullptr;
}

bool ktxKeyValues(const uint8_t* kvd, size_t length, bool bigEndian, std::string& orientation, const char*& why)
{
    static const char key[] = "KTXorientation";
    size_t at = 0;
    // at never passes length, so the subtraction cannot wrap. Fewer than 4 bytes at the end cannot
    // hold a length and are ignored.
    while (length - at >= 4) {
        const uint8_t* q = kvd + at;
        // Built byte by byte, so neither the alignment of the data nor the machine's byte order
        // matters: 00 00 00 1B stored high byte first is 27.
        const uint32_t n = bigEndian ? static_cast<uint32_t>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3]
                                     : static_cast<uint32_t>(q[3]) << 24 | q[2] << 16 | q[1] << 8 | q[0];
        at += 4;
        // Compared with what remains instead of adding n to at, which could overflow.
        if (n > length - at) {
            why = "a key/value pair runs past the key/value data";
            return false;
        }
        const char* pair = reinterpret_cast<const char*>(kvd + at);
        const void* nul = std::memchr(pair, '\0', n);
        // A pair of length 0 ends here too, as it has no room for a NUL.
        if (!nul) {
            why = "a key/value pair without the NUL after its key";
            return false;
        }
        const size_t keyLength = static_cast<size_t>(static_cast<const char*>(nul) - pair);
        if (keyLength == sizeof key - 1 && std::memcmp(pair, key, keyLength) == 0) {
            const char* value = pair + keyLength + 1;
            const size_t room = n - keyLength - 1;
            const void* end = std::memchr(value, '\0', room);
            // A value without a NUL runs to the end of its pair. If the key occurs twice, the
            // later value replaces the earlier.
            orientation.assign(value, end ? static_cast<size_t>(static_cast<const char*>(end) - value) : room);
        }
        // The padding after the last pair may be left out.
        const size_t padded = (static_cast<size_t>(n) + 3) & ~size_t{3};
        // A pair of 27 bytes advances by 28. Stopping at length keeps at within the data when that
        // padding is missing.
        at = padded > length - at ? length : at + padded;
    }
    return true;
}

}  // namespace driftglow
