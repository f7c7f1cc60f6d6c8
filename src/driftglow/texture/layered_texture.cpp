// The storage of a layered texture and its upload through glTexImage3DEXT
// and glCompressedTexImage3DARB, one call per level.
#include <driftglow/texture/layered_texture.h>

#include <algorithm>
#include <cstdlib>

#include <driftglow/core/internal/checked_math.h>
#include <driftglow/gl/entry_points.h>
#include <driftglow/gl/extensions.h>
#include <driftglow/texture/internal/block_formats.h>
#include <driftglow/texture/internal/context_version.h>

namespace driftglow {

// format has to be settled before internalFormat, which is derived from it. A component count
// outside 1 to 4 skips allocate, so data stays null and isOk() is false.
LayeredTexture::LayeredTexture(Kind k, int w, int h, int d, int levelCount, int components, ComponentType type,
                               int pixelFormat, bool isSrgb)
    : kind(k), width(w), height(h), depth(d), numComponents(components), componentType(type), srgb(isSrgb)
{
    format = pixelFormat ? pixelFormat : defaultPixelFormat(components, type);
    internalFormat = sizedInternalFormat(format, type, srgb);
    if (components >= 1 && components <= 4)
        allocate(levelCount);
}

// numComponents stays 0 here: allocate sizes blocks from the format and never uses the pixel size.
LayeredTexture::LayeredTexture(Kind k, int w, int h, int d, int levelCount, int compressedFormat)
    : kind(k), width(w), height(h), depth(d), format(compressedFormat), internalFormat(compressedFormat),
      compressed(true)
{
    srgb = CompressedTexture::isSrgbFormat(compressedFormat);
    allocate(levelCount);
}

LayeredTexture::~LayeredTexture() { std::free(data); }

unsigned LayeredTexture::getTarget() const
{
    switch (kind) {
    case Kind::Array:
        return GL_TEXTURE_2D_ARRAY;
    case Kind::CubeArray:
        return GL_TEXTURE_CUBE_MAP_ARRAY;
    case Kind::Volume:
        return GL_TEXTURE_3D;
    }
    return 0;
}

// The division is exact, since allocate made size as one layer times depth: six layers of 4x4
// pixels at 4 bytes are 384 bytes, 64 for each. A volume's depth is that of the level asked for.
size_t LayeredTexture::layerSize(int level) const
{
    const Level& l = levels[static_cast<size_t>(level)];
    return l.size / static_cast<size_t>(l.depth);
}

// The sides and layers are capped, every product and the sum are checked,
// and the whole stays within maxTextureBytes.
void LayeredTexture::allocate(int levelCount)
{
    // Every early return in here leaves data null and levels empty, which is what isOk() reports.
    if (width <= 0 || height <= 0 || depth <= 0 || width > maxTextureDimension || height > maxTextureDimension ||
        levelCount < 1)
        return;
    if (kind == Kind::Volume ? depth > maxTextureDimension : depth > maxTextureLayers)
        return;
    // Whole cubes with square faces only: 12 layers are two cubes, 8 are refused.
    if (kind == Kind::CubeArray && (depth % 6 != 0 || width != height))
        return;
    // Counts the levels down to 1x1: a largest side of 256 allows 9, one of 5 allows 3 (5, 2, 1).
    // Only a volume's depth counts as a side, because an array keeps its layers on every level.
    int possible = 1;
    for (int s = std::max({width, height, kind == Kind::Volume ? depth : 1}); s > 1; s /= 2)
        ++possible;
    if (levelCount > possible)
        return;
    const size_t pixelBytes = static_cast<size_t>(numComponents) * static_cast<size_t>(componentBytes(componentType));
    size_t total = 0;
    std::vector<Level> made;
    for (int i = 0; i < levelCount; ++i) {
        // The offset is the total before this level is added, so levels lie back to back. A side
        // that reaches 1 stays there while the others go on halving: 8x2 gives 4x1, 2x1, 1x1.
        Level l{std::max(1, width >> i), std::max(1, height >> i), kind == Kind::Volume ? std::max(1, depth >> i) : depth,
                total, 0};
        size_t layer = 0;
        if (compressed)
            layer = CompressedTexture::levelSize(format, l.width, l.height);
        else if (!checkedMul(l.width, l.height, layer) || !checkedMul(layer, pixelBytes, layer))
            return;
        // The limit is tested at each level, so the running total never grows far past it before
        // the loop gives up.
        if (!checkedMul(layer, l.depth, l.size) || !checkedAdd(total, l.size, total) || total > maxTextureBytes)
            return;
        made.push_back(l);
    }
    // The list of levels is complete before the block is allocated: if growing it throws, the
    // destructor does not run, and a block already held would leak. At least one byte is asked for
    // because calloc of zero may return null, which would read as a failure.
    data = static_cast<unsigned char*>(std::calloc(total ? total : 1, 1));
    if (data)
        levels = std::move(made);
}

namespace {

// Asked only for volumes. Formats not listed here go on to findBlockFormat and blockVolumeRefusal.
bool blocksWithoutVolumes(int format)
{
    switch (format) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_SRGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT:
    case GL_COMPRESSED_RED_RGTC1:
    case GL_COMPRESSED_SIGNED_RED_RGTC1:
    case GL_COMPRESSED_RG_RGTC2:
    case GL_COMPRESSED_SIGNED_RG_RGTC2:
        return true;
    default:
        return false;
    }
}

}  // namespace

