// Truevision TGA: colour-mapped, true-colour and greyscale images,
// uncompressed and run-length encoded, 8, 15, 16, 24 and 32 bits per pixel,
// in any of the four row and column orders.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class TgaLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
    // 24-bit images come as R, G, B and a padding byte (Texture::uploadAsRgb).
    Texture* loadForUpload(DataBuffer* buffer) override;

private:
    Texture* decode(DataBuffer* buffer, bool forUpload);
};

}  // namespace driftglow
