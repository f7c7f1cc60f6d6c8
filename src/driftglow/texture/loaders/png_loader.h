// PNG through libpng 1.6: every colour type and bit depth, interlaced or
// not, into 1 (greyscale), 3 (RGB, palette) or 4 (RGBA) components.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class PngLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
};

}  // namespace driftglow
