// JPEG through libjpeg (the 6b interface of libjpeg-turbo): baseline and
// progressive, colour and greyscale, into 3-component RGB textures.
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class JpegLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
};

}  // namespace driftglow
