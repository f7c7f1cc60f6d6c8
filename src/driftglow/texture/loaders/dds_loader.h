// DirectDraw Surface files, with or without the DX10 header: block formats
// (DXT1/3/5, BC4, BC5, BC6H, BC7) with their mip chains into a
// CompressedTexture, uncompressed 8-, 16-, 24- and 32-bit top levels into a
// Texture, and cube maps into six face textures. Refusals post their reason.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class DdsLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;

    // Fills faces (+X, -X, +Y, -Y, +Z, -Z) with a new texture for each face
    // the file holds and null for each absent one; the caller owns them. On
    // false nothing is allocated and faces is left alone.
    bool loadCubeMap(DataBuffer* buffer, Texture* faces[6]);

    // Every layer, face, slice and level: a DX10 array as a 2D array (of
    // one layer for a plain 2D file), a cube map or DX10 cube array as a
    // cube-map array, a volume as a volume. When the last layer's chain (a
    // volume's last levels) ends early, the levels held whole are kept.
    LayeredTexture* loadLayered(DataBuffer* buffer) override;
};

}  // namespace driftglow
