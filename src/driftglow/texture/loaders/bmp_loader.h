// Windows and OS/2 bitmaps with any of their info headers (12 to 124 bytes):
// uncompressed 1, 2, 4, 8, 16, 24 and 32 bits per pixel (top-down files
// included), bit fields of 16 and 32 bits, and the RLE8 and RLE4 encodings,
// into 3 components, or 4 for 32-bit files without masks (alpha as stored)
// and for bit fields with an alpha mask.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class BmpLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
    // 24-bit images come as R, G, B and a padding byte (Texture::uploadAsRgb).
    Texture* loadForUpload(DataBuffer* buffer) override;

private:
    Texture* decode(DataBuffer* buffer, bool forUpload);
};

}  // namespace driftglow