const char* LayeredTexture::uploadRefusal(bool mipmap) const
{
    if (!data)
        return "no pixel block";
    // Must come before the tests of the gl... pointers below, which would otherwise read as absent
    // from the driver.
    loadExtensionEntryPoints();
    const ContextVersion v = contextVersion();
    switch (kind) {
    case Kind::Array:
        if (!v.atLeast(3, 0) && !hasExtension("GL_EXT_texture_array"))
            return "the context has no array textures (GL 3.0 or GL_EXT_texture_array)";
        break;
    case Kind::CubeArray:
        if (!v.atLeast(4, 0) && !hasExtension("GL_ARB_texture_cube_map_array"))
            return "the context has no cube-map arrays (GL 4.0 or GL_ARB_texture_cube_map_array)";
        break;
    case Kind::Volume:
        if (compressed && blocksWithoutVolumes(format))
            return "GL has no 3D textures of S3TC or RGTC blocks";
        if (const BlockFormat* b = compressed ? findBlockFormat(format) : nullptr)
            if (const char* why = blockVolumeRefusal(*b))
                return why;
        break;
    }
    if (compressed) {
        if (!glCompressedTexImage3DARB)
            return "the driver offers no glCompressedTexImage3DARB";
        // mipmap plays no part for blocks: stored levels go up as they are and a single one stays
        // alone, so glGenerateMipmapEXT is never needed.
        return CompressedTexture::formatRefusal(format);
    }
    if (!glTexImage3DEXT)
        return "the driver offers no glTexImage3DEXT";
    // Zero means that sizedInternalFormat had no match for the format, type and sRGB flag given to
    // the constructor.
    if (!internalFormat)
        return srgb ? "GL has no sRGB format for these pixels" : "GL has no sized format for these pixels";
    if (const char* why = sizedFormatRefusal(internalFormat, componentType))
        return why;
    // Only a single stored level needs the driver to make the rest; a file with more brings its
    // own chain.
    if (mipmap && levels.size() == 1 && !glGenerateMipmapEXT)
        return "the driver offers no glGenerateMipmapEXT for the mipmaps";
    return nullptr;
}

// Asks uploadRefusal again, so a caller that skipped it still reaches no missing entry point.
bool LayeredTexture::upload(bool mipmap)
{
    if (uploadRefusal(mipmap))
        return false;
    const GLenum target = getTarget();
    const int count = mipmap ? getNumLevels() : 1;
    // GL's default maximum level is 1000, so a chain that stops early would be incomplete under a
    // mipmap filter; three stored levels set it to 2. A single level of pixels is left out,
    // because a maximum of 0 would keep glGenerateMipmapEXT from making any further levels.
    if (mipmap && (count > 1 || compressed))
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, count - 1);
    for (int i = 0; i < count; ++i) {
        const Level& l = levels[static_cast<size_t>(i)];
        // One call carries all layers or slices of a level, so the byte count is the level's size,
        // not layerSize. The last argument is an address in our own memory, which GL takes as such
        // only while no pixel unpack buffer is bound.
        if (compressed)
            glCompressedTexImage3DARB(target, i, static_cast<GLenum>(format), l.width, l.height, l.depth, 0,
                                      static_cast<GLsizei>(l.size), data + l.offset);
        else
            glTexImage3DEXT(target, i, internalFormat, l.width, l.height, l.depth, 0, static_cast<GLenum>(format),
                            componentGlType(componentType), data + l.offset);
    }
    // Has to follow the loop, as the chain is computed from the level 0 just uploaded.
    if (mipmap && count == 1 && !compressed)
        glGenerateMipmapEXT(target);
    return true;
}

}  // namespace driftglow
