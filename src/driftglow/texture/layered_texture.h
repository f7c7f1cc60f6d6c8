// Arrays, cube-map arrays and volumes with every level, on their way to GL
// as GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY or GL_TEXTURE_3D. A
// decoder (TextureLoader::loadLayered) fills each level's block; the block
// of a level holds its layers one after the other (a cube array's layers
// are its cubes' faces, +X, -X, +Y, -Y, +Z, -Z of cube 0 first), each layer
// rows tightly packed, row 0 first, as GL takes them. Of an array every
// level has all layers; of a volume each level halves the depth too.
//
// Pixels are those of Texture: components of a ComponentType with a pixel
// format and sRGB, always handed to GL in a sized internal format (there is
// no older call to stay the same as), or blocks of a compressed format.
//
// Threads: made and filled on any thread; upload runs on the thread whose
// GL context is current.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <driftglow/texture/texture.h>

namespace driftglow {

class LayeredTexture {
public:
    enum class Kind { Array, CubeArray, Volume };

    // Uncompressed levels. depth is the layer count (a cube array's: six
    // times its cubes) or a volume's depth; levels at least 1 and no more
    // than halving the largest side allows. pixelFormat 0 takes Texture's
    // default for the count (GL_ALPHA, GL_RGB, GL_RGBA for bytes; GL_LUMINANCE
    // and GL_LUMINANCE_ALPHA for 1 and 2 wider components). The blocks are
    // zero. Sizes out of the limits (sides over maxTextureDimension, more
    // than maxTextureLayers layers, more than maxTextureBytes in all) or no
    // memory leave isOk() false.
    LayeredTexture(Kind kind, int width, int height, int depth, int levels, int components, ComponentType type,
                   int pixelFormat = 0, bool srgb = false);
    // Levels of a block format (CompressedTexture::levelSize per layer, or
    // per slice of a volume).
    LayeredTexture(Kind kind, int width, int height, int depth, int levels, int compressedFormat);
    ~LayeredTexture();
    LayeredTexture(const LayeredTexture&) = delete;
    LayeredTexture& operator=(const LayeredTexture&) = delete;

    bool isOk() const { return data != nullptr; }
    Kind getKind() const { return kind; }
    // GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY or GL_TEXTURE_3D.
    unsigned getTarget() const;
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getDepth() const { return depth; }
    int getNumLevels() const { return static_cast<int>(levels.size()); }
    int levelWidth(int level) const { return levels[static_cast<size_t>(level)].width; }
    int levelHeight(int level) const { return levels[static_cast<size_t>(level)].height; }
    int levelDepth(int level) const { return levels[static_cast<size_t>(level)].depth; }
    // Bytes of one level, all its layers or slices; and of one layer of it.
    size_t levelSize(int level) const { return levels[static_cast<size_t>(level)].size; }
    size_t layerSize(int level) const;
    unsigned char* levelData(int level) const { return data + levels[static_cast<size_t>(level)].offset; }

    bool isCompressed() const { return compressed; }
    int getNumComponents() const { return numComponents; }
    ComponentType getComponentType() const { return componentType; }
    // The pixel format, or the compressed format.
    int getFormat() const { return format; }
    int getInternalFormat() const { return internalFormat; }
    bool isSrgb() const { return srgb; }
    // As Texture::getOrientation: a KTX file's KTXorientation, or empty.
    const std::string& getOrientation() const { return orientation; }
    void setOrientation(std::string value) { orientation = std::move(value); }

    // Why upload would refuse, or null: no memory, a context without the
    // target (GL 3.0 or GL_EXT_texture_array for arrays, GL 4.0 or
    // GL_ARB_texture_cube_map_array for cube arrays, GL_EXT_texture3D's
    // glTexImage3DEXT for all three), without the format (as for Texture,
    // and glCompressedTexImage3DARB with the format's extension), S3TC or
    // RGTC blocks in a volume (GL has none; nor of ETC2/EAC; ASTC volumes
    // need GL_KHR_texture_compression_astc_sliced_3d), or, with mipmap and a single
    // stored level of pixels, without glGenerateMipmapEXT.
    const char* uploadRefusal(bool mipmap) const;
    // Into the texture object bound to getTarget(): level 0, or with mipmap
    // every stored level (GL_TEXTURE_MAX_LEVEL set to the last one; one
    // stored level of pixels gets its chain from glGenerateMipmapEXT, one
    // of blocks stays alone). Needs GL_UNPACK_ALIGNMENT 1; sets no other
    // parameter. False, with no GL call, when uploadRefusal says why.
    bool upload(bool mipmap);

private:
    struct Level {
        int width, height, depth;
        size_t offset, size;
    };
    void allocate(int levelCount);

    Kind kind;
    int width, height, depth;
    int numComponents = 0;
    ComponentType componentType = ComponentType::UnsignedByte;
    int format = 0;
    int internalFormat = 0;
    bool srgb = false;
    bool compressed = false;
    std::vector<Level> levels;
    unsigned char* data = nullptr;
    std::string orientation;
};

// The most layers a LayeredTexture takes (GL implementations offer 2048).
constexpr int maxTextureLayers = 2048;

}  // namespace driftglow
