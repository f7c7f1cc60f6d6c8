// A texture's mip chain computed off the GL thread, byte for byte what
// gluBuild2DMipmaps makes for the same image: each level halves the one
// above with a 2x2 box filter, rounded ((a + b + c + d + 2) / 4), or, once a
// side has reached 1, a pair filter rounded down ((a + b) / 2), down to
// 1x1. Only for sides that are powers of two and that GL takes whole: GLU
// rescales the others first, and those stay with GLU.
#pragma once

#include <cstddef>
#include <vector>

namespace driftglow {

class Texture;

struct MipChain {
    struct Level {
        int width;
        int height;
        size_t offset;  // into bytes
    };
    std::vector<Level> levels;  // level 1 on; level 0 is the texture's own data
    std::vector<unsigned char> bytes;
};

// The chain below an uncompressed texture of power-of-two sides no larger
// than maxSide; false (and chain empty) for any other texture.
bool buildMipChain(const Texture& texture, int maxSide, MipChain& chain);

// Uploads level 0 and the chain into the texture object bound to target,
// as gluBuild2DMipmaps would have: the same internal format, pixel format
// and bytes per level. Needs GL_UNPACK_ALIGNMENT 1. The first GL error of
// the levels (out of memory, say), or GL_NO_ERROR; errors pending before
// are read and dropped first.
unsigned uploadMipChain(unsigned target, const Texture& texture, const MipChain& chain);

}  // namespace driftglow
