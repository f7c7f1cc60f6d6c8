// Normal maps: RGBA textures whose R, G, B encode a unit normal (see
// encodeUnit) computed from a height image, with a mip chain renormalised
// level by level. Heights are width x height bytes, row 0 first.
#pragma once

namespace driftglow {

class Texture;

// Alpha 255; null when the texture cannot be made. Neighbours wrap.
Texture* makeNormalMap(const unsigned char* heights, int width, int height, float scale);
// Alpha the height byte.
Texture* makeNormalMapWithHeight(const unsigned char* heights, int width, int height, float scale);
// The source RGBA map reduced to width x height (the halved size): each
// texel the renormalised sum of a 2x2 block, alpha how far the four agree:
// the sum's length times 63.75, truncated, 255 from 0.9999 of 255 up (four
// equal unit normals give 255, four zero vectors 3).
Texture* reduceNormalMap(const Texture& source, int width, int height);
// Level 0 and, with mipmap, the reduced levels down to 1x1, as GL_RGBA8.
void uploadNormalMapLevels(unsigned target, bool mipmap, const Texture& texture);

// 2D textures with wrap GL_REPEAT; 0 on failure (name deleted again), and
// compressed images are refused.
unsigned createNormalMapTexture(bool mipmap, const char* path);
unsigned createNormalMapFromHeightFile(bool mipmap, const char* path, float scale);
// GL derives the mip levels by plain averaging (GL_GENERATE_MIPMAP).
unsigned createNormalMapWithHeightAlpha(bool mipmap, const char* path, float scale);

}  // namespace driftglow
