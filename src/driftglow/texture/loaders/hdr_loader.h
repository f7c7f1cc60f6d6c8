// Radiance HDR pictures (.hdr, .pic): RGBE pixels, flat, run-length
// encoded (the adaptive scanlines of current writers and the old repeat
// codes), in any of the eight scanline orders, into float RGB textures
// (ComponentType::Float, GL_RGB32F) with row 0 the bottom row. The pixels
// are as stored: an EXPOSURE line in the header is not applied.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class HdrLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
};

}  // namespace driftglow
