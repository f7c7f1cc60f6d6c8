// PNG through libpng 1.6: every colour type and bit depth, interlaced or
// not, into 1 (greyscale), 3 (RGB, palette) or 4 (RGBA) components; bytes,
// or 16 bits per component where asked (setKeepSixteenBitPng).
#pragma once

#include <driftglow/texture/texture_loader.h>

namespace driftglow {

class PngLoader : public TextureLoader {
public:
    Texture* load(DataBuffer* buffer) override;
};

// Whether 16-bit PNGs stay 16 bits: off by default, when they are stripped
// to 8-bit textures as always. On, a 16-bit file gives a texture of
// ComponentType::UnsignedShort (samples in the machine's byte order, as GL
// takes them: GL_LUMINANCE16, GL_RGB16, GL_RGBA16) with the component
// counts of the 8-bit path: greyscale and greyscale with alpha 1 (the grey),
// RGB 3, RGBA 4; a transparency chunk is not applied either way. Files of
// 8 bits and fewer are not affected. Thread-safe; a decode already running
// keeps the setting it started with.
void setKeepSixteenBitPng(bool keep);
bool keepSixteenBitPng();

}  // namespace driftglow
