// KTX 2 files (Khronos texture container, version 2), levels as stored or
// supercompressed with zstd or zlib: pixels of the component types and
// block formats GL takes as stored, every level, cube face, array layer
// and volume slice. Basis Universal is refused. Refusals post their reason.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class Ktx2Loader : public TextureLoader {
public:
    // The file's first image (layer 0, face +X, slice 0): of pixels its top
    // level, of blocks every level (a volume's top level only).
    Texture* load(DataBuffer* buffer) override;
    // Every image and level: an array (a plain 2D or 1D file an array of
    // one layer), a cube map or cube array as a cube-map array, a volume.
    LayeredTexture* loadLayered(DataBuffer* buffer) override;
};

}  // namespace driftglow
