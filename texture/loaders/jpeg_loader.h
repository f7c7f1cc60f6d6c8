// JPEG through libjpeg (the 6b interface of libjpeg-turbo): baseline and
// progressive, colour and greyscale, into 3-component RGB textures.
#pragma once

#include "texture/texture_loader.h"

class JpegLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
};
