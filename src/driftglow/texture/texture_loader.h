// The decoder interface: one stateless object per registered extension.
//
// Threads: the registry hands one loader object to every thread that loads
// a file of its extension, so load runs on several threads at once, each
// with its own buffer. The built-in loaders keep no state between calls and
// allow it; a loader of your own must too. load makes no GL call.
#pragma once

namespace driftglow {

class DataBuffer;
class LayeredTexture;
class Texture;

class TextureLoader {
public:
    virtual ~TextureLoader() = default;
    // Decodes the whole file (cursor at 0; the loader may move it). Returns
    // a new Texture owned by the caller, or null, having released whatever
    // it allocated (out of memory too: the built-in loaders throw nothing).
    // The buffer stays the caller's. What a loader throws stops at the
    // registry, which counts it as a refusal (see loader_registry.h).
    virtual Texture* load(DataBuffer* buffer) = 0;
    // As load, for a texture that goes straight to GL and is never handed
    // to a caller (uploadTextureFile and the create... functions decode
    // through it): the texture may hold its pixels in the layout the driver
    // stores fastest, as long as GL ends up with the same texture. The
    // built-in BMP and TGA loaders give 24-bit images as R, G, B plus a
    // padding byte (Texture::uploadAsRgb): llvmpipe stores those in about
    // 60% of the time that 3-byte pixels take. The default calls load.
    virtual Texture* loadForUpload(DataBuffer* buffer) { return load(buffer); }
    // The whole of an array, cube-map array or volume, every level, for
    // createLayeredTextureFromFile: a new LayeredTexture owned by the
    // caller, or null (the default: a format without such files). The DDS
    // loader gives every DDS file it reads this way (a plain 2D file is an
    // array of one layer, a cube map a cube array of one cube).
    virtual LayeredTexture* loadLayered(DataBuffer* buffer)
    {
        (void)buffer;
        return nullptr;
    }
};

}  // namespace driftglow
