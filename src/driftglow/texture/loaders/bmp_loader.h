// Windows bitmaps with the 40-byte info header: uncompressed 1, 2, 4, 8, 24
// and 32 bits per pixel (top-down files included) and the RLE8 and RLE4
// encodings, into 3 components (4 for 32-bit files, alpha as stored).
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class BmpLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
};

}  // namespace driftglow
