// The uncompressed upload in a core profile: sized internal formats instead
// of component counts, GL_RED with a swizzle for a one-channel (GL_ALPHA)
// image so that it samples as alpha, and instead of GLU the mip chain GLU
// would make (sides that are powers of two) or else glGenerateMipmap.
#pragma once

namespace driftglow {

class Texture;

namespace core_profile {

struct Formats {
    int internal;   // GL_R8, GL_RGB8 or GL_RGBA8; -1 for a count GL has no format for
    unsigned pixels;  // GL_RED, GL_RGB or GL_RGBA
    bool alpha;     // the one channel is alpha
};

// For a texture's internal format (a component count) and pixel format.
Formats formatsFor(int internalFormat, int format);

// The one channel read as alpha (0, 0, 0, R) on the texture bound to target
// (a cube-map face's is its cube map).
void swizzleAlpha(unsigned target);

// glGenerateMipmap on the texture bound to target, for a cube map once all
// six faces have a level 0 of one size (GL refuses an incomplete cube); a
// rectangle texture has no mipmaps.
void generateMipmaps(unsigned target);

// Texture::upload's core-profile path (the texture is not compressed): the
// first GL error, GL_NO_ERROR, with call naming what failed. Errors
// pending before are read and dropped first. Where the chain cannot be
// allocated it is GL_OUT_OF_MEMORY, as GLU would say.
unsigned upload(const Texture& t, unsigned target, bool mipmap, const char*& call);

// Tightly packed pixels of that many components uploaded with mipmaps as
// upload() makes them; false when their copy cannot be had or GL fails.
bool uploadPixels(unsigned target, int width, int height, int components, const unsigned char* pixels);

}  // namespace core_profile
}  // namespace driftglow
